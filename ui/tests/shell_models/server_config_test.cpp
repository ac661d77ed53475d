// The server configuration text: encoding, decoding in every accepted form,
// and the cleaning applied before storing.

#include "models/shell/server_config.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>

namespace app {
namespace {

using test_support::S;

// Pins the configuration text as JSON in Base64 with its characters reversed. textOf builds such
// texts from raw bytes without calling encode, so decode is checked against an independent
// construction as well as in round trips. Table rows cover the accepted and the refused forms. The
// last tests leave the text aside and check the values: cleaning, reading from an option map and
// the rule for API server addresses.
const char* kAbcText = "==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye";

// The configuration text of raw JSON bytes, built the long way round.
QString textOf(const QByteArray& json, QByteArray::Base64Options options)
{
    // Base64 pads at the end, so after the reversal any equals signs stand at the front of the
    // text.
    QString b64 = QString::fromLatin1(json.toBase64(options));
    std::reverse(b64.begin(), b64.end());
    return b64;
}

TEST(ServerConfigText, TheExampleEncodesAndDecodes)
{
    const ServerConfig abc = ServerConfig::make(S("abc"), {}, {}, {});
    EXPECT_EQ(abc.encode(), S(kAbcText));
    const auto decoded = ServerConfig::decode(S(kAbcText));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, abc);
}

TEST(ServerConfigText, DecodesEveryAcceptedForm)
{
    // Bytes whose Base64 holds the characters that differ between the two
    // alphabets ("?>" gives "Pz4"), and a length that needs padding.
    const QByteArray json = R"({"host":"h?>","relay":"r","api":"","key":"kk"})";
    const ServerConfig expected{S("h?>"), S("r"), S(""), S("kk")};
    const QString urlSafe = textOf(json, QByteArray::Base64UrlEncoding);
    const QString standard = textOf(json, QByteArray::Base64Encoding);
    // Guards the rows below: without a character that differs between the alphabets, two rows
    // would test the same text.
    ASSERT_NE(urlSafe, standard);
    QString unpadded = textOf(json, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The JSON is 46 bytes, one more than a multiple of three, so the padded form carries two
    // equals signs and dropping them makes a different text.
    ASSERT_NE(unpadded, urlSafe);
    const struct {
        const char* name;
        QString text;
        ServerConfig config;
    } rows[] = {
        {"url-safe alphabet", urlSafe, expected},
        {"standard alphabet", standard, expected},
        {"no padding", unpadded, expected},
        {"plain JSON", QString::fromUtf8(json), expected},
        {"plain JSON with two keys", S(R"({"host":"h","key":"k"})"), ServerConfig{S("h"), {}, {}, S("k")}},
        {"null entries", S(R"({"host":null,"relay":"r"})"), ServerConfig{{}, S("r"), {}, {}}},
        {"untrimmed values", S(R"({"host":" h/ "})"), ServerConfig{S(" h/ "), {}, {}, {}}},
    };
    for (const auto& row : rows) {
        const auto decoded = ServerConfig::decode(row.text);
        // An assertion, because the next line dereferences the result.
        ASSERT_TRUE(decoded) << row.name;
        EXPECT_EQ(*decoded, row.config) << row.name;
    }
}

TEST(ServerConfigText, RefusesWhatItCannotRead)
{
    const struct {
        const char* name;
        QString text;
    } rows[] = {
        {"a number entry", S(R"({"host":1})")},
        {"a list entry", S(R"({"host":"h","key":["k"]})")},
        {"not Base64", S("not a configuration")},
        {"a JSON list", S(R"(["host"])")},
        {"Base64 of a list", textOf(R"(["h"])", QByteArray::Base64Encoding)},
        {"Base64 of a number entry", textOf(R"({"relay":true})", QByteArray::Base64UrlEncoding)},
        {"one character too many", S("A") + S(kAbcText).mid(2)},
        {"empty", QString()},
    };
    // An entry of the wrong type refuses the whole text instead of leaving that field empty. The
    // row with one character too many puts a letter where the two leading padding signs stood.
    for (const auto& row : rows) {
        EXPECT_FALSE(ServerConfig::decode(row.text)) << row.name;
    }
}

TEST(ServerConfigText, NonAsciiTravelsAsUtf8)
{
    const ServerConfig config = ServerConfig::make(S("höst.example"), S("中继"), S("https://api/"), S("ключ\U0001F511"));
    const QString text = config.encode();
    // One line of ASCII.
    for (QChar c : text) {
        EXPECT_LT(c.unicode(), 128);
    }
    QString b64 = text;
    std::reverse(b64.begin(), b64.end());
    // Undoing the reversal by hand shows the bytes themselves. They pin the key order, the absence
    // of spaces, raw UTF-8 instead of escapes, and that make keeps the trailing slash of the API
    // address.
    const QByteArray bytes = QByteArray::fromBase64(b64.toLatin1(), QByteArray::Base64UrlEncoding);
    EXPECT_EQ(bytes, QByteArray(R"({"host":"höst.example","relay":"中继","api":"https://api/","key":"ключ🔑"})"));
    EXPECT_EQ(ServerConfig::decode(text), config);
}

TEST(ServerConfigText, MalformedUtf8BecomesReplacementCharacters)
{
    // The literal is split because the hex escape would otherwise take the following b as another
    // digit. The byte 0xFF never occurs in valid UTF-8.
    const QByteArray json = "{\"host\":\"a\xff" "b\"}";
    const auto decoded = ServerConfig::decode(textOf(json, QByteArray::Base64UrlEncoding));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->idServer, S("a\uFFFDb"));
}

TEST(ServerConfigText, QuotesAndControlCharactersAreEscaped)
{
    const ServerConfig config{S("a\"b\\c"), S("line\nbreak"), {}, {}};
    EXPECT_EQ(ServerConfig::decode(config.encode()), config);
}

TEST(ServerConfig, CleaningTrimsAndDropsOneTrailingSlash)
{
    const ServerConfig raw{S(" abc/ "), S("relay//"), S("https://api/ "), S(" key/ ")};
    const ServerConfig clean = raw.cleaned();
    EXPECT_EQ(clean.idServer, S("abc"));
    EXPECT_EQ(clean.relayServer, S("relay/"));
    EXPECT_EQ(clean.apiServer, S("https://api"));
    EXPECT_EQ(clean.key, S("key/"));
}

TEST(ServerConfig, FromOptionsReadsTheFourOptionsAndTrims)
{
    // The unrelated option is ignored, and options missing from the map leave their fields empty.
    const QMap<QString, QString> options{{S("custom-rendezvous-server"), S(" id ")},
                                         {S("api-server"), S("http://a")},
                                         {S("other"), S("x")}};
    EXPECT_EQ(ServerConfig::fromOptions(options), (ServerConfig{S("id"), {}, S("http://a"), {}}));
}

TEST(ServerConfig, OnlyHttpApiServersAreAccepted)
{
    for (const char* ok : {"", "http://a", "https://a.b:8080"}) {
        EXPECT_TRUE(isAcceptableApiServer(S(ok))) << ok;
    }
    // The scheme must match in lower case and in full, up to the slashes; an empty address counts
    // as acceptable.
    for (const char* bad : {"ftp://x", "a.b", "HTTP://x", "httpx://a"}) {
        EXPECT_FALSE(isAcceptableApiServer(S(bad))) << bad;
    }
}

} // namespace
} // namespace app
