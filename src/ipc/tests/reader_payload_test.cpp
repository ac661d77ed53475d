/*
 * Tests how the content of the messages is read: records, scalars, tuples, nested enums, file
 * requests and the configuration pair. checkPayloads wraps a piece of content in an envelope
 * twice, tag first and content first, so the reader that works straight from the text and the one
 * that works from held content are compared on the same input. Outcomes are equal except where a
 * row gives a second one. Tables check success or the error; the statements after them decode
 * single messages to check values, above all the defaults that lenient fields fall back to.
 */
#include "ipc/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_util.h"

namespace {

using namespace ipc;
using ipc_test::Expected;
using ipc_test::reads;
using ipc_test::reads_as;
using enum ipc::ReadErrorKind;

// The content is raw JSON that is pasted behind "c", so a row can hold malformed text as well as a
// wrong type. The outcome after the tag comes first, because the tag-first order is the one that
// reads straight from the text.
struct PayloadCase {
    // Pasted between quotes without escaping, so it has to be a plain name from DataC.
    const char* tag;
    std::string content;
    Expected expected;                   // for the content after its tag
    // Typical for arrays that are too long. In [5,true,0] the direct reader wants "]" after two
    // elements and meets a comma, a syntax error; held content is already parsed, so the count of
    // 3 is reported as a type error. Rows must write Expected{...} here, because an optional
    // cannot be built from the two bare values in braces.
    std::optional<Expected> held = {};  // for the content before its tag, where it differs
};

// Each content is read in both key orders; both must give the outcome.
void checkPayloads(const std::vector<PayloadCase>& cases) {
    // For the tag ClickTime and content 7 the two texts are {"t":"ClickTime","c":7} and
    // {"c":7,"t":"ClickTime"}.
    for (const auto& c : cases) {
        const std::string direct = std::string("{\"t\":\"") + c.tag + "\",\"c\":" + c.content + "}";
        const std::string held = std::string("{\"c\":") + c.content + ",\"t\":\"" + c.tag + "\"}";
        EXPECT_TRUE(reads_as(direct, c.expected));
        // Falls back to the direct outcome, so a row without a second one claims that both paths
        // agree to the letter of the error text.
        EXPECT_TRUE(reads_as(held, c.held.value_or(c.expected)));
    }
}

// Sixteen of the seventeen Login fields, without braces and without from_switch. Rows add the
// braces themselves, and can complete the record or leave its last field missing. A new field in
// the Login codec has to be added here, or the first row below no longer reads.
const std::string login_fields =
    R"("id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p","name":"n","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,"file_transfer_enabled":true,"restart":true,"recording":true,"block_input":false)";

// Values are checked as they are met, and missing fields after the object has ended.
// {"peer_id":null} therefore reports the null, although id is missing too, while {} names id, the
// first field in declaration order. A key in the wrong case is unknown and skipped, so {"ID":1}
// also ends in a missing id. These struct variants refuse the array form that the configuration
// records accept.
TEST(Payloads, RecordsInObjectForm) {
    // The first row ends with an unknown field that holds nested values, to show that it is
    // skipped whole.
    checkPayloads({
        {"Login", "{" + login_fields + R"(,"from_switch":false,"z":[{"deep":1}]})", reads},
        {"Login", "{" + login_fields + "}", {Type, "missing field `from_switch`"}},
        {"Login", "{}", {Type, "missing field `id`"}},
        {"Login", R"({"id":2147483648})", {Type, "invalid value: integer `2147483648`, expected i32"}},
        {"Login", R"({"id":7.0})", {Type, "invalid type: floating point `7.0`, expected i32"}},
        {"Login", R"({"id":1,"id":2})", {Type, "duplicate field `id`"}},
        {"Login", R"({"ID":1})", {Type, "missing field `id`"}},
        {"Login", R"({"peer_id":null})", {Type, "invalid type: null, expected a string"}},
        {"Login", R"({"keyboard":1})", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"Login", R"({"keyboard":"true"})", {Type, "invalid type: string \"true\", expected a boolean"}},
        {"Login", "[1]", {Type, "invalid type: sequence, expected struct variant Data::Login"}},
        {"ChatMessage", R"({"text":""})", reads},
        {"ChatMessage", R"({"text":null})", {Type, "invalid type: null, expected a string"}},
        {"ChatMessage", R"({"text":"a","text":"b"})", {Type, "duplicate field `text`"}},
        {"ChatMessage", R"(["a"])", {Type, "invalid type: sequence, expected struct variant Data::ChatMessage"}},
        {"SwitchPermission", R"({"enabled":true})", {Type, "missing field `name`"}},
        {"SwitchPermission", R"({})", {Type, "missing field `name`"}},
        {"SwitchPermission", R"({"name":"x"})", {Type, "missing field `enabled`"}},
        {"SwitchPermission", R"({"name":"x","enabled":"y"})", {Type, "invalid type: string \"y\", expected a boolean"}},
    });
}

