// The frame view's rules as tables: the scroll-bar layout, the pointer over
// the frame, the smoothing filter, where the peer's cursor is drawn and the
// quality box's rows.

#include "pages/session/remote_page_cursor_paint.h"
#include "pages/session/remote_page_frame_view.h"
#include "pages/session/remote_page_quality_monitor.h"

#include "models/session/session_notifiers.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include <cmath>
#include <limits>
#include <ostream>

namespace app {

// GoogleTest finds these printers by argument-dependent lookup, which passes over unnamed
// namespaces. That is why the three of them stand outside the one below; moved inside, failures
// would print without these readable forms.
void PrintTo(const CrossScrollLayout& l, std::ostream* os)
{
    *os << "{gap " << l.gapX << "," << l.gapY << " h " << l.horizontal << " v " << l.vertical << " depth "
        << l.horizontalDepth << "}";
}

// The scale follows the position after an "x", so a cursor at (202, 88) in its own size prints as
// {202, 88 x1}.
void PrintTo(const CursorPlacement& p, std::ostream* os)
{
    *os << "{" << p.x << ", " << p.y << " x" << p.scale << "}";
}

// The colour is printed as a suffix, so two rows that differ only in being green can be told apart
// in a failure.
void PrintTo(const QualityRow& r, std::ostream* os)
{
    *os << r.label.toStdString() << ": " << r.value.toStdString() << (r.green ? " (green)" : "");
}

namespace {

// The gap is half the spare room, rounded down: (1000 - 801) / 2 = 99.5 becomes 99, and (600 -
// 500) / 2 stays 50. Each axis is judged alone, and an axis that scrolls has no gap.
TEST(CrossScrollLayoutTest, SmallerContentIsCentredOnWholePixelsLargerContentScrolls)
{
    // Every ordered comparison with NaN is false, and arithmetic on it stays NaN. The expected gap
    // of 0 therefore shows that such a size must not leak into the layout.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        QSizeF layout;
        QSizeF content;
        CrossScrollLayout expected;
    } cases[] = {
        {"gap 99 not 99.5", {1000, 600}, {801, 600}, {99, 0, false, false, 0}},
        {"taller content scrolls", {1000, 600}, {801, 900}, {99, 0, false, true, 0}},
        {"wider content scrolls at depth 0", {1000, 600}, {1200, 500}, {0, 50, true, false, 0}},
        {"both: the horizontal bar answers depth 1", {1000, 600}, {1200, 900}, {0, 0, true, true, 1}},
        {"a size that is not a number fits", {nan, 600}, {801, 600}, {0, 0, false, false, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crossScrollLayout(c.layout, c.content), c.expected) << c.name;
    }
}

// The rows fix an order of precedence. Being off the frame wins even with every other flag set, an
// embedded cursor hides the pointer even without the keyboard, and a missing keyboard gives
// forbidden even when the peer has moved.
TEST(FrameCursorTest, ThePointerOverTheFrame)
{
    using F = FrameCursor;
    const struct {
        bool over, embedded, keyboard, moved;
        FrameCursor expected;
    } cases[] = {
        {false, true, true, true, F::surrounding}, {true, true, true, false, F::hidden},
        {true, false, true, true, F::hidden},      {true, false, true, false, F::peer},
        {true, false, false, true, F::forbidden},  {true, true, false, false, F::hidden},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frameCursor(c.over, c.embedded, c.keyboard, c.moved), c.expected)
            << c.over << c.embedded << c.keyboard << c.moved;
    }
}

// A scale within 0.0005 of one still counts as one, so rounding in a computed scale does not blur
// a frame shown pixel for pixel. The exact edge of that band is not pinned here.
TEST(FrameFilterTest, SmoothOnlyAwayFromScaleOne)
{
    const struct {
        double scale;
        bool smooth;
    } cases[] = {{1.0, false}, {1.0005, false}, {0.9995, false}, {1.5, true}, {0.5, true}, {12, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(smoothFrameFilter(c.scale), c.smooth) << c.scale;
    }
}

// The cursor at (100, 50) with hotspot (4, 6) on a display at origin (10, 20),
// the canvas at (30, 40) and scale 2.
CursorPaintInput cursorAt()
{
    // Position less hotspot less display origin is the number behind the expectations below: 100 -
    // 4 - 10 = 86 across and 50 - 6 - 20 = 24 down.
    CursorPaintInput in;
    in.pos = {100, 50};
    in.hotspot = {4, 6};
    in.displayOrigin = {10, 20};
    in.hasImage = true;
    in.canvasX = 30;
    in.canvasY = 40;
    in.scale = 2;
    return in;
}

TEST(CursorPaintTest, TheCursorGrowsWithTheFrameOnlyWhenZoomedOrAtTheOriginalSize)
{
    CursorPaintInput own = cursorAt();
    // At its own size the cursor is placed in final pixels: 86 * 2 + 30 = 202 and 24 * 2 + 40 =
    // 88, drawn at scale 1.
    EXPECT_EQ(cursorPaintPlacement(own), (CursorPlacement{(86 * 2) + 30, (24 * 2) + 40, 1})) << "own size";

    CursorPaintInput zoom = cursorAt();
    zoom.zoomCursor = true;
    // When the cursor grows, the scale is applied to the position too, so the canvas offset is
    // divided by it first: 86 + 30 / 2 = 101 and 24 + 40 / 2 = 44. Times 2 that is again (202,
    // 88), the same spot as at its own size.
    EXPECT_EQ(cursorPaintPlacement(zoom), (CursorPlacement{86 + 15, 24 + 20, 2}));

    CursorPaintInput original = cursorAt();
    original.viewOriginal = true;
    EXPECT_EQ(cursorPaintPlacement(original), (CursorPlacement{86 + 15, 24 + 20, 2}));

    CursorPaintInput noImage = cursorAt();
    noImage.hasImage = false;
    // Without an image the hotspot (4, 6) is ignored and half of 32 is used: 100 - 16 - 10 = 74
    // and 50 - 16 - 20 = 14.
    noImage.defaultImageSize = {32, 32};
    EXPECT_EQ(cursorPaintPlacement(noImage), (CursorPlacement{(74 * 2) + 30, (14 * 2) + 40, 1}))
        << "the built-in cursor's middle is its hotspot";
}

TEST(CursorPaintTest, TheScrolledOriginalViewFollowsTheScrollBarsAndNeedsTheDisplaysRectangle)
{
    CursorPaintInput in = cursorAt();
    in.viewOriginal = true;
    in.scrollBar = true;
    // This value must not show in the result. Taken as the canvas position it would give 86 - 0.5
    // = 85.5, while the scroll bar gives 86 - 960 = -874.
    in.canvasX = -1;
    in.canvasY = 40;
    in.scrollX = 0.5;
    {
        // The block confines the log to the one call made without a rectangle, which has to return
        // no placement and say why.
        test::UiLog log;
        EXPECT_EQ(cursorPaintPlacement(in), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("unreachable! The displays rect is null.")));
    }
    in.displaysRect = DisplayRect{0, 0, 1920, 1080};
    // cx = -(1920 * 2) * 0.5; cy stays 40.
    EXPECT_EQ(cursorPaintPlacement(in), (CursorPlacement{86 - 960, 24 + 20, 2}));
}

// A text that fits keeps the full size; a longer one shrinks until it
// fits, never below 12; past that it is cut.
TEST(QualityMonitorTest, TextsShrinkToFitTheirRoomDownTo12)
{
    QFont font;
    // Widths depend on the fonts installed, so the rooms in the table are measured here and not
    // written as numbers. The rows for 13 and 12 rely on the text really being narrower at each
    // smaller size.
    const auto width = [&font](const QString& text, int size) {
        QFont f = font;
        f.setPixelSize(size);
        return QFontMetrics(f).horizontalAdvance(text);
    };
    const QString codec = QStringLiteral("H265 (hardware decoding)");
    const struct {
        const char* name;
        int room;
        int size;
    } rows[] = {
        {"room to spare", width(codec, 14) + 20, 14},
        {"just enough at 14", width(codec, 14), 14},
        {"room for 13 only", width(codec, 13), 13},
        {"room for 12 only", width(codec, 12), 12},
        {"too little even for 12", width(codec, 12) / 2, 12},
    };
    for (const auto& row : rows) {
        // A text exactly as wide as its room still fits, which the row at exactly the width for 14
        // shows. Half the width for 12 still answers 12, since the floor holds whatever the room.
        EXPECT_EQ(fittedQualityTextSize(codec, row.room, font), row.size) << row.name;
    }
}

TEST(QualityMonitorTest, RowsShowDashesUnitsAndAStaleDelayAsZero)
{
    // Values are given in the order of the struct's fields: speed, frame rate, delay, bitrate,
    // codec, chroma. The units "ms" and "kb" are added by the rows, whereas the speed arrives with
    // its own.
    QualityMonitorData full{QStringLiteral("100kB/s"), QStringLiteral("30"), QStringLiteral("35"),
                            QStringLiteral("2000"), QStringLiteral("VP9"), QStringLiteral("4:2:0")};
    EXPECT_EQ(qualityMonitorRows(full), (QList<QualityRow>{
                                            {QStringLiteral("Speed"), QStringLiteral("100kB/s"), false},
                                            {QStringLiteral("FPS"), QStringLiteral("30"), false},
                                            {QStringLiteral("Delay"), QStringLiteral("35ms"), true},
                                            {QStringLiteral("Target Bitrate"), QStringLiteral("2000kb"), false},
                                            {QStringLiteral("Codec"), QStringLiteral("VP9"), false},
                                            {QStringLiteral("Chroma"), QStringLiteral("4:2:0"), false},
                                        }));
    // A delay counts only while frames arrive. A frame rate that is absent or holds nothing but
    // zeros and blanks turns 35 into "0ms", while an absent delay keeps its dash as "-ms".
    const struct {
        const char* name;
        std::optional<QString> fps;
        std::optional<QString> delay;
        QString delayRow;
    } delays[] = {
        {"only zeros and blanks", QStringLiteral("0 00 "), QStringLiteral("35"), QStringLiteral("0ms")},
        {"no frame rate", std::nullopt, QStringLiteral("35"), QStringLiteral("0ms")},
        {"a real frame rate", QStringLiteral("{\"0\": 30}"), QStringLiteral("35"), QStringLiteral("35ms")},
        {"no delay", QStringLiteral("30"), std::nullopt, QStringLiteral("-ms")},
    };
    for (const auto& d : delays) {
        // Everything but the frame rate and the delay stays unset, which is what makes the speed
        // and bitrate rows show dashes.
        QualityMonitorData data;
        data.fps = d.fps;
        data.delay = d.delay;
        const QList<QualityRow> rows = qualityMonitorRows(data);
        // Rows are read by position, so these indexes lean on the order fixed by the full list
        // above: 0 is speed, 2 is delay, 3 is target bitrate.
        EXPECT_EQ(rows[2].value, d.delayRow) << d.name;
        EXPECT_EQ(rows[3].value, QStringLiteral("-kb")) << d.name;
        EXPECT_EQ(rows[0].value, QStringLiteral("-")) << d.name;
    }
}

} // namespace
} // namespace app
