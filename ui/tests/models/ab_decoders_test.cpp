// The address-book reply decoders, share rules and tag filtering of a book.

#include "models/account/ab_books.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <stdexcept>

namespace app {
namespace {

// Runs the address-book decoders, share rules and tag filter on fixed inputs and compares the
// results. The decoder tests walk tables of bodies and statuses: an action reply becomes an error
// text, while the map and list decoders return JSON or throw std::runtime_error. The two map and
// list overloads, one taking text and one taking an HttpReply, are held against each other over
// the same bodies. The remaining tests hand numbers or JSON objects straight to the functions, so
// no reply takes part in them.
TEST(AbDecoders, ActionRepliesGiveTheirErrorTextOrNothing)
{
    const struct {
        int status;
        const char* body;
        const char* error;
    } rows[] = {
        {200, "", ""},
        {200, R"({"error":"Peer exists"})", "Peer exists"},
        {500, "", "HTTP 500"},
        {500, "oops", "HTTP 500, oops"},
        {200, "not json", "not json"},
        {200, "{}", "{}"},
        {403, R"({"error":""})", R"(HTTP 403, {"error":""})"},
    };
    // An empty result means success. A body without a usable "error" comes back as it is, and a
    // status other than 200 goes in front: 500 with "oops" gives "HTTP 500, oops", and 500 with no
    // body gives just "HTTP 500".
    for (const auto& row : rows) {
        EXPECT_EQ(jsonDecodeActionResp(HttpReply{row.status, {}, QByteArray(row.body)}), QLatin1String(row.error))
            << row.status << " " << row.body;
    }
}

TEST(AbDecoders, AReplyOfTheWrongShapeThrowsWhatItCanShow)
{
    const struct {
        QString body;
        int status;
        // Only the start is compared. A short body is repeated in the message, while 300 letters
        // are replaced by "illegal value" after the status.
        const char* start; // of the message
    } rows[] = {
        {QStringLiteral("oops"), 200, "oops"},
        {QString(300, QLatin1Char('x')), 502, "HTTP 502, illegal value"},
        {QStringLiteral("[1]"), 200, "[1]"},
    };
    for (const auto& row : rows) {
        try {
            jsonDecodeRespMap(row.body, row.status);
            // Reached only when nothing was thrown. ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << row.start;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QLatin1String(row.start))) << e.what();
        }
    }
    EXPECT_EQ(jsonDecodeRespMap(QStringLiteral(R"({"a":1})"), 200).value(QStringLiteral("a")).toInt(), 1);
    // An object is valid JSON, yet the list decoder refuses it, just as the map decoder refuses
    // "[1]" above.
    EXPECT_THROW(jsonDecodeRespList(QStringLiteral("{}"), 200), std::runtime_error);
}

// A reply is parsed from its bytes; what the bytes do not give goes the way
// of the text, so a reply reads as it did when it was decoded first.
TEST(AbDecoders, AReplyReadsAsItsText)
{
    const struct {
        QByteArray body;
        int status;
    } rows[] = {
        {R"({"data":[{"id":"1","alias":"caf\u00e9"}],"total":1})", 200},
        {"{\"name\":\"caf\xc3\xa9\"}", 200},
        // Malformed UTF-8: replacement characters, not a refusal.
        {"{\"name\":\"bad \xff\xfe end\"}", 200},
        {"{\"name\":\"cut \xe2\x82\"}", 200},
        {"\xef\xbb\xbf{\"bom\":1}", 200},
        {"oops", 200},
        {"oops \xff", 500},
        {QByteArray(300, 'x'), 502},
        {"[1]", 200},
        {"{}", 403},
    };
    for (const auto& row : rows) {
        const HttpReply reply{row.status, {}, row.body};
        const QString text = decodeHttpResponse(reply);
        // Both decoders see every body, so a body that suits one of them also exercises the
        // refusal of the other.
        for (const bool map : {true, false}) {
            std::string viaText;
            std::string viaReply;
            try {
                viaText = map ? QJsonDocument(jsonDecodeRespMap(text, row.status)).toJson().toStdString()
                              : QJsonDocument(jsonDecodeRespList(text, row.status)).toJson().toStdString();
            } catch (const std::runtime_error& e) {
                // The prefix keeps a thrown message from ever equalling a returned JSON text, and
                // the messages themselves have to agree as well.
                viaText = std::string("throws ") + e.what();
            }
            try {
                viaReply = map ? QJsonDocument(jsonDecodeRespMap(reply)).toJson().toStdString()
                               : QJsonDocument(jsonDecodeRespList(reply)).toJson().toStdString();
            } catch (const std::runtime_error& e) {
                viaReply = std::string("throws ") + e.what();
            }
            EXPECT_EQ(viaReply, viaText) << row.body.toStdString();
        }
    }
    // The comparison above would also pass if both ways were wrong alike, so this pins one result:
    // the byte 0xff becomes a single U+FFFD.
    EXPECT_EQ(jsonDecodeRespMap(HttpReply{200, {}, "{\"name\":\"bad \xff\"}"}).value(QStringLiteral("name")).toString(),
              QStringLiteral("bad \ufffd"));
}

TEST(AbDecoders, ShareRulesAndProfiles)
{
    EXPECT_EQ(shareRuleDesc(1), QStringLiteral("Read-only"));
    EXPECT_EQ(shareRuleDesc(2), QStringLiteral("Read/Write"));
    EXPECT_EQ(shareRuleDesc(3), QStringLiteral("Full Control"));
    // A rule outside 1 to 3 is shown as its number and, as checked below, gives no right to write.
    EXPECT_EQ(shareRuleDesc(7), QStringLiteral("7"));
    EXPECT_FALSE(shareRuleCanWrite(1));
    EXPECT_TRUE(shareRuleCanWrite(2));
    EXPECT_TRUE(shareRuleCanWrite(3));
    EXPECT_FALSE(shareRuleCanWrite(7));

    const AbProfile p = AbProfile::fromJson(QJsonObject{{QStringLiteral("name"), QStringLiteral("Team")}});
    EXPECT_EQ(p.rule, 0);
    EXPECT_TRUE(p.guid.isEmpty());
    // An absent field falls back to a default, but one that is present with the wrong type is
    // refused.
    EXPECT_THROW(AbProfile::fromJson(QJsonObject{{QStringLiteral("note"), 5}}), std::runtime_error);
}

TEST(AbDecoders, PeersKeepOnlyTheBooksTags)
{
    DummyAb book{AbEnv{}};
    book.setTags({QStringLiteral("a")}, {});
    struct Row {
        QJsonObject peer;
        std::optional<QJsonArray> tags; // none: the key goes
    };
    const Row rows[] = {
        {{{QStringLiteral("tags"), QJsonArray{QStringLiteral("a"), QStringLiteral("x")}}}, QJsonArray{QStringLiteral("a")}},
        {{{QStringLiteral("tags"), QStringLiteral("a")}}, std::nullopt},
        {{}, std::nullopt},
    };
    // Each row is copied because the call edits the peer in place. With the book holding only "a",
    // the tags [a, x] shrink to [a]; tags given as a plain text lose the key altogether, even
    // though that text names a tag of the book.
    for (Row row : rows) {
        book.removeNonExistentTags(row.peer);
        if (row.tags) {
            EXPECT_EQ(row.peer.value(QStringLiteral("tags")).toArray(), *row.tags);
        } else {
            EXPECT_FALSE(row.peer.contains(QStringLiteral("tags")));
        }
    }
}

} // namespace
} // namespace app
