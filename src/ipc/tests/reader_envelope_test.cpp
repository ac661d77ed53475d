/*
 * Tests the outer layer of the message reader: the "t" and "c" envelope in its accepted shapes,
 * and the error kind and text for refused ones. Most tests are tables of input and outcome that
 * run through check, while a few decode a message and look at its value. Key order matters
 * throughout: with "c" first, the content must be held until the tag tells its type, with "t"
 * first it is read directly from the text, and the two paths can report different errors.
 */
#include "ipc/json.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using ipc_test::Expected;
using ipc_test::read_error;
using ipc_test::reads;
using ipc_test::reads_as;
using enum ipc::ReadErrorKind;

// One input and its outcome: reads, an error kind alone, or a kind with its text. A "*" at the end
// of the text stands for whatever follows, which keeps long lists of variant names out of the
// tables.
struct Case {
    std::string text;
    Expected expected;
};

// Uses EXPECT, so a failing row does not hide the rows after it.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_TRUE(reads_as(c.text, c.expected));
}

TEST(Envelope, AcceptsEveryFormOfAMessage) {
    check({
        {R"({"t":"Close"})", reads},
        {R"({"t":"Close","c":null})", reads},
        {R"({"c":null,"t":"Close"})", reads},
        {R"({"t":{"Close":null}})", reads},
        {R"(["Close",null])", reads},
        {" \t\r\n{ \"t\" : \"Close\" } \n\t\r ", reads},
        {R"({"x":1,"t":"Test","y":[1,[2]],"z":{"a":null}})", reads},
        {R"({"\u0074":"Close"})", reads},
        {R"({"t":"SystemInfo"})", reads},
        {R"({"t":"SocksWs"})", reads},
        {R"({"c":7,"t":"ClickTime"})", reads},
    });
}

// An array envelope needs both elements even where an object could leave out "c", so
// ["SystemInfo"] fails. Keys are case-sensitive: "T" is skipped as unknown and the tag is then
// missing. A repeated "c" is refused whether it comes before or after the tag.
TEST(Envelope, RefusesMalformedEnvelopes) {
    check({
        {R"(["Close"])", {Type, "invalid length 1, expected adjacently tagged enum Data"}},
        {R"([])", {Type, "invalid length 0, expected adjacently tagged enum Data"}},
        {R"({"t":"Close","c":{}})", {Type, "invalid type: map, expected unit variant Data::Close"}},
        {R"({"t":{"Close":{}}})", {Type, "invalid type: map, expected unit"}},
        {R"(["SystemInfo"])", {Type, "invalid length 1, expected adjacently tagged enum Data"}},
        {R"({"t":"ClickTime"})", {Type, "missing field `c`"}},
        {R"({})", {Type, "missing field `t`"}},
        {R"({"c":5})", {Type, "missing field `t`"}},
        {R"({"T":"Close"})", {Type, "missing field `t`"}},
        {R"({"t":"Close","t":"Close"})", {Type, "duplicate field `t`"}},
        {R"({"c":1,"c":2,"t":"ClickTime"})", {Type, "duplicate field `c`"}},
        {R"({"t":"ClickTime","c":1,"c":2})", {Type, "duplicate field `c`"}},
        {R"({"t":"ClickTime","c":1,"t":"Close"})", {Type, "duplicate field `t`"}},
        {R"([3,null])", {Type, "invalid type: integer `3`, expected variant identifier"}},
        {R"([{"Close":null},null])", {Type, "invalid type: map, expected variant identifier"}},
        {R"("Close")", {Type, "invalid type: string \"Close\", expected adjacently tagged enum Data"}},
        {R"({"t":{"Close":null,"Test":null}})", {Type, "invalid value: map, expected map with a single key"}},
        {R"({"t":"Login","c":[0]})", {Type, "invalid type: sequence, expected struct variant Data::Login"}},
    });
    // Names are listed in the order of the alternatives in DataC, so this checks the head of the
    // list and the next line its tail.
    EXPECT_TRUE(reads_as(R"({"t":"close"})", {Type, "unknown variant `close`, expected one of `Login`, `ChatMessage`, *"}));
    // An alternative appended to DataC changes this ending.
    EXPECT_TRUE(read_error(R"({"t":"close"})")->text.ends_with("`SocksWs`, `Whiteboard`"));
}

