/*
 * Pins the exact JSON text of IPC messages. A table of messages drives one parameterized test,
 * which compares what ser_data writes with the expected text and has nlohmann's parser accept it.
 * The remaining tests look at smaller parts: they call json_write_f32 and OpenObject directly on a
 * string, or search ser_data's output for single fields. Where a value has to survive the trip,
 * the text is read back through de_json_data or strtof and compared with what went in.
 */
#include "ipc/json.h"
#include "ipc/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using namespace ipc;
namespace cfg = vesk_common::config;

// One row of the table. The expected text is a plain C string, so it ends at its first NUL byte; a
// NUL inside a message can only appear in it in escaped form.
struct WriteCase {
    const char* label;
    Data message;
    const char* expected;
};

// GoogleTest finds this through the argument's namespace and prints the label for a failing row
// instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const WriteCase& c) {
    return out << c.label;
}

class WrittenText : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenText, IsExactAndValidJson) {
    const auto& c = GetParam();
    const std::string text = ser_data(c.message);
    EXPECT_EQ(text, c.expected);
    // Checked apart from the comparison, because a mistake made in both the writer and the
    // expected text would pass the line above. accept() returns false on bad input rather than
    // throwing.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

// Sets three texts and leaves the rest alone, so the "login" row also pins the defaults: id 0 and
// each permission flag false.
data::Login login_pnf() {
    data::Login login;
    login.peer_id = "p";
    login.name = "n";
    login.port_forward = "f";
    return login;
}

// Negative numbers for nat_type and serial make the "sync config" row show that signs are kept.
cfg::Config2 config2_with_proxy() {
    cfg::Config2 c2;
    c2.rendezvous_server = "rs";
    c2.nat_type = -1;
    c2.serial = -7;
    // A proxy that is present but blank must come out as an object with three empty strings. The
    // null form, for no proxy at all, is covered by WritesIdOnlyWhenNotEmpty.
    c2.socks = cfg::Socks5Server{"", "", ""};
    c2.options = {{"k", "v"}};
    return c2;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WrittenText,
    ::testing::Values(
        WriteCase{"close", data::Close{}, R"({"t":"Close"})"},
        WriteCase{"clear trusted", data::ClearTrustedDevices{}, R"({"t":"ClearTrustedDevices"})"},
        WriteCase{"system info none", data::SystemInfo{}, R"({"t":"SystemInfo","c":null})"},
        WriteCase{"system info", data::SystemInfo{"x"}, R"({"t":"SystemInfo","c":"x"})"},
        WriteCase{"config get", data::Config{"id", std::nullopt}, R"({"t":"Config","c":["id",null]})"},
        WriteCase{"online status", data::OnlineStatus{data::OnlineStatusValue{-5, true}},
                  R"({"t":"OnlineStatus","c":[-5,true]})"},
        WriteCase{"online status none", data::OnlineStatus{}, R"({"t":"OnlineStatus","c":null})"},
        WriteCase{"options empty", data::Options{TextMap{}}, R"({"t":"Options","c":{}})"},
        WriteCase{"options none", data::Options{}, R"({"t":"Options","c":null})"},
        WriteCase{"raw empty", data::RawMessage{}, R"({"t":"RawMessage","c":[]})"},
        WriteCase{"raw bytes", data::RawMessage{{0, 10, 255}}, R"({"t":"RawMessage","c":[0,10,255]})"},
        WriteCase{"remove trusted empty", data::RemoveTrustedDevices{}, R"({"t":"RemoveTrustedDevices","c":[]})"},
        WriteCase{"remove trusted", data::RemoveTrustedDevices{{{1, 2}, {}}},
                  R"({"t":"RemoveTrustedDevices","c":[[1,2],[]]})"},
        WriteCase{"socks ws", data::SocksWs{data::SocksWsValue{std::nullopt, "Y"}}, R"({"t":"SocksWs","c":[null,"Y"]})"},
        WriteCase{"socks ws none", data::SocksWs{}, R"({"t":"SocksWs","c":null})"},
        WriteCase{"socks none", data::Socks{}, R"({"t":"Socks","c":null})"},
        WriteCase{"click time min", data::ClickTime{std::numeric_limits<std::int64_t>::min()},
                  R"({"t":"ClickTime","c":-9223372036854775808})"},
        WriteCase{"session count max", data::ControllingSessionCount{std::numeric_limits<std::uint64_t>::max()},
                  R"({"t":"ControllingSessionCount","c":18446744073709551615})"},
        WriteCase{"login", login_pnf(),
                  R"({"t":"Login","c":{"id":0,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p","name":"n","authorized":false,"port_forward":"f","keyboard":false,"clipboard":false,"audio":false,"file":false,"file_transfer_enabled":false,"restart":false,"recording":false,"block_input":false,"from_switch":false}})"},
        WriteCase{"theme escaped", data::Theme{std::string("a\"b\\c\x01\t\x1b/\xc3\xa9\x7f", 12)},
                  "{\"t\":\"Theme\",\"c\":\"a\\\"b\\\\c\\u0001\\t\\u001b/\xc3\xa9\x7f\"}"},
        WriteCase{"mouse move", data::Mouse{mouse::MoveTo{-1, 20}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[-1,20]}})"},
        WriteCase{"mouse click", data::Mouse{mouse::Click{MouseButton::Right}},
                  R"({"t":"Mouse","c":{"t":"Click","c":"Right"}})"},
        WriteCase{"mouse scroll", data::Mouse{mouse::ScrollY{-3}}, R"({"t":"Mouse","c":{"t":"ScrollY","c":-3}})"},
        WriteCase{"mouse refresh", data::Mouse{mouse::Refresh{}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
        WriteCase{"key down alt", data::Keyboard{keyboard::KeyDown{Key{KeyCode::Alt}}},
                  R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
        WriteCase{"key layout", data::Keyboard{keyboard::KeyClick{Key{KeyCode::Layout, U'a'}}},
                  R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a"}}})"},
        WriteCase{"key layout quote", data::Keyboard{keyboard::KeyClick{Key{KeyCode::Layout, U'"'}}},
                  R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"\""}}})"},
        WriteCase{"key layout e acute", data::Keyboard{keyboard::KeyClick{Key{KeyCode::Layout, U'\u00e9'}}},
                  "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"\xc3\xa9\"}}}"},
        WriteCase{"key raw", data::Keyboard{keyboard::KeyUp{Key{KeyCode::Raw, 0, 65535}}},
                  R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65535}}})"},
        WriteCase{"sequence", data::Keyboard{keyboard::Sequence{"ab"}},
                  R"({"t":"Keyboard","c":{"t":"Sequence","c":"ab"}})"},
        WriteCase{"key response", data::KeyboardResponse{keyboard_response::GetKeyState{true}},
                  R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
        WriteCase{"control", data::Control{control::Resolution{0, 1919, 0, 1079}},
                  R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}}})"},
        WriteCase{"ping", data::DataPortableService{portable::Ping{}}, R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
        WriteCase{"conn count none", data::DataPortableService{portable::ConnCount{}},
                  R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
        WriteCase{"portable mouse", data::DataPortableService{portable::Mouse{{1, 2}, -7, "x", 4294967295u, true, false}},
                  R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-7,"x",4294967295,true,false]}})"},
        WriteCase{"privacy", data::PrivacyModeState{3, PrivacyModeState::OffSucceeded, "ok"},
                  R"({"t":"PrivacyModeState","c":[3,{"t":"OffSucceeded"},"ok"]})"},
        WriteCase{"whiteboard cursor",
                  data::Whiteboard{data::WhiteboardValue{"w", custom_event::Cursor{Cursor{1.5f, -2.0f, 4278190080u, 1, "hi"}}}},
                  R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2.0,"argb":4278190080,"btns":1,"text":"hi"}}]})"},
        WriteCase{"whiteboard clear", data::Whiteboard{data::WhiteboardValue{"w", custom_event::Clear{}}},
                  R"({"t":"Whiteboard","c":["w",{"t":"Clear"}]})"},
        WriteCase{"fs cancel", data::FS{fs::CancelWrite{5}}, R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":5}}})"},
        WriteCase{"fs read dir", data::FS{fs::ReadDir{"/tmp", false}},
                  R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/tmp","include_hidden":false}}})"},
        WriteCase{"fs confirm", data::FS{fs::SendConfirm{{8, 1}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[8,1]}})"},
        WriteCase{"fs confirm empty", data::FS{fs::SendConfirm{}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[]}})"},
        WriteCase{"fs new write", data::FS{fs::NewWrite{"p\\\"", -1, 2, {{"a", 3}}, true, 18446744073709551615u, 9}},
                  R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"p\\\"","id":-1,"file_num":2,"files":[["a",3]],"overwrite_detection":true,"total_size":18446744073709551615,"conn_id":9}}})"},
        WriteCase{"fs offset", data::FS{fs::WriteOffset{1, 2, 4294967295u}},
                  R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}}})"},
        WriteCase{"sync config", data::SyncConfig{ConfigPair{cfg::Config{}, config2_with_proxy()}},
                  R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"rs","nat_type":-1,"serial":-7,"unlock_pin":"","trusted_devices":"","socks":{"proxy":"","username":"","password":""},"options":{"k":"v"}}]})"},
        WriteCase{"sync config none", data::SyncConfig{}, R"({"t":"SyncConfig","c":null})"}));

