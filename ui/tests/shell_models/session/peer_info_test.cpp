// The peer's displays as the session reads them, and the hand-over text a
// session carries to another window.

#include "models/session/peer_info.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace app {
namespace {

// Text that is not a JSON object gives an empty map and no error, so a typo in a row would show up
// as a display made of defaults.
QVariantMap map(const char* json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

TEST(DisplayParsing, MissingValuesTakeTheirDefaultsAndScaleNeverDropsBelowOne)
{
    // Scale and original width have their own columns because comparing two Displays does not
    // cover them: the row with scale 150 equals a Display built without any scale.
    struct Row {
        const char* name;
        const char* json;
        Display expected;
        double scale;
        int originalWidth;
    };
    // Scale arrives in percent, so 150 becomes 1.5, while 80 would be 0.8 and is raised to 1. A
    // missing size becomes 1080 by 720, a missing original width becomes -1, and only the number 1
    // marks the cursor as embedded.
    const Row rows[] = {
        {"no scale", R"({"x":0,"y":0,"width":800,"height":600})", {0, 0, 800, 600}, 1, -1},
        {"scale 150", R"({"x":10,"y":20,"width":800,"height":600,"scale":150})", {10, 20, 800, 600}, 1.5, -1},
        {"scale 80", R"({"x":0,"y":0,"width":800,"height":600,"scale":80})", {0, 0, 800, 600}, 1, -1},
        {"no width", R"({"x":0,"y":0})", {0, 0, 1080, 720}, 1, -1},
        {"cursor embedded", R"({"width":1,"height":1,"cursor_embedded":1,"original_width":5})",
         {0, 0, 1, 1, true}, 1, 5},
        {"cursor_embedded other than 1", R"({"width":1,"height":1,"cursor_embedded":2})", {0, 0, 1, 1, false}, 1, -1},
    };
    for (const Row& row : rows) {
        const Display d = evtToDisplay(map(row.json));
        EXPECT_EQ(d, row.expected) << row.name;
        EXPECT_DOUBLE_EQ(d.scale, row.scale) << row.name;
        EXPECT_EQ(d.originalWidth, row.originalWidth) << row.name;
    }
    // The text must be an array of objects. An object, or an array holding a number, throws, while
    // an empty array is a valid list of no displays.
    EXPECT_THROW(parseDisplays(QStringLiteral("not json")), std::runtime_error);
    EXPECT_THROW(parseDisplays(QStringLiteral("{}")), std::runtime_error);
    EXPECT_THROW(parseDisplays(QStringLiteral("[1]")), std::runtime_error);
    EXPECT_EQ(parseDisplays(QStringLiteral("[]")).size(), 0);
}

TEST(DisplayParsing, ResolutionsKeepPositiveSizesLargestFirst)
{
    // The input is out of order on purpose. Width decides first and height breaks the tie, so
    // 1920x1200 comes before 1920x1080, and the entry with width 0 is dropped.
    const QList<Resolution> r = parseResolutions(QStringLiteral(
        R"([{"width":1920,"height":1080},{"width":2560,"height":1440},{"width":1920,"height":1200},{"width":0,"height":600}])"));
    EXPECT_EQ(r, (QList<Resolution>{{2560, 1440}, {1920, 1200}, {1920, 1080}}));
    // The list may also come wrapped in an object under "resolutions".
    EXPECT_EQ(parseResolutions(QStringLiteral(R"({"resolutions":[{"width":3,"height":4}]})")),
              (QList<Resolution>{{3, 4}}));
    EXPECT_EQ(r.first().toString(), QStringLiteral("Resolution(2560,1440)"));
    // An entry that is not an object fails the whole text, unlike a size of zero, which is just
    // left out.
    for (const char* bad : {"", "5", "[1]", R"({"resolutions":5})"}) {
        EXPECT_THROW(parseResolutions(QString::fromLatin1(bad)), std::runtime_error) << bad;
    }
}

TEST(DisplayParsing, ShownDisplaysAndTheirRectangles)
{
    PeerInfo pi;
    pi.displays = {Display{0, 0, 1920, 1080}, Display{1920, 0, 2560, 1440}};
    // Only the second display is scaled, so the two rectangles below differ in that display's
    // share alone.
    pi.displays[1].scale = 2;

    pi.currentDisplay = kAllDisplayValue;
    EXPECT_EQ(pi.getCurDisplays().size(), 2);
    EXPECT_EQ(pi.tryGetDisplay(), pi.displays[0]) << "all shown: the first";
    // Without scaling the right edge is 1920 + 2560 = 4480 and the height is the larger one, 1440.
    EXPECT_EQ(displaysRect(pi.getCurDisplays(), false), (DisplayRect{0, 0, 4480, 1440}));
    // With scaling the second display counts as 1280x720, but its left edge stays at 1920. That
    // gives 1920 + 1280 = 3200 across, and the first display's 1080 is now the larger height.
    EXPECT_EQ(displaysRect(pi.displays, true), (DisplayRect{0, 0, 3200, 1080}));
    EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay().has_value());

    pi.currentDisplay = 1;
    EXPECT_EQ(pi.getCurDisplays(), (QList<Display>{pi.displays[1]}));
    EXPECT_EQ(pi.getDisplayRect(1), QRect(1920, 0, 2560, 1440));
    EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(1), 2);
    EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(7), 1);

    // Two displays have the indexes 0 and 1, so 2 is the first one past the end. The list of shown
    // displays is then empty, yet tryGetDisplay still falls back to the first display.
    pi.currentDisplay = 2;
    EXPECT_TRUE(pi.getCurDisplays().isEmpty()) << "an index past the list shows nothing";
    EXPECT_FALSE(displaysRect(pi.getCurDisplays(), false).has_value());
    EXPECT_EQ(pi.tryGetDisplay(), pi.displays[0]);

    EXPECT_FALSE(PeerInfo().tryGetDisplay().has_value());
}