// Positions count bytes from zero: {"t":"Close"} fills bytes 0 to 12, so the stray x is at byte
// 13. The rows with "x" show that a skipped value must still be well-formed, down to a number such
// as 1e400 that is too large for a double.
TEST(Envelope, RefusesSyntaxErrors) {
    check({
        {"", {Syntax}},
        {"   ", {Syntax}},
        // The text says where, and is logged as it is.
        {R"({"t":"Close"}x)", {Syntax, "syntax error: trailing characters at byte 13"}},
        {R"({"t":"Close"}{})", {Syntax}},
        {R"(["Close",null,null])", {Syntax}},
        {R"(["Close",null,])", {Syntax}},
        {R"({"t":"Close",})", {Syntax}},
        {R"({"t":"Close")", {Syntax}},
        {R"({"t":"Clo)", {Syntax}},
        {R"({"t" "Close"})", {Syntax}},
        {R"({"t":"Close" "c":null})", {Syntax}},
        {R"({t:"Close"})", {Syntax}},
        {R"({"t":"Close","c":nul})", {Syntax}},
        {R"({"t":"ClickTime","c":01})", {Syntax}},
        {R"({"t":"ClickTime","c":-})", {Syntax}},
        {R"({"t":"ClickTime","c":1.})", {Syntax}},
        {R"({"t":"ClickTime","c":1e})", {Syntax}},
        {R"({"x":1e400,"t":"Close"})", {Syntax}},
        {R"({"x":"\q","t":"Close"})", {Syntax}},
        {R"({"x":[1,],"t":"Close"})", {Syntax}},
        {R"({"x":{"a":1,},"t":"Close"})", {Syntax}},
        {R"({"x":{1:1},"t":"Close"})", {Syntax}},
        {R"({"x":[1 2],"t":"Close"})", {Syntax}},
    });
}

// The kind is Encoding for bad bytes, unpaired surrogates and raw control characters alike, even
// where the text begins with "syntax error". In the row with a position, the escape ends at byte
// 11 and the error names byte 12, right behind it.
TEST(Envelope, RefusesTextThatIsNoValidUnicode) {
    check({
        {"{\"t\":\"Theme\",\"c\":\"\xff\"}", {Encoding, "frame is not valid UTF-8"}},
        {"{\"t\":\"Theme\",\"c\":\"\xed\xa0\x80\"}", {Encoding}},  // encoded surrogate
        {"{\"t\":\"Theme\",\"c\":\"\xc0\xaf\"}", {Encoding}},      // overlong
        {"{\"x\":\"\xff\",\"t\":\"Close\"}", {Encoding}},             // even where skipped
        {R"({"x":"\ud800","t":"Close"})", {Encoding, "syntax error: unpaired surrogate at byte 12"}},
        {R"({"x":"\udc00\ud800","t":"Close"})", {Encoding}},
        {R"({"t":"Theme","c":"\ud800x"})", {Encoding}},
        {R"({"t":"Theme","c":"\ud800\u0041"})", {Encoding}},
        {R"({"t":"Theme","c":"\udc00"})", {Encoding}},
        {std::string("{\"t\":\"Theme\",\"c\":\"a\x01\"}"), {Encoding}},
        {std::string("{\"x\":\"\x1f\",\"t\":\"Close\"}"), {Encoding}},
        {std::string("{\"c\":\"a\nb\",\"t\":\"Theme\"}"), {Encoding}},
    });
}

TEST(Envelope, DecodesEscapesAndSurrogatePairs) {
    auto m = ipc::de_json_data(R"({"t":"Theme","c":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000"})");
    // Stops the test here on failure, since the next line needs a value.
    ASSERT_TRUE(m.ok()) << m.error().text;
    EXPECT_EQ(std::get<ipc::data::Theme>(m.value()).value,
              std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\0", 15));
}

// Too small is treated differently from too large: 1e-400 becomes zero, whereas 1e400 is a syntax
// error.
TEST(Envelope, NumbersUnderflowToZero) {
    auto m = ipc::de_json_data(R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e-400,"y":-1e-400,"argb":0,"btns":0,"text":""}}]})");
    ASSERT_TRUE(m.ok()) << m.error().text;
    const auto& cursor =
        std::get<ipc::custom_event::Cursor>(std::get<ipc::data::Whiteboard>(m.value()).value.second).value;
    EXPECT_EQ(cursor.x, 0.0f);
    // Holds for negative zero as well, as the two compare equal.
    EXPECT_EQ(cursor.y, 0.0f);
}

