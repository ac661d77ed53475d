// The display menus' arithmetic: the miniature map of the peer's displays,
// fitting the window to the remote display, and which resolution a choice
// asks for.

#include "widgets/toolbar/display_geometry.h"

#include <gtest/gtest.h>

namespace app::toolbar {
namespace {

// Checks pure functions against literal inputs and results worked out by hand, largely as tables
// whose row name is printed when a row fails. Rectangles go through one helper that compares
// position and size within 0.01, because scaling gives fractions such as 42.67. Facts about the
// screen, the window and the canvas are passed in as plain values, so no window or peer is needed.
// The tests share no state and can run in any order.
void expectNear(const QRectF& actual, const QRectF& expected, const char* name)
{
    EXPECT_NEAR(actual.x(), expected.x(), 0.01) << name;
    EXPECT_NEAR(actual.y(), expected.y(), 0.01) << name;
    EXPECT_NEAR(actual.width(), expected.width(), 0.01) << name;
    EXPECT_NEAR(actual.height(), expected.height(), 0.01) << name;
}

TEST(MonitorMapTest, BoxesFollowTheDisplaysScaledIntoA32HighMap)
{
    // The scale comes from the height: 32 less a margin of 4 above and below leaves 24 for 1080,
    // so a width of 1920 becomes 42.67. The map is 3840 * 24 / 1080 + 8 = 93.33 wide, and the
    // second box starts at 4 + 42.67 = 46.67.
    const auto twoSideBySide = monitorMap({{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}}, QRectF(0, 0, 3840, 1080));
    ASSERT_TRUE(twoSideBySide);
    EXPECT_NEAR(twoSideBySide->size.width(), 93.33, 0.01);
    EXPECT_NEAR(twoSideBySide->size.height(), 32, 0.01);
    ASSERT_EQ(twoSideBySide->boxes.size(), 2);
    expectNear(twoSideBySide->boxes[0], {4, 4, 42.67, 24}, "first");
    expectNear(twoSideBySide->boxes[1], {46.67, 4, 42.67, 24}, "second");

    // A display at 200 % is drawn at its logical size; its place is not divided.
    const auto scaled =
        monitorMap({{0, 0, 1920, 1080, 1}, {1920, 0, 3840, 2160, 2}}, QRectF(0, 0, 3840, 1080));
    ASSERT_TRUE(scaled);
    // 3840 / 2 is 1920, which gives the same 42.67 by 24 box as before, while the x of 1920 goes
    // into the scale as it is and lands on 46.67 again.
    expectNear(scaled->boxes[1], {46.67, 4, 42.67, 24}, "scaled");
}

TEST(MonitorMapTest, NothingIsDrawnWithoutAnAreaToScale)
{
    // The display itself is valid, so the empty results below are due to the area alone. A height
    // of zero would leave the scale without a finite value.
    const QList<DisplayBox> one{{0, 0, 1920, 1080, 1}};
    EXPECT_FALSE(monitorMap(one, std::nullopt));
    EXPECT_FALSE(monitorMap(one, QRectF(0, 0, 1920, 0)));
    EXPECT_FALSE(monitorMap(one, QRectF(0, 0, 0, 1080)));
    EXPECT_FALSE(monitorMap(one, QRectF(0, 0, -5, 1080)));
}

TEST(AdjustWindowTest, OfferedOnlyForOneOriginalSizeTabThatFitsTheScreen)
{
    const ScreenRecord screen{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1};
    const CanvasEdges edges{1, 30, 1, 1};
    // The edges are added to the display's size before comparing. 1918 + 1 + 1 equals the screen's
    // 1920 and is refused, so the fit must be strict. 1030 + 30 + 1 = 1061 exceeds the visible
    // 1055, while in full screen 1040 + 31 = 1071 is measured against 1080 and passes.
    const struct {
        const char* name;
        AdjustFacts facts;
        bool offered;
    } rows[] = {
        {"fits", {QStringLiteral("original"), 1, screen, false, edges, {1280, 720}}, true},
        {"adaptive view", {QStringLiteral("adaptive"), 1, screen, false, edges, {1280, 720}}, false},
        {"two remote tabs", {QStringLiteral("original"), 2, screen, false, edges, {1280, 720}}, false},
        {"no screen record", {QStringLiteral("original"), 1, std::nullopt, false, edges, {1280, 720}}, false},
        {"exactly as wide as the screen", {QStringLiteral("original"), 1, screen, false, edges, {1918, 720}}, false},
        {"taller than the visible frame", {QStringLiteral("original"), 1, screen, false, edges, {1280, 1030}}, false},
        {"in full screen the whole frame counts", {QStringLiteral("original"), 1, screen, true, edges, {1280, 1040}},
         true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(canAdjustWindow(r.facts), r.offered) << r.name;
    }
}

TEST(AdjustWindowTest, TheNewFrameFitsTheDisplayCentredOnTheOldOneAndWithinTheScreen)
{
    const ScreenRecord screen{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1};
    const ScreenRecord hiDpi{QRectF(0, 0, 3840, 2160), QRectF(0, 50, 3840, 2110), 2};
    const CanvasEdges edges{0, 30, 0, 0};
    // The first row keeps what the old window had around its content, 800 - 780 = 20 and 600 - 560
    // = 40, and adds the top edge of 30: 1024 + 20 = 1044 by 768 + 30 + 40 = 838. Centred on (800,
    // 500) this starts at (278, 81). The last row computes in logical pixels and doubles the
    // result: (1024 * 0.5 + 20) * 2 = 1064.
    const struct {
        const char* name;
        AdjustInput in;
        QRectF expected;
    } rows[] = {
        {"centred on the old frame", {screen, false, {400, 200, 800, 600}, {780, 560}, edges, {1024, 768}, 1},
         {278, 81, 1044, 838}},
        {"pushed inside the visible frame", {screen, false, {0, 0, 800, 600}, {780, 560}, edges, {1024, 768}, 1},
         {0, 25, 1044, 838}},
        {"larger than the screen: right and bottom edges win",
         {screen, false, {0, 0, 800, 600}, {780, 560}, edges, {2560, 1440}, 1},
         {1920 - 2580, 1080 - 1510, 2580, 1510}},
        {"device pixels and the canvas scale", {hiDpi, false, {0, 0, 1600, 1200}, {780, 560}, edges, {1024, 768}, 0.5},
         {268, 146, 1064, 908}},
    };
    for (const auto& r : rows) {
        expectNear(adjustedWindowFrame(r.in), r.expected, r.name);
    }
}

TEST(AdjustWindowTest, TheScreenRecordIsReadFromTheMainWindowsAnswer)
{
    // The answer gives edges rather than sizes, so a top of 25 and a bottom of 1080 must become a
    // height of 1055.
    const auto record = parseScreenRecord(QStringLiteral(
        R"({"frame":{"l":0,"t":0,"r":1920,"b":1080},"visibleFrame":{"l":0,"t":25,"r":1920,"b":1080},"scaleFactor":1.5})"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->frame, QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(record->visibleFrame, QRectF(0, 25, 1920, 1055));
    EXPECT_DOUBLE_EQ(record->scaleFactor, 1.5);
    // A record is taken whole or not at all: a missing visible frame, or one missing side within
    // it, rejects the answer instead of leaving a zero in the geometry.
    for (const char* bad : {"", "[]", "not json", R"({"frame":{"l":0,"t":0,"r":1,"b":1}})",
                            R"({"frame":{"l":0,"t":0,"r":1,"b":1},"visibleFrame":{"l":0,"t":0,"r":1},"scaleFactor":1})"}) {
        EXPECT_FALSE(parseScreenRecord(QString::fromUtf8(bad))) << bad;
    }
}

TEST(ResolutionChoiceTest, OnlyAReadableNewSizeWithoutAZeroSideIsRequested)
{
    const QSize scaled(1280, 720);
    // The width and height fields count only when the value is "custom". A request equal to the
    // current 1280x720 yields nothing, yet a difference in one side is enough. Zero is judged by
    // number, not by text, so "0000" is refused like "0".
    const struct {
        const char* name;
        const char* value;
        const char* width;
        const char* height;
        std::optional<QSize> requested;
    } rows[] = {
        {"an offered size", "1920x1080", "", "", QSize(1920, 1080)},
        {"the size shown now", "1280x720", "", "", std::nullopt},
        {"only the height differs", "1280x1024", "", "", QSize(1280, 1024)},
        {"custom", "custom", "1600", "900", QSize(1600, 900)},
        {"custom with an empty field", "custom", "", "900", std::nullopt},
        {"custom with a zero side", "custom", "0", "900", std::nullopt},
        {"custom of zeros", "custom", "0000", "0", std::nullopt},
        {"three parts", "1x2x3", "", "", std::nullopt},
        {"not numbers", "axb", "", "", std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(requestedResolution(QString::fromUtf8(r.value), QString::fromUtf8(r.width),
                                      QString::fromUtf8(r.height), scaled),
                  r.requested)
            << r.name;
    }
}

} // namespace
} // namespace app::toolbar