// Two wordings are kept apart: an integer outside the range of its type is an "invalid value", and
// a different kind of JSON value is an "invalid type". So 2147483648, one above the i32 maximum,
// is a wrong value for NatType, but 1.0 is a wrong type for a byte even though it equals 1. null
// is accepted where the codec is an Opt, as in UserSid, and refused for Theme.
TEST(Payloads, ScalarsOptionalsAndTuples) {
    // Some rows fix which error wins. [5.5,true,0] is wrong in its first element and in its
    // length; the element is judged first, so both orders agree. Privacy states show the other
    // difference between the paths: the integer tag in [1,null] is refused in text but taken as an
    // index when held, where 1 is OffByPeer and 3 is beyond the three states. RemoveTrustedDevices
    // accepts a string or an array of bytes as an element, RawMessage just an array.
    checkPayloads({
        {"Close", "{}", {Type, "invalid type: map, expected unit variant Data::Close"}},
        {"Close", "[]", {Type, "invalid type: sequence, expected unit variant Data::Close"}},
        {"Close", "false", {Type, "invalid type: boolean `false`, expected unit variant Data::Close"}},
        {"ClickTime", "9223372036854775807", reads},
        {"ClickTime", "-9223372036854775808", reads},
        {"ClickTime", "9223372036854775808", {Type, "invalid value: integer `9223372036854775808`, expected i64"}},
        {"ClickTime", "\"1\"", {Type, "invalid type: string \"1\", expected i64"}},
        {"UserSid", "null", reads},
        {"UserSid", "4294967295", reads},
        {"UserSid", "4294967296", {Type, "invalid value: integer `4294967296`, expected u32"}},
        {"UserSid", "-1", {Type, "invalid value: integer `-1`, expected u32"}},
        {"NatType", "-1", reads},
        {"NatType", "2147483648", {Type, "invalid value: integer `2147483648`, expected i32"}},
        {"SystemInfo", "null", reads},
        {"SystemInfo", "\"\"", reads},
        {"SystemInfo", "5", {Type, "invalid type: integer `5`, expected a string"}},
        {"Theme", "null", {Type, "invalid type: null, expected a string"}},
        {"ClipboardFileEnabled", "1", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"ClipboardFileEnabled", "null", {Type, "invalid type: null, expected a boolean"}},
        {"OnlineStatus", "[5,true]", reads},
        {"OnlineStatus", "[5]", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"OnlineStatus", "[]", {Type, "invalid length 0, expected a tuple of size 2"}},
        {"OnlineStatus", "[5,true,0]", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"OnlineStatus", "{}", {Type, "invalid type: map, expected a tuple of size 2"}},
        {"OnlineStatus", "[5,1]", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"OnlineStatus", "[5.5,true,0]", {Type, "invalid type: floating point `5.5`, expected i64"}},
        {"Config", R"(["id",null])", reads},
        {"Config", R"(["id","v"])", reads},
        {"Config", R"(["id"])", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"Config", "null", {Type, "invalid type: null, expected a tuple of size 2"}},
        {"RawMessage", "[0,255]", reads},
        {"RawMessage", "[256]", {Type, "invalid value: integer `256`, expected u8"}},
        {"RawMessage", "[-1]", {Type, "invalid value: integer `-1`, expected u8"}},
        {"RawMessage", "[1.0]", {Type, "invalid type: floating point `1.0`, expected u8"}},
        {"RawMessage", "\"AQI=\"", {Type, "invalid type: string \"AQI=\", expected a sequence"}},
        {"ConfirmedKey", R"([[1],"ab"])", {Type, "invalid type: string \"ab\", expected a sequence"}},
        {"Options", R"({"k":"1","k":"2"})", reads},
        {"Options", R"({"k":null})", {Type, "invalid type: null, expected a string"}},
        {"Options", "[]", {Type, "invalid type: sequence, expected a map"}},
        {"PrivacyModeState", R"([1,{"t":"OffByPeer"},"x"])", reads},
        {"PrivacyModeState", R"([1,["OffByPeer",null],"x"])", reads},
        {"PrivacyModeState", R"([1,"OffByPeer","x"])",
         {Type, "invalid type: string \"OffByPeer\", expected adjacently tagged enum PrivacyModeState"}},
        {"PrivacyModeState", R"([1,{"t":"OffByPeer"}])", {Type, "invalid length 2, expected a tuple of size 3"}},
        {"PrivacyModeState", R"([1,{"t":"OffByPeer"},"x",0])", {Syntax}, Expected{Type, "invalid length 4, expected 3 elements in sequence"}},
        {"PrivacyModeState", R"([1,[1,null],"x"])", {Type, "invalid type: integer `1`, expected variant identifier"}, reads},
        {"PrivacyModeState", R"([1,[3,null],"x"])", {Type, "invalid type: integer `3`, expected variant identifier"},
         Expected{Type, "invalid value: integer `3`, expected variant index 0 <= i < 3"}},
        {"PrivacyModeState", R"([1,{"t":"OffUnknown","c":false},"x"])",
         {Type, "invalid type: boolean `false`, expected unit variant PrivacyModeState::OffUnknown"}},
        {"ControllingSessionCount", "18446744073709551615", reads},
        {"ControllingSessionCount", "-1", {Type, "invalid value: integer `-1`, expected usize"}},
        {"ControllingSessionCount", "1.5", {Type, "invalid type: floating point `1.5`, expected usize"}},
        {"VideoConnCount", "null", reads},
        {"InstallOption", "null", reads},
        {"InstallOption", R"(["a"])", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"FileTransferLog", R"(["a","b"])", reads},
        {"RemoveTrustedDevices", R"(["ab",[1,2]])", reads},
        {"RemoveTrustedDevices", "[[256]]", {Type, "invalid value: integer `256`, expected u8"}},
        {"RemoveTrustedDevices", "[5]", {Type, "invalid type: integer `5`, expected byte array"}},
        {"RemoveTrustedDevices", "\"x\"", {Type, "invalid type: string \"x\", expected a sequence"}},
        {"RemoveTrustedDevices", "null", {Type, "invalid type: null, expected a sequence"}},
        {"RemoveTrustedDevices", "[]", reads},
    });
}

