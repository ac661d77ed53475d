#include "ipc/json.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using ipc_test::read_error;

struct Case {
    std::string text;
    std::string expected;  // "ok", an exact error text, or "syntax" for any syntax error
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string got = read_error(c.text);
        if (c.expected == "syntax") {
            EXPECT_TRUE(got.starts_with("syntax error")) << c.text << " gave " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.text;
        }
    }
}

TEST(Envelope, AcceptsEveryFormOfAMessage) {
    check({
        {R"({"t":"Close"})", "ok"},
        {R"({"t":"Close","c":null})", "ok"},
        {R"({"c":null,"t":"Close"})", "ok"},
        {R"({"t":{"Close":null}})", "ok"},
        {R"(["Close",null])", "ok"},
        {" \t\r\n{ \"t\" : \"Close\" } \n\t\r ", "ok"},
        {R"({"x":1,"t":"Test","y":[1,[2]],"z":{"a":null}})", "ok"},
        {R"({"\u0074":"Close"})", "ok"},
        {R"({"t":"SystemInfo"})", "ok"},
        {R"({"t":"SocksWs"})", "ok"},
        {R"({"c":7,"t":"ClickTime"})", "ok"},
    });
}

TEST(Envelope, RefusesMalformedEnvelopes) {
    check({
        {R"(["Close"])", "invalid length 1, expected adjacently tagged enum Data"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Data"},
        {R"({"t":"Close","c":{}})", "invalid type: map, expected unit variant Data::Close"},
        {R"({"t":{"Close":{}}})", "invalid type: map, expected unit"},
        {R"(["SystemInfo"])", "invalid length 1, expected adjacently tagged enum Data"},
        {R"({"t":"ClickTime"})", "missing field `c`"},
        {R"({})", "missing field `t`"},
        {R"({"c":5})", "missing field `t`"},
        {R"({"T":"Close"})", "missing field `t`"},
        {R"({"t":"Close","t":"Close"})", "duplicate field `t`"},
        {R"({"c":1,"c":2,"t":"ClickTime"})", "duplicate field `c`"},
        {R"({"t":"ClickTime","c":1,"c":2})", "duplicate field `c`"},
        {R"({"t":"ClickTime","c":1,"t":"Close"})", "duplicate field `t`"},
        {R"([3,null])", "invalid type: integer `3`, expected variant identifier"},
        {R"([{"Close":null},null])", "invalid type: map, expected variant identifier"},
        {R"("Close")", "invalid type: string \"Close\", expected adjacently tagged enum Data"},
        {R"({"t":{"Close":null,"Test":null}})", "invalid value: map, expected map with a single key"},
        {R"({"t":"Login","c":[0]})", "invalid type: sequence, expected struct variant Data::Login"},
    });
    EXPECT_TRUE(read_error(R"({"t":"close"})").starts_with("unknown variant `close`, expected one of `Login`, `ChatMessage`, "));
    EXPECT_TRUE(read_error(R"({"t":"close"})").ends_with("`SocksWs`, `Whiteboard`"));
}

TEST(Envelope, RefusesSyntaxErrors) {
    check({
        {"", "syntax"},
        {"   ", "syntax"},
        {R"({"t":"Close"}x)", "syntax"},
        {R"({"t":"Close"}{})", "syntax"},
        {R"(["Close",null,null])", "syntax"},
        {R"(["Close",null,])", "syntax"},
        {R"({"t":"Close",})", "syntax"},
        {R"({"t":"Close")", "syntax"},
        {R"({"t":"Clo)", "syntax"},
        {R"({"t" "Close"})", "syntax"},
        {R"({"t":"Close" "c":null})", "syntax"},
        {R"({t:"Close"})", "syntax"},
        {R"({"t":"Close","c":nul})", "syntax"},
        {R"({"t":"ClickTime","c":01})", "syntax"},
        {R"({"t":"ClickTime","c":-})", "syntax"},
        {R"({"t":"ClickTime","c":1.})", "syntax"},
        {R"({"t":"ClickTime","c":1e})", "syntax"},
        {R"({"x":1e400,"t":"Close"})", "syntax"},
        {R"({"x":"\q","t":"Close"})", "syntax"},
        {R"({"x":"\ud800","t":"Close"})", "syntax"},
        {R"({"x":"\udc00\ud800","t":"Close"})", "syntax"},
        {R"({"t":"Theme","c":"\ud800x"})", "syntax"},
        {R"({"t":"Theme","c":"\udc00"})", "syntax"},
        {std::string("{\"t\":\"Theme\",\"c\":\"a\x01\"}"), "syntax"},
        {R"({"x":[1,],"t":"Close"})", "syntax"},
        {R"({"x":{"a":1,},"t":"Close"})", "syntax"},
        {R"({"x":{1:1},"t":"Close"})", "syntax"},
        {R"({"x":[1 2],"t":"Close"})", "syntax"},
    });
}

TEST(Envelope, RefusesTextThatIsNotUtf8) {
    EXPECT_NE(read_error("{\"t\":\"Theme\",\"c\":\"\xff\"}"), "ok");
    EXPECT_NE(read_error("{\"t\":\"Theme\",\"c\":\"\xed\xa0\x80\"}"), "ok");  // encoded surrogate
    EXPECT_NE(read_error("{\"t\":\"Theme\",\"c\":\"\xc0\xaf\"}"), "ok");      // overlong
}

TEST(Envelope, DecodesEscapesAndSurrogatePairs) {
    auto m = ipc::de_json_data(R"({"t":"Theme","c":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000"})");
    ASSERT_TRUE(m.ok()) << m.error().text;
    EXPECT_EQ(std::get<ipc::data::Theme>(m.value()).value,
              std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\0", 15));
}

TEST(Envelope, NumbersUnderflowToZero) {
    auto m = ipc::de_json_data(R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e-400,"y":-1e-400,"argb":0,"btns":0,"text":""}}]})");
    ASSERT_TRUE(m.ok()) << m.error().text;
    const auto& cursor =
        std::get<ipc::custom_event::Cursor>(std::get<ipc::data::Whiteboard>(m.value()).value.second).value;
    EXPECT_EQ(cursor.x, 0.0f);
    EXPECT_EQ(cursor.y, 0.0f);
}