// The other half of the rule is in the "sync config" row, where an empty id leaves the field out
// and the object starts with "enc_id".
TEST(ConfigWriter, WritesIdOnlyWhenNotEmpty) {
    cfg::Config c;
    c.id = "123";
    c.key_pair = {{1}, {2}};
    const std::string text = ser_data(data::SyncConfig{ConfigPair{c, cfg::Config2{}}});
    // The opening brace is part of the search, so this also proves that id is the first field.
    EXPECT_NE(text.find(R"({"id":"123","enc_id":"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("key_pair":[[1],[2]])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("socks":null)"), std::string::npos) << text;
}

// Shortest means the fewest digits that still read back as the same float: 0.1f is "0.1", and the
// smallest denormal, about 1.4e-45, is "1e-45". The layout changes with size: 1e12 is written out
// in full with ".0" while 1e13 takes an exponent, and 1e-6 is "0.000001" while 1e-7 takes an
// exponent. Negative zero keeps its sign.
TEST(FloatWriter, UsesShortestDigitsInTheFixedLayout) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {100.0f, "100.0"},
        {1e13f, "1e13"},
        {1e12f, "1000000000000.0"},
        {10000000.0f, "10000000.0"},
        {123.456f, "123.456"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-6f, "0.000001"},
        {0.001f, "0.001"},
        {1e-7f, "1e-7"},
        {1.2345e-7f, "1.2345e-7"},
        {1.5e20f, "1.5e20"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
    };
    for (const auto& c : cases) {
        std::string out;
        json_write_f32(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
    }
}

// 0x7F800000 is the bit pattern of infinity, so the patterns below it are the finite values.
// Starting at 1, the smallest denormal, a step of 9973 gives 214489 patterns, or 428978 floats
// with both signs.
TEST(FloatWriter, EveryWrittenFloatReadsBackExactly) {
    // A stride through the whole bit space of finite floats, both signs.
    for (std::uint64_t bits = 1; bits < 0x7F800000u; bits += 9973) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const auto pattern = static_cast<std::uint32_t>(bits) | sign;
            float value;
            // Copying the bytes turns the pattern into a float without breaking the aliasing
            // rules, as a pointer cast would.
            std::memcpy(&value, &pattern, sizeof value);
            std::string out;
            json_write_f32(out, value);
            // ASSERT rather than EXPECT stops at the first bad value; otherwise one mistake could
            // report hundreds of thousands of failures.
            ASSERT_EQ(std::strtof(out.c_str(), nullptr), value) << out;
            ASSERT_EQ(out.find_first_of("+ "), std::string::npos) << out;
            // A point or an exponent marks the number as a float; without either, 1.0 would read
            // as the integer 1.
            ASSERT_TRUE(out.find('.') != std::string::npos || out.find('e') != std::string::npos) << out;
        }
    }
}