// Leniency covers the texts inside the record, not the record itself: {"proxy":5} reads, but 5 in
// place of the record is refused. A value that fell back to its default still counts as seen, so
// {"proxy":5,"proxy":"b"} is a duplicate. The array form may stop early but not run over its three
// fields. An array or object as a text is refused in both key orders.
TEST(Payloads, ProxyRecordsAreLenientInTheirTexts) {
    checkPayloads({
        {"Socks", "{}", reads},
        {"Socks", R"({"proxy":5,"username":null})", reads},
        {"Socks", R"({"proxy":"a","proxy":"b"})", {Type, "duplicate field `proxy`"}},
        {"Socks", R"({"proxy":5,"proxy":"b"})", {Type, "duplicate field `proxy`"}},
        {"Socks", R"(["p"])", reads},
        {"Socks", R"(["p","u","w","x"])", {Syntax}, Expected{Type, "invalid length 4, expected 3 elements in sequence"}},
        {"Socks", "5", {Type, "invalid type: integer `5`, expected struct Socks5Server"}},
        {"Socks", R"({"proxy":[1]})", {Type, "invalid type: sequence, expected a scalar in a lenient field"}},
        {"SocksWs", "null", reads},
        {"SocksWs", R"([null,"x"])", reads},
        {"SocksWs", R"([{},"x"])", reads},
        {"SocksWs", R"([5,"x"])", {Type, "invalid type: integer `5`, expected struct Socks5Server"}},
        {"SocksWs", R"([null])", {Type, "invalid length 1, expected a tuple of size 2"}},
    });
    // Content first, so this runs on held content: the number for proxy gives an empty text,
    // username is kept, the unknown "zz" is skipped and the missing password stays empty.
    auto m = de_json_data(R"({"c":{"proxy":5,"username":"u","zz":{"a":[]}},"t":"Socks"})");
    ASSERT_TRUE(m.ok());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(std::get<data::Socks>(m.value()).value, (vesk_common::config::Socks5Server{"", "u", ""}));
    // The array form fills fields by position, so the single element goes to proxy and the other
    // two keep their defaults.
    auto a = de_json_data(R"({"t":"Socks","c":["p"]})");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(std::get<data::Socks>(a.value()).value, (vesk_common::config::Socks5Server{"p", "", ""}));
}