std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(Envelope, DepthBudgetAllows127LevelsWithTheEnvelope) {
    // 126 arrays under the envelope are held, then judged by the reader.
    EXPECT_EQ(read_error("{\"c\":" + nested_arrays(126) + ",\"t\":\"RawMessage\"}"),
              "invalid type: sequence, expected u8");
    EXPECT_EQ(read_error("{\"c\":" + nested_arrays(127) + ",\"t\":\"RawMessage\"}"), "recursion limit exceeded");
    // Skipped values are not limited, and never recurse.
    EXPECT_EQ(read_error("{\"x\":" + nested_arrays(127) + ",\"t\":\"Close\"}"), "ok");
    EXPECT_EQ(read_error("{\"x\":" + nested_arrays(100000) + ",\"t\":\"Close\"}"), "ok");
    std::string objects;
    for (int k = 0; k < 100000; ++k) objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    EXPECT_EQ(read_error("{\"x\":" + objects + ",\"t\":\"Close\"}"), "ok");
    EXPECT_TRUE(read_error("{\"x\":" + nested_arrays(100000).substr(1) + ",\"t\":\"Close\"}").starts_with("syntax"));
    // A held value inside a direct read shares the same budget.
    EXPECT_EQ(read_error("{\"t\":\"Mouse\",\"c\":{\"c\":" + nested_arrays(125) + ",\"t\":\"ScrollX\"}}"),
              "invalid type: sequence, expected i32");
    EXPECT_EQ(read_error("{\"t\":\"Mouse\",\"c\":{\"c\":" + nested_arrays(126) + ",\"t\":\"ScrollX\"}}"),
              "recursion limit exceeded");
}

TEST(Envelope, HeldContentKeepsRepeatedKeysAndNumberKinds) {
    // Held objects keep both entries; the later "text" is then a duplicate.
    check({
        {R"({"c":{"text":"1","text":"2"},"t":"ChatMessage"})", "duplicate field `text`"},
        {R"({"c":0,"t":"ControllingSessionCount"})", "ok"},
        {R"({"c":18446744073709551615,"t":"ControllingSessionCount"})", "ok"},
        {R"({"c":-1,"t":"ClickTime"})", "ok"},
        {R"({"c":-9223372036854775808,"t":"ClickTime"})", "ok"},
        {R"({"c":-0,"t":"ClickTime"})", "invalid type: floating point `-0.0`, expected i64"},
        {R"({"c":1.0,"t":"ClickTime"})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"c":1e2,"t":"ClickTime"})", "invalid type: floating point `100.0`, expected i64"},
        {R"({"c":18446744073709551616,"t":"ControllingSessionCount"})",
         "invalid type: floating point `18446744073709551616.0`, expected usize"},
        {R"({"c":-9223372036854775809,"t":"ClickTime"})",
         "invalid type: floating point `-9223372036854775808.0`, expected i64"},
    });
}

} // namespace