TEST(DisplayParsing, OriginalResolutionCountsTheScaleAboveOneOnly)
{
    // 3000x1500 at scale 2 is 1500x750, the original size. At scale 1 the same numbers are twice
    // too large, until width and height themselves are set to the original.
    Display d{0, 0, 3000, 1500};
    d.originalWidth = 1500;
    d.originalHeight = 750;
    d.scale = 2;
    EXPECT_TRUE(d.isOriginalResolution());
    d.scale = 1;
    EXPECT_FALSE(d.isOriginalResolution());
    d.width = 1500;
    d.height = 750;
    EXPECT_TRUE(d.isOriginalResolution());
}

TEST(CachedPeerDataTest, AFreshStateHasItsFixedText)
{
    // Comparing the text pins the order of the keys as well as every default value.
    EXPECT_EQ(CachedPeerData().toString(),
              QStringLiteral(R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},)"
                             R"("permissions":{},"secure":false,"direct":false,"streamType":""})"));
}

TEST(CachedPeerDataTest, RoundTripKeepsEveryFieldAndTheKeyOrder)
{
    // Secure is set and direct is left false, so a parser that mixed up the two flags would be
    // caught below.
    CachedPeerData data;
    data.peerInfo = CachedPeerData::Json::parse(R"({"version":"1.3.0","displays":"[]","username":"u"})");
    data.addCursorData(CachedPeerData::Json::parse(R"({"id":"1","width":"16"})"));
    data.addCursorData(CachedPeerData::Json::parse(R"({"id":"2","width":"8"})"));
    data.lastCursorId = CachedPeerData::Json::parse(R"({"id":"2"})");
    data.permissions = {{QStringLiteral("keyboard"), false}, {QStringLiteral("clipboard"), true}};
    data.secure = true;
    data.streamType = QStringLiteral("Relay");

    const QString text = data.toString();
    const auto back = CachedPeerData::fromString(text);
    ASSERT_TRUE(back.has_value());
    // Writing the parsed state out again and comparing the text also covers the fields that are
    // not checked one by one, such as the cursor list.
    EXPECT_EQ(back->toString(), text);
    EXPECT_EQ(back->permissions, data.permissions);
    EXPECT_TRUE(back->secure);
    EXPECT_FALSE(back->direct);
    // In alphabetical order "displays" would come first, so this fails if the parser sorts the
    // keys.
    EXPECT_EQ(back->peerInfo.begin().key(), "version") << "the peer's own key order stays";
}

TEST(CachedPeerDataTest, OnlyTheLatestPictureOfEachCursorIsKept)
{
    CachedPeerData data;
    // The ids alternate between "0" and "1" while n counts up, so the last picture of "0" has n =
    // 48 and that of "1" has n = 49. The 48 older ones must be gone.
    for (int i = 0; i < 50; ++i) {
        data.addCursorData({{"id", std::to_string(i % 2)}, {"n", i}});
    }
    ASSERT_EQ(data.cursorDataList.size(), 2u);
    EXPECT_EQ(data.cursorDataList[0]["id"], "0");
    EXPECT_EQ(data.cursorDataList[0]["n"], 48);
    EXPECT_EQ(data.cursorDataList[1]["n"], 49);
}

TEST(CachedPeerDataTest, AnyMissingKeyOrWrongTypeFailsTheWholeParse)
{
    // A text that parses, checked first so that the failures below cannot come from the common
    // shape of the samples.
    const char* good = R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},)"
                       R"("permissions":{"keyboard":true},"secure":false,"direct":false,"streamType":""})";
    ASSERT_TRUE(CachedPeerData::fromString(QString::fromLatin1(good)).has_value());
    // In order: no JSON at all, a missing updatePrivacyMode, a permission given as text, a number
    // among the cursors, secure given as text, and peerInfo as an array.
    const char* bad[] = {
        "not json",
        R"({"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
        R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{"keyboard":"true"},"secure":false,"direct":false,"streamType":""})",
        R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[1],"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
        R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":"no","direct":false,"streamType":""})",
        R"({"updatePrivacyMode":{},"peerInfo":[],"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
    };
    for (const char* text : bad) {
        // Failure is reported as an empty optional, not as an exception like in parseDisplays.
        EXPECT_FALSE(CachedPeerData::fromString(QString::fromLatin1(text)).has_value()) << text;
    }
}

} // namespace
} // namespace app