// The content here has an envelope of its own, so there are two key orders to think of. An outer
// envelope with "c" first holds everything inside it. With an outer tag first the inner envelope
// is read from text, and its own content is held if that comes before its tag, as in
// {"c":[10,-20],"t":"MoveTo"}.
TEST(Payloads, NestedEnums) {
    checkPayloads({
        {"Mouse", R"({"t":"MoveTo","c":[10,-20]})", reads},
        {"Mouse", R"({"c":[10,-20],"t":"MoveTo"})", reads},
        {"Mouse", R"(["MoveTo",[10,-20]])", reads},
        {"Mouse", R"([0,[10,-20]])", {Type, "invalid type: integer `0`, expected variant identifier"}, reads},
        {"Mouse", R"([8,[1,2]])", {Type, "invalid type: integer `8`, expected variant identifier"},
         Expected{Type, "invalid value: integer `8`, expected variant index 0 <= i < 8"}},
        {"Mouse", R"([-1,[1,2]])", {Type, "invalid type: integer `-1`, expected variant identifier"}},
        {"Mouse", R"({"t":"MoveTo","c":[10]})", {Type, "invalid length 1, expected tuple variant DataMouse::MoveTo with 2 elements"}},
        {"Mouse", R"({"t":"MoveTo","c":[1,2,3]})", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"Mouse", R"({"t":"MoveTo","c":{"x":1,"y":2}})", {Type, "invalid type: map, expected tuple variant DataMouse::MoveTo"}},
        {"Mouse", R"({"t":"MoveTo","c":[1,2147483648]})", {Type, "invalid value: integer `2147483648`, expected i32"}},
        {"Mouse", R"({"t":"Refresh"})", reads},
        {"Mouse", R"(["Refresh",null])", reads},
        {"Mouse", R"(["Refresh"])", {Type, "invalid length 1, expected adjacently tagged enum DataMouse"}},
        {"Mouse", R"({"t":"Refresh","c":{}})", {Type, "invalid type: map, expected unit variant DataMouse::Refresh"}},
        {"Mouse", R"({"t":"Down"})", {Type, "missing field `c`"}},
        {"Mouse", R"({"c":5})", {Type, "missing field `t`"}},
        {"Mouse", R"({"t":"Up","t":"Down","c":"Left"})", {Type, "duplicate field `t`"}},
        {"Mouse", R"({"t":"ScrollY","c":3,"c":4})", {Type, "duplicate field `c`"}},
        {"Mouse", R"({"t":"ScrollY","x":true,"c":3})", reads},
        {"Mouse", R"({"t":{"Click":null},"c":"Right"})", reads},
        {"Mouse", R"({"t":{"Click":{}},"c":"Right"})", {Type, "invalid type: map, expected unit"}, reads},
        {"Mouse", R"({"t":{"Click":1},"c":"Right"})", {Type, "invalid type: integer `1`, expected unit"}},
        {"Mouse", R"({"t":{},"c":"Right"})", {Type, "invalid value: map, expected map with a single key"}},
        {"Mouse", R"({"t":4,"c":"Right"})", {Type, "invalid type: integer `4`, expected string or map"}},
        {"Mouse", R"({"t":"moveto","c":[1,2]})",
         {Type, "unknown variant `moveto`, expected one of `MoveTo`, `MoveRelative`, `Down`, `Up`, `Click`, `ScrollX`, `ScrollY`, `Refresh`"}},
        {"Mouse", "5", {Type, "invalid type: integer `5`, expected adjacently tagged enum DataMouse"}},
        {"Mouse", R"({"t":"Click","c":{"ScrollRight":null}})", reads},
        {"Mouse", R"({"t":"Click","c":"scrollright"})", {Type, "unknown variant `scrollright`, expected one of*"}},
        {"Mouse", R"({"t":"Click","c":{"Left":null,"Right":null}})", {Type, "invalid value: map, expected map with a single key"}},
        {"Mouse", R"({"t":"Click","c":3})", {Type, "invalid type: integer `3`, expected string or map"}},
        {"Keyboard", R"({"t":"KeyDown","c":"F10"})", reads},
        {"Keyboard", R"({"t":"KeyDown","c":{"Alt":null}})", reads},
        {"Keyboard", R"({"t":"KeyDown","c":{"Layout":"\u00e9"}})", reads},
        {"Keyboard", R"({"t":"KeyDown","c":{"Layout":"ab"}})", {Type, "invalid value: string \"ab\", expected a character"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Layout":""}})", {Type, "invalid value: string \"\", expected a character"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Layout":1}})", {Type, "invalid type: integer `1`, expected a character"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Raw":65535}})", reads},
        {"Keyboard", R"({"t":"KeyDown","c":{"Raw":65536}})", {Type, "invalid value: integer `65536`, expected u16"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Raw":-1}})", {Type, "invalid value: integer `-1`, expected u16"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Raw":1.0}})", {Type, "invalid type: floating point `1.0`, expected u16"}},
        {"Keyboard", R"({"t":"KeyDown","c":"Layout"})", {Type, "invalid type: unit variant, expected newtype variant"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Alt":0}})", {Type, "invalid type: integer `0`, expected unit"}},
        {"Keyboard", R"({"t":"KeyDown","c":{"Alt":{}}})", {Type, "invalid type: map, expected unit"}, reads},
        {"Keyboard", R"({"t":"KeyDown","c":{"Alt":null,"Tab":null}})", {Type, "invalid value: map, expected map with a single key"}},
        {"Mouse", R"({"t":"Click","c":{"ScrollRight":{}}})", {Type, "invalid type: map, expected unit"}, reads},
        {"Keyboard", R"({"t":"KeyDown","c":"alt"})", {Type, "unknown variant `alt`, expected one of `Alt`, `Backspace`,*"}},
        {"Keyboard", R"({"t":"Sequence","c":"hello","t":"KeyUp"})", {Type, "duplicate field `t`"}},
        {"Keyboard", R"({"t":"GetKeyState"})", {Type, "missing field `c`"}},
        {"KeyboardResponse", R"({"t":"GetKeyState","c":true})", reads},
        {"KeyboardResponse", R"({"t":"GetKeyState","c":1})", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"KeyboardResponse", R"({"t":"KeyState","c":true})", {Type, "unknown variant `KeyState`, expected `GetKeyState`"}},
        {"Control", R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079,"w":1}})", reads},
        {"Control", R"({"t":"Resolution","c":{"maxy":1079,"minx":0}})", {Type, "missing field `maxx`"}},
        {"Control", R"({"t":"Resolution","c":{"minx":0,"minx":1}})", {Type, "duplicate field `minx`"}},
        {"Control", R"({"t":"Resolution","c":[0,1919,0,1079]})",
         {Type, "invalid type: sequence, expected struct variant DataControl::Resolution"}},
        {"Control", R"({"t":"Resolution"})", {Type, "missing field `c`"}},
        {"Control", R"({"t":"Res","c":{}})", {Type, "unknown variant `Res`, expected `Resolution`"}},
        {"DataPortableService", R"({"t":"Ping","c":{}})", {Type, "invalid type: map, expected unit variant DataPortableService::Ping"}},
        {"DataPortableService", R"({"t":"ConnCount"})", reads},
        {"DataPortableService", R"({"t":"ConnCount","c":-1})", {Type, "invalid value: integer `-1`, expected usize"}},
        {"DataPortableService", R"({"t":"ConnCount","c":1.0})", {Type, "invalid type: floating point `1.0`, expected usize"}},
        {"DataPortableService", R"({"t":"Mouse"})", {Type, "missing field `c`"}},
        {"DataPortableService", R"({"x":{"deep":[1]},"c":[1],"y":0,"t":"Key"})", reads},
        {"DataPortableService", R"(["Key",[1],0])", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"DataPortableService", R"({"t":"Mouse","c":[[1],-1,"a",4294967295,true,false]})", reads},
        {"DataPortableService", R"({"t":"Mouse","c":[[1],-1,"a",4294967296,true,false]})",
         {Type, "invalid value: integer `4294967296`, expected u32"}},
        {"DataPortableService", R"({"t":"Mouse","c":[[1],-1,"a",1,true]})", {Type, "invalid length 5, expected a tuple of size 6"}},
        {"DataPortableService", R"({"t":"Mouse","c":["a",-1,"a",1,true,true]})", {Type, "invalid type: string \"a\", expected a sequence"}},
        {"DataPortableService", R"({"t":"Pointer","c":[[],-2147483648]})", reads},
        {"DataPortableService", R"({"t":"Pointer","c":[[],2147483648]})", {Type, "invalid value: integer `2147483648`, expected i32"}},
        {"Whiteboard", R"(["w",{"t":"Exit"}])", reads},
        {"Whiteboard", R"(["w",{"c":null,"t":"Clear"}])", reads},
        {"Whiteboard", R"(["w",["Exit",null]])", reads},
        {"Whiteboard", R"(["w",{"t":"Cursor"}])", {Type, "missing field `c`"}},
        {"Whiteboard", R"(["w"])", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"Whiteboard", R"(["w",{"t":"Exit"},0])", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"x":1,"y":-2.5,"argb":4294967295,"btns":-1,"text":"a"}}])", reads},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"x":1,"y":-2.5,"argb":1,"text":"a"}}])", {Type, "missing field `btns`"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"x":1,"x":1}}])", {Type, "duplicate field `x`"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":[1,2,3,4]}])", {Type, "invalid length 4, expected struct Cursor with 5 elements"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":[1,2,3,4,"a",6]}])", {Syntax}, Expected{Type, "invalid length 6, expected 5 elements in sequence"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"x":null}}])", {Type, "invalid type: null, expected f32"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"argb":-1}}])", {Type, "invalid value: integer `-1`, expected u32"}},
        {"Whiteboard", R"(["w",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2.0,"argb":1,"btns":0,"text":"hi"}}])", reads},
    });
    // 1e300 fits a double but lies beyond the range of the float member, so it reads as infinity.
    // Contrast 1e400, which not even a double can hold and which is a syntax error.
    auto big = de_json_data(R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e300,"y":0,"argb":0,"btns":0,"text":""}}]})");
    ASSERT_TRUE(big.ok());
    // Whiteboard holds a pair of a text and a custom event, hence the step through second before
    // the cursor is taken out. std::get throws if another alternative is active.
    EXPECT_TRUE(std::isinf(
        std::get<custom_event::Cursor>(std::get<data::Whiteboard>(big.value()).value.second).value.x));
    // Content comes first on both levels, so the key is decoded from the held tree and the inner
    // tag is found after it.
    auto key = de_json_data(R"({"c":{"c":"F2","t":"KeyUp"},"t":"Keyboard"})");
    ASSERT_TRUE(key.ok());
    // One comparison covers the outer message, the inner variant and the key code.
    EXPECT_TRUE(key.value() == Data(data::Keyboard{keyboard::KeyUp{Key{KeyCode::F2}}}));
}