TEST(FloatWriter, NonFiniteValuesStayReadable) {
    // Infinities overflow back to the same infinity; NaN cannot be
    // expressed and becomes 0.0 rather than a null every reader refuses.
    const Data message = data::Whiteboard{data::WhiteboardValue{
        "w", custom_event::Cursor{Cursor{std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN(), 0, 0, ""}}}};
    const std::string text = ser_data(message);
    // 1e39 lies beyond the largest float, about 3.4e38, so a reader that converts it to float gets
    // infinity again.
    EXPECT_NE(text.find(R"("x":1e39,"y":0.0)"), std::string::npos) << text;
    auto back = de_json_data(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    // Unwraps the message variant first and then the event variant inside the pair; std::get
    // throws if either holds another alternative.
    const auto& cursor = std::get<custom_event::Cursor>(std::get<data::Whiteboard>(back.value()).value.second).value;
    EXPECT_TRUE(std::isinf(cursor.x) && cursor.x > 0);
    EXPECT_EQ(cursor.y, 0.0f);

    std::string negative;
    json_write_f32(negative, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(negative, "-1e39");
}

// The test supplies both braces itself, and the expected text shows commas between fields but none
// before the first or after the last.
TEST(TextWriter, OpenObjectSeparatesEntries) {
    std::string out = "{";
    OpenObject obj(out);
    obj.field_text("name", "a\nb");
    // The literal 2147483648 does not fit a 32-bit int, so it has a wider type; its negation is
    // exactly the smallest int32 and converts without loss.
    obj.field_i32("n", -2147483648);
    obj.field_u64("big", 18446744073709551615u);
    obj.field_bool("ok", true);
    obj.field_float("f", 0.5f);
    out.push_back('}');
    EXPECT_EQ(out, R"({"name":"a\nb","n":-2147483648,"big":18446744073709551615,"ok":true,"f":0.5})");
}

TEST(TextWriter, KeepsNulBytesInTexts) {
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "a".
    const std::string with_nul("a\0b", 3);
    const std::string text = ser_data(data::CmErr{with_nul});
    EXPECT_EQ(text, std::string("{\"t\":\"CmErr\",\"c\":\"a\\u0000b\"}"));
    auto back = de_json_data(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::get<data::CmErr>(back.value()).value, with_nul);
}

} // namespace