// For 3 levels this gives [[[]]], with the innermost array empty.
std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// The envelope counts as one level, so 126 arrays inside it make 127 and pass, and 127 make 128
// and fail. The passing case still ends in a type error, which proves that the content got as far
// as the reader.
TEST(Envelope, DepthBudgetAllows127LevelsWithTheEnvelope) {
    // 126 arrays under the envelope are held, then judged by the reader.
    EXPECT_TRUE(reads_as("{\"c\":" + nested_arrays(126) + ",\"t\":\"RawMessage\"}",
                         {Type, "invalid type: sequence, expected u8"}));
    EXPECT_TRUE(reads_as("{\"c\":" + nested_arrays(127) + ",\"t\":\"RawMessage\"}", {Depth, "recursion limit exceeded"}));
    // Skipped values are not limited, and never recurse.
    EXPECT_TRUE(reads_as("{\"x\":" + nested_arrays(127) + ",\"t\":\"Close\"}", reads));
    EXPECT_TRUE(reads_as("{\"x\":" + nested_arrays(100000) + ",\"t\":\"Close\"}", reads));
    // Builds 100000 nested objects around the number 1, to take the skipping path through objects
    // as well as arrays.
    std::string objects;
    for (int k = 0; k < 100000; ++k) objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    EXPECT_TRUE(reads_as("{\"x\":" + objects + ",\"t\":\"Close\"}", reads));
    // Dropping the first bracket leaves one "]" too many, which the skipper has to notice after
    // 99999 matched pairs.
    EXPECT_TRUE(reads_as("{\"x\":" + nested_arrays(100000).substr(1) + ",\"t\":\"Close\"}", {Syntax}));
    // A held value inside a direct read shares the same budget.
    EXPECT_TRUE(reads_as("{\"t\":\"Mouse\",\"c\":{\"c\":" + nested_arrays(125) + ",\"t\":\"ScrollX\"}}",
                         {Type, "invalid type: sequence, expected i32"}));
    // Two envelopes and 126 arrays make 128 levels; the 125 above stay at the limit of 127.
    EXPECT_TRUE(reads_as("{\"t\":\"Mouse\",\"c\":{\"c\":" + nested_arrays(126) + ",\"t\":\"ScrollX\"}}", {Depth}));
}

// Held numbers are kept as integers or floating point, and the kind decides later. An integer has
// no negative zero, so -0 is held as floating point. 18446744073709551615 is the largest unsigned
// 64-bit value, and one more turns into floating point. One below the smallest signed value is
// rounded to a double, which is why the text shows -9223372036854775808.0.
TEST(Envelope, HeldContentKeepsRepeatedKeysAndNumberKinds) {
    // Held objects keep both entries; the later "text" is then a duplicate.
    check({
        {R"({"c":{"text":"1","text":"2"},"t":"ChatMessage"})", {Type, "duplicate field `text`"}},
        {R"({"c":0,"t":"ControllingSessionCount"})", reads},
        {R"({"c":18446744073709551615,"t":"ControllingSessionCount"})", reads},
        {R"({"c":-1,"t":"ClickTime"})", reads},
        {R"({"c":-9223372036854775808,"t":"ClickTime"})", reads},
        {R"({"c":-0,"t":"ClickTime"})", {Type, "invalid type: floating point `-0.0`, expected i64"}},
        {R"({"c":1.0,"t":"ClickTime"})", {Type, "invalid type: floating point `1.0`, expected i64"}},
        {R"({"c":1e2,"t":"ClickTime"})", {Type, "invalid type: floating point `100.0`, expected i64"}},
        {R"({"c":18446744073709551616,"t":"ControllingSessionCount"})",
         {Type, "invalid type: floating point `18446744073709551616.0`, expected usize"}},
        {R"({"c":-9223372036854775809,"t":"ClickTime"})",
         {Type, "invalid type: floating point `-9223372036854775808.0`, expected i64"}},
    });
}

} // namespace