// Covers the file requests, whose fields are strict: a missing field, a number out of range or an
// array in place of the object ends the read.
TEST(Payloads, FileSystemRequests) {
    // NewWrite with its fields in the reverse of their declared order and an unknown "extra" in
    // front, to show that objects are matched by name. The text is a complete FS content and is
    // used again below to check the decoded values.
    const std::string nw_rev =
        R"({"t":"NewWrite","c":{"extra":[1,{"a":2}],"conn_id":1,"total_size":2,"overwrite_detection":true,"files":[["a",1],["b",2]],"file_num":3,"id":4,"path":"p"}})";
    // The two rows with a repeated "dir" differ on purpose. With "a" first, the repeated key is
    // noticed before its value 5 is looked at; with 5 first, the wrong type ends the read before
    // the second key is reached. When several fields are missing, the first in declared order is
    // named: the row without files and conn_id reports files. Index 1 in held content is ReadDir,
    // the second alternative, and 4294967296 is one above the u32 maximum for offset_blk.
    checkPayloads({
        {"FS", nw_rev, reads},
        {"FS", R"({"t":"NewWrite","c":{}})", {Type, "missing field `path`"}},
        {"FS", R"({"t":"NewWrite","c":{"path":"p","id":4,"file_num":3,"overwrite_detection":true,"total_size":2}})",
         {Type, "missing field `files`"}},
        {"FS", R"({"t":"ReadDir","c":{"dir":"a","dir":5}})", {Type, "duplicate field `dir`"}},
        {"FS", R"({"t":"ReadDir","c":{"dir":5,"dir":"a"}})", {Type, "invalid type: integer `5`, expected a string"}},
        {"FS", R"({"t":"ReadDir","c":["a",true]})", {Type, "invalid type: sequence, expected struct variant FS::ReadDir"}},
        {"FS", R"({"t":"ReadDir","c":null})", {Type, "invalid type: null, expected struct variant FS::ReadDir"}},
        {"FS", R"({"t":"ReadDir","c":{"dir":"a","include_hidden":1}})", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"FS", R"({"t":"CancelWrite","c":{"id":2147483648}})", {Type, "invalid value: integer `2147483648`, expected i32"}},
        {"FS", R"({"t":"CancelWrite","c":{}})", {Type, "missing field `id`"}},
        {"FS", R"({"t":"WriteOffset","c":{"id":1,"file_num":1,"offset_blk":4294967296}})",
         {Type, "invalid value: integer `4294967296`, expected u32"}},
        {"FS", R"({"t":"CheckDigest","c":{"id":1,"file_num":1,"file_size":-1}})", {Type, "invalid value: integer `-1`, expected u64"}},
        {"FS", R"({"t":"CheckDigest","c":{"id":1,"file_num":1,"file_size":1.0}})", {Type, "invalid type: floating point `1.0`, expected u64"}},
        {"FS", R"({"t":"NewWrite","c":{"files":[["a"]]}})", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"FS", R"({"t":"NewWrite","c":{"files":[[]]}})", {Type, "invalid length 0, expected a tuple of size 2"}},
        {"FS", R"({"t":"NewWrite","c":{"files":[["a",1,2]]}})", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"FS", R"({"t":"NewWrite","c":{"files":[{"name":"a"}]}})", {Type, "invalid type: map, expected a tuple of size 2"}},
        {"FS", R"({"t":"NewWrite","c":{"files":[[1,1]]}})", {Type, "invalid type: integer `1`, expected a string"}},
        {"FS", R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":"ab","compressed":false}})", reads},
        {"FS", R"({"t":"WriteBlock","c":{"data":[1,2,256]}})", {Type, "invalid value: integer `256`, expected u8"}},
        {"FS", R"({"t":{"Rename":null},"c":{"id":1,"path":"a","new_name":"b"}})", reads},
        {"FS", R"({"t":{"Rename":{}},"c":{"id":1,"path":"a","new_name":"b"}})", {Type, "invalid type: map, expected unit"}, reads},
        {"FS", R"({"t":{"Rename":0},"c":{}})", {Type, "invalid type: integer `0`, expected unit"}},
        {"FS", R"({"t":{},"c":{}})", {Type, "invalid value: map, expected map with a single key"}},
        {"FS", R"({"t":5,"c":{}})", {Type, "invalid type: integer `5`, expected string or map"}},
        {"FS", R"({"t":"rename","c":{}})",
         {Type, "unknown variant `rename`, expected one of `ReadEmptyDirs`, `ReadDir`, `RemoveDir`, `RemoveFile`, `CreateDir`, `NewWrite`, `CancelWrite`, `WriteBlock`, `WriteDone`, `WriteError`, `WriteOffset`, `CheckDigest`, `SendConfirm`, `Rename`"}},
        {"FS", R"(["ReadDir",{"dir":"a","include_hidden":true}])", reads},
        {"FS", R"([1,{"dir":"a","include_hidden":true}])", {Type, "invalid type: integer `1`, expected variant identifier"}, reads},
        {"FS", R"({"t":"SendConfirm"})", {Type, "missing field `c`"}},
    });
    // Both envelopes have the tag first here, so the fields are read directly from the text.
    auto m = de_json_data("{\"t\":\"FS\",\"c\":" + nw_rev + "}");
    ASSERT_TRUE(m.ok());
    const auto& nw = std::get<fs::NewWrite>(std::get<data::FS>(m.value()).value);
    // The entries must keep the order they have in the message, as a vector compares element by
    // element.
    EXPECT_EQ(nw.files, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"b", 2}}));
    auto wb = de_json_data(R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":"ab","compressed":false}}})");
    ASSERT_TRUE(wb.ok());
    // A string given for a byte buffer is taken as its bytes, not as encoded data: "ab" becomes 97
    // and 98.
    EXPECT_EQ(std::get<fs::WriteBlock>(std::get<data::FS>(wb.value()).value).data, (Bytes{97, 98}));
}

