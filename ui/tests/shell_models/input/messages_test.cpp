// The texts the input sends, and the coordinates remote windows exchange.

#include "models/input/input_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

// Pins the exact text of input messages and window coordinates by comparing whole strings, so key
// order, quoting and spaces all count. The message builders are checked from one table. For
// RemoteWindowCoords, sample() supplies the values: one test fixes the text they are written as,
// one reads it back, and one spoils that text in single spots and expects the reader to throw.
TEST(InputMessages, EachFormHasItsKeysInOrderAndModifiersLast)
{
    const Modifiers none;
    const Modifiers all{true, true, true, true};
    struct Row {
        const char* name;
        QString text;
        const char* expected;
    };
    // The forms differ on purpose of the comparison: M1 puts buttons before type and keeps both
    // when empty, M2 puts type first; M5 and M6 have a space after each colon and comma; M7 and M8
    // carry bare numbers where the others quote theirs. A modifier that is false leaves no key: in
    // M2 only the third flag is set, and only alt appears.
    const Row rows[] = {
        {"M1 move", mouseMessage(QString(), QString(), QStringLiteral("-3"), QStringLiteral("7"), none),
         R"({"buttons":"","type":"","x":"-3","y":"7"})"},
        {"M1 with every modifier", mouseMessage(QStringLiteral("left"), QStringLiteral("down"), QStringLiteral("0"),
                                                QStringLiteral("0"), all),
         R"({"buttons":"left","type":"down","x":"0","y":"0","ctrl":"true","shift":"true","alt":"true","command":"true"})"},
        {"M2", buttonMessage(QStringLiteral("up"), MouseButtons::back, Modifiers{false, false, true, false}),
         R"({"type":"up","buttons":"back","alt":"true"})"},
        {"M3", moveMessage(-1, 20, none), R"({"x":"-1","y":"20"})"},
        {"M4", touchScrollMessage(QStringLiteral("42"), -1, none), R"({"id":"42","type":"wheel","y":"-1"})"},
        {"M5", wheelMessage(0, -1), R"({"type": "wheel", "x": "0", "y": "-1"})"},
        {"M6", trackpadMessage(-12, 3), R"({"type": "trackpad", "x": "-12", "y": "3"})"},
        {"M7", scaleMessage(-50), R"({"k":"touch","v":{"t":"scale","v":-50}})"},
        {"M8", panMessage(QStringLiteral("pan_update"), 3, -2, Modifiers{true, false, false, false}),
         R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"ctrl":"true"})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.text.toStdString(), row.expected) << row.name;
    }
}

RemoteWindowCoords sample()
{
    RemoteWindowCoords r;
    r.windowRect = QRectF(100, 50, 800, 600);
    // Values such as -20.5 and 0.5 are exact in binary, so the tests can compare with plain
    // equality.
    r.canvas.x = 10;
    r.canvas.y = -20.5;
    r.canvas.scale = 0.5;
    r.canvas.scrollStyle = ScrollStyle::scrollbar;
    r.canvas.size = QSizeF(798, 571);
    r.cursor.offset = QPointF(3, 4);
    r.remoteRect = QRectF(0, 0, 1920, 1080);
    // Not zero, so that 0, 0 after reading back shows the offset was left out of the text.
    r.relativeOffset = QPointF(9, 9);
    return r;
}

// Whole numbers need their .0 because fromJson throws on "l":100; without it the writer's text
// could not be read back.
TEST(RemoteWindowCoords, WritesEveryNumberWithAFractionInItsKeyOrder)
{
    EXPECT_EQ(sample().toJson().toStdString(),
              R"({"canvas":{"x":10.0,"y":-20.5,"scale":0.5,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"scrollbar",)"
              R"("size":{"w":798.0,"h":571.0}},"cursor":{"offset_x":3.0,"offset_y":4.0},)"
              R"("windowRect":{"l":100.0,"t":50.0,"w":800.0,"h":600.0},"remoteRect":{"l":0.0,"t":0.0,"w":1920.0,"h":1080.0}})");
}

TEST(RemoteWindowCoords, ReadsBackWhatItWroteWithoutTheRelativeOffset)
{
    const RemoteWindowCoords read = RemoteWindowCoords::fromJson(sample().toJson());
    EXPECT_EQ(read.windowRect, sample().windowRect);
    EXPECT_EQ(read.remoteRect, sample().remoteRect);
    EXPECT_EQ(read.canvas.scale, 0.5);
    EXPECT_EQ(read.canvas.y, -20.5);
    EXPECT_EQ(read.canvas.scrollStyle, ScrollStyle::scrollbar);
    EXPECT_EQ(read.canvas.size, QSizeF(798, 571));
    EXPECT_EQ(read.cursor.offset, QPointF(3, 4));
    EXPECT_EQ(read.relativeOffset, QPointF(0, 0));
}

TEST(RemoteWindowCoords, IntegersMissingKeysAndNonObjectsDoNotRead)
{
    const QString good = sample().toJson();
    struct Row {
        const char* name;
        QString text;
    };
    // Each copy changes one value of the good text. If a replace matched nothing, the text would
    // still read and its row would fail, so a changed output format shows up here too.
    QString integer = good;
    integer.replace(QStringLiteral(R"("l":100.0)"), QStringLiteral(R"("l":100)"));
    QString missing = good;
    missing.replace(QStringLiteral(R"("offset_y":4.0)"), QStringLiteral(R"("other":4.0)"));
    QString text = good;
    text.replace(QStringLiteral(R"("scale":0.5)"), QStringLiteral(R"("scale":"0.5")"));
    for (const Row& row : {Row{"an integer", integer}, Row{"a missing key", missing}, Row{"a text number", text},
                           Row{"no object", QStringLiteral("[1.0]")}, Row{"no JSON", QStringLiteral("{")}}) {
        EXPECT_THROW(RemoteWindowCoords::fromJson(row.text), std::runtime_error) << row.name;
    }
    // Absent canvas values take their defaults; any style but scrollauto is scrollbar.
    const RemoteWindowCoords bare = RemoteWindowCoords::fromJson(QStringLiteral(
        R"({"canvas":{},"cursor":{"offset_x":1.0,"offset_y":2.0},"windowRect":{"l":0.0,"t":0.0,"w":1.0,"h":1.0},)"
        R"("remoteRect":{"l":0.0,"t":0.0,"w":1.0,"h":1.0}})"));
    // An empty canvas reads, while a cursor without offset_y throws above.
    EXPECT_EQ(bare.canvas.scale, 1);
    EXPECT_EQ(bare.canvas.scrollStyle, ScrollStyle::scrollauto);
}

} // namespace
} // namespace app