// Checks the pair of configuration records, where leniency is widest and its limits matter. The
// pair needs exactly two elements and neither may be null, but {} and [] are both complete records
// made of defaults. A wrong scalar in a field gives a default; a wrong length, a repeated key or
// malformed text still ends the whole read.
TEST(Payloads, ConfigurationPair) {
    // In the array form the position picks the field: the 5 in ["r",1,2,"u","t",5] lands on socks,
    // the sixth field of Config2, which is optional but not lenient. Eight elements are one too
    // many for the seven fields of Config. For key_pair, compare [[256],[1]] here, where more
    // input follows the refused number, with [[1],[256]] further down, which gives the default.
    checkPayloads({
        {"SyncConfig", "[{},{}]", reads},
        {"SyncConfig", "[[],[]]", reads},
        {"SyncConfig", "[]", {Type, "invalid length 0, expected a tuple of size 2"}},
        {"SyncConfig", "[{}]", {Type, "invalid length 1, expected a tuple of size 2"}},
        {"SyncConfig", "[{},{},0]", {Syntax}, Expected{Type, "invalid length 3, expected 2 elements in sequence"}},
        {"SyncConfig", "{}", {Type, "invalid type: map, expected a tuple of size 2"}},
        {"SyncConfig", "[null,{}]", {Type, "invalid type: null, expected struct Config"}},
        {"SyncConfig", R"([{},"x"])", {Type, "invalid type: string \"x\", expected struct Config2"}},
        {"SyncConfig", R"([{"id":5},{}])", reads},
        {"SyncConfig", R"([{"id":"a","id":"b"},{}])", {Type, "duplicate field `id`"}},
        {"SyncConfig", R"([{"id":5,"id":"b"},{}])", {Type, "duplicate field `id`"}},
        {"SyncConfig", R"([{"abc":{"x":[1]}},{"abc":null}])", reads},
        {"SyncConfig", R"([{},{"socks":5}])", {Type, "invalid type: integer `5`, expected struct Socks5Server"}},
        {"SyncConfig", R"([{},{"socks":{}}])", reads},
        {"SyncConfig", R"([["i","e","p","s",[[],[]],true,{},"extra"],{}])", {Syntax},
         Expected{Type, "invalid length 8, expected 7 elements in sequence"}},
        {"SyncConfig", R"([{},["r",1,2,"u","t",5]])", {Type, "invalid type: integer `5`, expected struct Socks5Server"}},
        // An array or object in a text, number or boolean field is refused
        // whichever key comes first.
        {"SyncConfig", R"([{"id":[1]},{}])", {Type, "invalid type: sequence, expected a scalar in a lenient field"}},
        {"SyncConfig", R"([{},{"nat_type":{}}])", {Type, "invalid type: map, expected a scalar in a lenient field"}},
        // A text that is no JSON, or no valid string, ends the read there
        // too: only a value of the wrong type gives the default.
        {"SyncConfig", R"([{"id":"\ud800"},{}])", {Encoding}},
        {"SyncConfig", std::string("[{\"salt\":\"a\x01\"},{}]"), {Encoding}},
        {"SyncConfig", R"([{},{"nat_type":1e400}])", {Syntax}},
        {"SyncConfig", R"([{},{"nat_type":-}])", {Syntax}},
        // A refused array or object field gives its default only where the
        // refusal leaves the text reader right behind the value.
        {"SyncConfig", R"([{"key_pair":[[1],[2],[3]]},{}])", {Type, "invalid length 3, expected 2 elements in sequence"}},
        {"SyncConfig", R"([{"key_pair":[[256],[1]]},{}])", {Type, "invalid value: integer `256`, expected u8"}},
        {"SyncConfig", R"([{"key_pair":[5,[1]]},{}])", {Type, "invalid type: integer `5`, expected a sequence"}},
        {"SyncConfig", R"([{"key_pair":[{},[1]]},{}])", {Type, "invalid type: map, expected a sequence"}},
        {"SyncConfig", R"([{"key_pair":{}},{}])", {Type, "invalid type: map, expected a tuple of size 2"}},
        {"SyncConfig", R"([{"keys_confirmed":{"a":1,"b":true}},{}])", {Type, "invalid type: integer `1`, expected a boolean"}},
        {"SyncConfig", R"([{"keys_confirmed":{"a":[]}},{}])", {Type, "invalid type: sequence, expected a boolean"}},
        {"SyncConfig", R"([{"keys_confirmed":[]},{}])", {Type, "invalid type: sequence, expected a map"}},
        {"SyncConfig", R"([{},{"options":{"a":{},"b":"c"}}])", {Type, "invalid type: map, expected a string"}},
    });
    // Reads the content in both key orders, demands equal results and returns the decoded pair, so
    // the checks below hold for both paths although they look at one value.
    auto read_pair = [](const std::string& content) {
        auto direct = de_json_data(R"({"t":"SyncConfig","c":)" + content + "}");
        auto held = de_json_data(R"({"c":)" + content + R"(,"t":"SyncConfig"})");
        // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
        // lambda that returns one.
        EXPECT_TRUE(direct.ok() && held.ok()) << content;
        // Testing ok() first keeps value() from being called on a failed read.
        EXPECT_TRUE(direct.ok() && held.ok() && direct.value() == held.value()) << content;
        // The star opens the optional pair. The lambda returns a copy, which stays usable after
        // direct is gone.
        return *std::get<data::SyncConfig>(direct.value()).value;
    };
    // Mixes good and bad values in one message. The 5 for id, the 1 for key_confirmed and the
    // 2147483648 for serial, one above the i32 maximum, fall back to defaults; key_pair and
    // nat_type are kept. Map keys may repeat, unlike field names, and the last value wins: "a"
    // ends as false and "k" as "2".
    auto p = read_pair(R"([{"id":5,"key_confirmed":1,"key_pair":[[1,2],[3]],"keys_confirmed":{"a":true,"a":false}},{"nat_type":-1,"serial":2147483648,"options":{"k":"1","k":"2"}}])");
    EXPECT_EQ(p.first.id, "");
    // The 1 is not converted to true: it has the wrong type, so the field keeps its default.
    EXPECT_FALSE(p.first.key_confirmed);
    EXPECT_EQ(p.first.key_pair, (data::BytesPair{{1, 2}, {3}}));
    EXPECT_EQ(p.first.keys_confirmed, (std::unordered_map<std::string, bool>{{"a", false}}));
    EXPECT_EQ(p.second.nat_type, -1);
    EXPECT_EQ(p.second.serial, 0);
    EXPECT_EQ(p.second.options, (TextMap{{"k", "2"}}));
    // In these values nothing but closing brackets can follow the refused part: it is the last
    // element, the length itself, or the whole value. The reader can therefore step behind the
    // value, leave the pair empty and go on.
    for (const char* bad_pair : {R"([[1,2]])", R"("x")", R"([])", R"([[1],[256]])", R"([[1],5])", R"([5])"}) {
        auto q = read_pair(std::string(R"([{"key_pair":)") + bad_pair + R"(,"salt":"s"},{}])");
        // The streamed text names the value that failed, since the loop runs this line six times.
        EXPECT_EQ(q.first.key_pair, data::BytesPair{}) << bad_pair;
        // salt stands behind the bad pair in the object, so reading it correctly proves that the
        // reader resumed at the right place.
        EXPECT_EQ(q.first.salt, "s");
    }
    // The same rule for maps: the bad value is the last entry, so the map falls back to its
    // default and the read continues.
    auto q = read_pair(R"([{"keys_confirmed":{"a":true,"b":1}},{"options":{"k":1},"nat_type":1.0,"socks":null}])");
    // The fallback is for the whole map: "a" was read correctly before "b" was refused, and is
    // dropped with it.
    EXPECT_TRUE(q.first.keys_confirmed.empty());
    EXPECT_TRUE(q.second.options.empty());
    // 1.0 is floating point to the reader, so it gives the default 0 and is not rounded to 1.
    EXPECT_EQ(q.second.nat_type, 0);
    EXPECT_FALSE(q.second.socks.has_value());
    // Three elements fill id, enc_id and password in that order, and the remaining four fields
    // keep their defaults.
    auto r = read_pair(R"([["i","e","p"],{"socks":{}}])");
    EXPECT_EQ(r.first.id, "i");
    EXPECT_EQ(r.first.enc_id, "e");
    EXPECT_EQ(r.first.password, "p");
    EXPECT_EQ(r.first.salt, "");
    // An empty object makes a record that is present with empty texts, whereas the null above gave
    // no record.
    EXPECT_TRUE(r.second.socks.has_value());
}

// A large array placed before its tag has to be held whole before it can be read as bytes.
TEST(Payloads, LargeHeldArraysAreReadWhole) {
    std::string zeros = "[";
    // Writes the first zero without a comma. Three million zeros, their commas and the two
    // brackets make 6000001 characters.
    for (int k = 0; k < 3000000; ++k) zeros += k ? ",0" : "0";
    zeros += "]";
    auto m = de_json_data(R"({"c":)" + zeros + R"(,"t":"RawMessage"})");
    ASSERT_TRUE(m.ok());
    // Comparing the size is enough to catch content that was cut short while being held.
    EXPECT_EQ(std::get<data::RawMessage>(m.value()).value.size(), 3000000u);
}

} // namespace
