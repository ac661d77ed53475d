// The canvas's scale and offsets by view style, panning with the mouse, the
// remote cursor's pictures (and what a peer may make us keep), and the
// custom cursors made from them.

#include "models/session/cursor_model.h"
#include "models/session/custom_cursor.h"
#include "tests/shell_models/input/input_fixture.h"
#include "models/session/image.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"

#include <QJsonArray>

namespace app::input_test {
namespace {

TEST(ViewStyle, ScaleByStyleAndSizes)
{
    struct Row {
        const char* style;
        double width;
        double height;
        int displayWidth;
        int displayHeight;
        double scale;
    };
    // Adaptive takes the smaller of the two ratios: for 1000x1000 these are 1000/1920 and
    // 1000/1080, so the width decides. It may enlarge, as the 2.0 shows. A zero size on either
    // side gives 1 instead of a zero scale or a division by zero, and so does any style here other
    // than adaptive.
    const Row rows[] = {{"adaptive", 960, 540, 1920, 1080, 0.5},  {"adaptive", 1000, 1000, 1920, 1080, 1000.0 / 1920},
                        {"adaptive", 3840, 2160, 1920, 1080, 2.0}, {"adaptive", 0, 540, 1920, 1080, 1},
                        {"adaptive", 960, 540, 0, 1080, 1},       {"original", 960, 540, 1920, 1080, 1},
                        {"", 960, 540, 1920, 1080, 1}};
    for (const Row& row : rows) {
        const ViewStyle v{QLatin1String(row.style), row.width, row.height, row.displayWidth, row.displayHeight};
        EXPECT_DOUBLE_EQ(v.scale(), row.scale) << row.style << " " << row.width << "x" << row.height;
    }
    // Sizes are compared coarsely, so tiny layout differences do not count as a new style. To two
    // decimals 10.001 and 10.004 are both 10.00, while 10.006 is 10.01.
    EXPECT_EQ((ViewStyle{QStringLiteral("a"), 10.001, 5, 1, 1}), (ViewStyle{QStringLiteral("a"), 10.004, 5, 1, 1}));
    EXPECT_FALSE((ViewStyle{QStringLiteral("a"), 10.001, 5, 1, 1}) == (ViewStyle{QStringLiteral("a"), 10.006, 5, 1, 1}));
}

TEST_F(InputTest, OriginalIsOneRemotePixelPerPhysicalPixelAndARepeatNotifiesNobody)
{
    auto ffi = ready(QStringLiteral("Linux"), 1920, 1080);
    CanvasModel& canvas = ffi->canvasModel();
    // The edges take 2 from the width and 30 from the height, which leaves a view of 1000x1000.
    canvas.setWindowGeometry(QSizeF(1002, 1030), 2);
    ASSERT_TRUE(session_test::finished(canvas.updateViewStyle(false)));
    // A pixel ratio of 2 gives a scale of 1/2, so 1920x1080 is drawn as 960x540. Centred, that
    // leaves (1000 - 960) / 2 = 20 at the side and (1000 - 540) / 2 = 230 above.
    EXPECT_DOUBLE_EQ(canvas.scale(), 0.5);
    EXPECT_DOUBLE_EQ(canvas.x(), 20);
    EXPECT_DOUBLE_EQ(canvas.y(), 230);
    EXPECT_FALSE(canvas.imageOverflow().value());
    int changes = 0;
    // Connected after the first update, so only the repeated one can be counted.
    QObject::connect(&canvas, &ChangeNotifier::changed, [&] { ++changes; });
    forget();
    ASSERT_TRUE(session_test::finished(canvas.updateViewStyle()));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(messages().isEmpty()) << "no pointer re-sent";
}

TEST_F(InputTest, AnOverflowingPictureFollowsTheMouseInWholePixels)
{
    auto ffi = ready(QStringLiteral("Linux"), 1600, 300);
    CanvasModel& canvas = ffi->canvasModel();
    // Leaves a view of 800x300 for a picture of 1600x300: twice as wide and exactly as high.
    canvas.setWindowGeometry(QSizeF(802, 330), 1);
    ASSERT_TRUE(session_test::finished(canvas.updateViewStyle(false)));
    ASSERT_DOUBLE_EQ(canvas.x(), -400) << "centred";
    EXPECT_TRUE(canvas.imageOverflow().value());
    struct Row {
        double mouse;
        double x;
    };
    // The mouse at the middle keeps the picture centred, at the right edge it shows the right end
    // (800 - 1600 = -800), and at the left edge the left end.
    for (const Row& row : {Row{400, -400}, Row{800, -800}, Row{0, 0}}) {
        canvas.moveDesktopMouse(row.mouse, 10);
        EXPECT_DOUBLE_EQ(canvas.x(), row.x) << row.mouse;
        EXPECT_DOUBLE_EQ(canvas.y(), 0) << "a picture as high as the view never pans up and down";
    }
    // The last row left x at 0, and it has to stay there: a value that is no number would
    // otherwise spoil every later position.
    canvas.moveDesktopMouse(std::numeric_limits<double>::quiet_NaN(), 10);
    EXPECT_DOUBLE_EQ(canvas.x(), 0) << "a pan that is no number changes nothing";
    // The edges take more than this window has, so the view size is held at zero and does not go
    // negative.
    canvas.setWindowGeometry(QSizeF(1, 20), 1);
    // The new geometry is taken over before the mouse moves, so the pan meets a view of zero
    // width.
    canvas.updateSize();
    canvas.moveDesktopMouse(700, 10);
    EXPECT_DOUBLE_EQ(canvas.x(), 0) << "a view squeezed to nothing by the edges never pans";
    EXPECT_EQ(canvas.getSize(), QSizeF(0, 0));
}

// Makes a cursor event as a peer sends it: the numbers are strings and the colours are JSON text
// inside a string. The count of values is separate from width and height, so a test can send too
// few or too many.
QVariantMap cursorEvent(const char* id, int width, int height, int values, const char* hot = "0")
{
    QJsonArray colors;
    for (int i = 0; i < values; ++i) {
        // Every fourth value is the alpha and stays opaque. The others are larger than a byte on
        // purpose, so 300 has to arrive as 44.
        colors.append(i % 4 == 3 ? 255 : 300 + i); // 300 keeps its low 8 bits
    }
    return {{QStringLiteral("id"), QLatin1String(id)},
            {QStringLiteral("hotx"), QLatin1String(hot)},
            {QStringLiteral("hoty"), QLatin1String(hot)},
            {QStringLiteral("width"), QString::number(width)},
            {QStringLiteral("height"), QString::number(height)},
            {QStringLiteral("colors"), QString::fromUtf8(QJsonDocument(colors).toJson(QJsonDocument::Compact))}};
}

TEST_F(InputTest, ACursorIsTakenOnlyWithExactlyItsPixelsAndWithinTheBound)
{
    auto ffi = ready();
    CursorModel& cursor = ffi->cursorModel();
    struct Row {
        const char* name;
        int width;
        int height;
        int values;
        const char* hot;
        bool taken;
    };
    // 2x3 pixels need 24 values. The 1025 wide row has its exact 4100 values, so only the bound
    // can refuse it, and the empty row also has a matching count but no picture.
    const Row rows[] = {{"fits", 2, 3, 24, "1", true},          {"one value short", 2, 3, 23, "1", false},
                        {"one value over", 2, 3, 25, "1", false}, {"zero wide", 0, 3, 0, "1", false},
                        {"over the bound", 1025, 1, 4100, "1", false}, {"at the bound", 1024, 1, 4096, "1", true},
                        {"hotspot no number", 2, 3, 24, "nan", false}};
    for (const Row& row : rows) {
        // Removes the picture of the row before, which would otherwise pass for one taken now.
        cursor.clear();
        // The picture shown is the one of the current id, so the id is set before the data
        // arrives.
        cursor.setCurrentCursorId(QStringLiteral("9"));
        cursor.updateCursorData(cursorEvent("9", row.width, row.height, row.values, row.hot));
        EXPECT_EQ(cursor.image().has_value(), row.taken) << row.name;
        if (row.taken) {
            EXPECT_EQ(cursor.image()->size(), QSize(row.width, row.height)) << row.name;
            EXPECT_EQ(cursor.image()->pixelColor(0, 0), QColor(300 & 0xFF, 301 & 0xFF, 302 & 0xFF)) << row.name;
        }
    }
}

TEST_F(InputTest, ANewCursorShowsOnceDecodedAndAnOldIdSwitchesBackAtOnce)
{
    auto ffi = ready();
    CursorModel& cursor = ffi->cursorModel();
    // The two cursors differ in width, 2 and 3, so the width tells which one is shown.
    cursor.setCurrentCursorId(QStringLiteral("5"));
    cursor.updateCursorData(cursorEvent("5", 2, 2, 16));
    cursor.setCurrentCursorId(QStringLiteral("7"));
    cursor.updateCursorData(cursorEvent("7", 3, 3, 36));
    EXPECT_EQ(cursor.image()->width(), 3);
    cursor.setCurrentCursorId(QStringLiteral("5"));
    // The event is empty; the id set on the line before is what gets looked up among the kept
    // pictures.
    cursor.updateCursorId({});
    EXPECT_EQ(cursor.image()->width(), 2);
    // Created just before the failing lookup whose warning it has to catch.
    session_test::UiLog printed;
    cursor.setCurrentCursorId(QStringLiteral("8"));
    cursor.updateCursorId({});
    EXPECT_EQ(cursor.image()->width(), 2) << "an id without a picture changes nothing shown";
    EXPECT_TRUE(printed.contains(QStringLiteral("WARNING: updateCursorId 8, cache is null.")));
}

TEST_F(InputTest, ASessionKeepsAtMostItsBoundOfCursorsDroppingTheLeastRecentlyUsed)
{
    auto ffi = ready();
    CursorModel& cursor = ffi->cursorModel();
    // Fills the store exactly to its bound, with 0 as the oldest entry.
    for (int i = 0; i < CursorModel::kMaxCursorImages; ++i) {
        const QByteArray id = QByteArray::number(i);
        cursor.setCurrentCursorId(QString::fromLatin1(id));
        cursor.updateCursorData(cursorEvent(id.constData(), 1, 1, 4));
    }
    cursor.setCurrentCursorId(QStringLiteral("0"));
    cursor.updateCursorId({}); // 0 used again: 1 is now the least recent
    // A key carries the cursor's id, here 1, so this one belongs to the picture that is about to
    // be dropped.
    cursor.addKey(QStringLiteral("_1_10000000_10000000"));
    cursor.setCurrentCursorId(QStringLiteral("new"));
    // One more than the bound: 1 has to go, because 0 was used again after it.
    cursor.updateCursorData(cursorEvent("new", 1, 1, 4));
    EXPECT_EQ(cursor.imageCount(), CursorModel::kMaxCursorImages);
    EXPECT_TRUE(cursor.hasImage(QStringLiteral("0")));
    EXPECT_FALSE(cursor.hasImage(QStringLiteral("1")));
    EXPECT_FALSE(cursor.hasKey(QStringLiteral("_1_10000000_10000000"))) << "its custom cursor goes with it";
}

TEST_F(InputTest, DisplayOriginPutsTheCursorInsideAndMovesTheRemotePointerToTheCorner)
{
    auto ffi = ready();
    ffi->cursorModel().updateDisplayOrigin(100, 50);
    // The cursor is put one pixel inside the display, while the message below names the corner
    // itself, 100 and 50.
    EXPECT_EQ(ffi->cursorModel().offset(), QPointF(101, 51));
    EXPECT_EQ(lines(messages()), R"({"x":"100","y":"50"})");
    // A view point outside the displays does not move the cursor.
    EXPECT_FALSE(ffi->cursorModel().move(-50, 10));
    EXPECT_TRUE(ffi->cursorModel().move(120, 60));
}

TEST(CursorData, KeysNameThePeerTheIdAndTheScaledSizeNeverBelowTwelvePixels)
{
    CursorData data;
    data.peerId = QStringLiteral("123");
    data.id = QStringLiteral("4");
    data.image = QImage(32, 16, QImage::Format_RGBA8888);
    data.image.fill(Qt::red);
    data.width = 32;
    data.height = 16;
    // The hotspot is given for the unscaled picture, and each call works out the scaled one from
    // it, so repeated calls do not add up.
    data.hotxOrigin = 8;
    data.hotyOrigin = 2;
    // The sizes in the key are multiplied by ten million, so 32 is written as 320000000 and
    // fractions of a pixel still make different keys.
    EXPECT_EQ(data.updateGetKey(1).toStdString(), "123_4_320000000_160000000");
    EXPECT_EQ(data.updateGetKey(0.5).toStdString(), "123_4_160000000_80000000");
    EXPECT_DOUBLE_EQ(data.hotx, 4);
    // The call also encodes the scaled picture as PNG, so the bytes belong to the scale asked for
    // last.
    QImage png;
    ASSERT_TRUE(png.loadFromData(data.data, "PNG"));
    EXPECT_EQ(png.size(), QSize(16, 8));
    // 32 x 0.25 is 8 pixels: raised so neither side ends below 12 (24 x 12).
    EXPECT_EQ(data.updateGetKey(0.25).toStdString(), "123_4_240000000_120000000");
    // The raised scale is stored in place of the 0.25 asked for: 12 / 16 = 0.75, with the height
    // as the shorter side.
    EXPECT_DOUBLE_EQ(data.scale, 0.75);
}

TEST(ImageDecoding, FramesAreCopiedOnlyWhenTheirBytesFitTheirSize)
{
    // Eight bytes, enough for exactly two pixels of four bytes each.
    const std::vector<uint8_t> bgra{1, 2, 3, 255, 4, 5, 6, 255};
    const auto image = decodeImageFromPixels(bgra, 2, 1, PixelFormat::bgra8888);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(0, 0), QColor(3, 2, 1)) << "BGRA bytes are the memory of the image, unmoved";
    // A size that needs fewer bytes is refused just like one that needs more: 1x1 takes 4 and 4x1
    // takes 16, but there are 8.
    EXPECT_FALSE(decodeImageFromPixels(bgra, 1, 1, PixelFormat::bgra8888));
    EXPECT_FALSE(decodeImageFromPixels(bgra, 4, 1, PixelFormat::bgra8888));
    EXPECT_FALSE(decodeImageFromPixels({}, 0, 0, PixelFormat::bgra8888));
    // No bytes are needed for a height of 0, so the byte count agrees and the size itself must be
    // refused.
    EXPECT_FALSE(decodeImageFromPixels(std::span<const uint8_t>(bgra.data(), 0), 16385, 0, PixelFormat::bgra8888));
    const auto rgba = decodeImageFromPixels(bgra, 2, 1, PixelFormat::rgba8888);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->pixelColor(1, 0), QColor(4, 5, 6));
    // A reused picture of the same size is filled in place.
    QImage reuse = *image;
    // The copy shares its pixels with the first image until it is detached; only then does it own
    // memory that can be written in place.
    reuse.detach();
    // Read through constBits, since bits could detach the image and change the address being
    // compared.
    const uchar* memory = reuse.constBits();
    const auto again = decodeImageFromPixels(bgra, 2, 1, PixelFormat::bgra8888, &reuse);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->constBits(), memory);
}

TEST(ImageDecoding, AreaAveragingMeansWhatEachTargetPixelCovers)
{
    QImage source(4, 1, QImage::Format_RGBA8888);
    source.setPixelColor(0, 0, QColor(0, 0, 0));
    source.setPixelColor(1, 0, QColor(100, 100, 100));
    source.setPixelColor(2, 0, QColor(200, 200, 200));
    source.setPixelColor(3, 0, QColor(255, 255, 255));
    // Each target pixel covers two source pixels: (0 + 100) / 2 = 50, and (200 + 255) / 2 = 227.5,
    // which is rounded up to 228.
    const QImage half = resizeAreaAverage(source, 2, 1);
    EXPECT_EQ(half.pixelColor(0, 0), QColor(50, 50, 50));
    EXPECT_EQ(half.pixelColor(1, 0), QColor(228, 228, 228));
    // A target pixel now covers 4/3 source pixels. The middle one runs from 1.33 to 2.67, which is
    // two thirds of 100 and two thirds of 200, so 150.
    const QImage third = resizeAreaAverage(source, 3, 1);
    // The middle pixel covers as much of the second source pixel as of the third.
    EXPECT_EQ(third.pixelColor(1, 0), QColor(150, 150, 150));
    EXPECT_TRUE(resizeAreaAverage(source, 0, 1).isNull());
}

// The cursor plugin's side of the channel, scripted: it refuses the first
// cursor and takes the rest.
TEST_F(InputTest, ACursorThePluginRefusedIsRegisteredAgainOnTheNextBuild)
{
    auto ffi = ready();
    int creates = 0;
    engine::MethodChannel plugin(engine_.platformMessenger(), engine::channels::cursorcraft());
    plugin.setMethodCallHandler([&](const engine::MethodCall& call, const engine::MethodResult& result) {
        // The counter goes up only for this method, because the name is compared first. Other
        // calls are answered with success.
        if (call.method == QLatin1String("createCustomCursor") && ++creates == 1) {
            result.error(QStringLiteral("bad_cursor"), QStringLiteral("refused"));
            return;
        }
        // The plugin answers with the name it was given.
        result.success(call.arguments.toMap().value(QStringLiteral("name")));
    });
    CursorModel& cursor = ffi->cursorModel();
    cursor.setPeerId(QStringLiteral("123456789"));
    cursor.setCurrentCursorId(QStringLiteral("1"));
    cursor.updateCursorData(cursorEvent("1", 16, 16, 1024));
    const auto key = buildCursorOfCache(engine_, cursor, cursor.cache(), 1);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->toStdString(), "123456789_1_160000000_160000000");
    // The key is entered when the build starts, before the plugin has answered. That keeps a
    // second build from registering the same cursor meanwhile, and it is why a refusal must take
    // the key out again.
    EXPECT_TRUE(cursor.hasKey(*key));
    ASSERT_TRUE(waitUntil([&] { return !cursor.hasKey(*key); })) << "forgotten once refused";
    buildCursorOfCache(engine_, cursor, cursor.cache(), 1);
    ASSERT_TRUE(waitUntil([&] { return creates == 2; }));
    buildCursorOfCache(engine_, cursor, cursor.cache(), 1);
    // Lets a wrongly sent third call reach the handler before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(creates, 2) << "a registered cursor is not registered again";
    EXPECT_TRUE(cursor.hasKey(*key));
    EXPECT_FALSE(buildCursorOfCache(engine_, cursor, nullptr, 1)) << "no data: the view decides";
    // The handler refers to the counter on this stack, so it is removed before the test returns.
    plugin.setMethodCallHandler({});
}

TEST_F(InputTest, ASessionTellsOtherWindowsItsCanvasItsDisplaysAndTheViewsCornerAsTheCursor)
{
    EXPECT_FALSE(RemoteWindowCoords::ofSession(*session(), QRectF(0, 0, 10, 10))) << "no displays yet";

    // A display right of another, larger than the view: the picture is centred, so it overflows.
    auto ffi = readyWith(QStringLiteral("Linux"), QStringLiteral(R"([{"x":1920,"y":0,"width":1280,"height":1024}])"),
                         QStringLiteral("0"), QSizeF(642, 542));
    ffi->cursorModel().updateDisplayOrigin(1920, 0, false);
    const CanvasModel& canvas = ffi->canvasModel();
    // The edges leave a view of 640x512, so a picture of 1280x1024 starts at (640 - 1280) / 2 =
    // -320 and (512 - 1024) / 2 = -256.
    ASSERT_EQ(canvas.x(), -320);
    ASSERT_EQ(canvas.y(), -256);
    const auto coords = RemoteWindowCoords::ofSession(*ffi, QRectF(100, 50, 642, 542));
    ASSERT_TRUE(coords);
    EXPECT_EQ(coords->windowRect, QRectF(100, 50, 642, 542));
    EXPECT_EQ(coords->remoteRect, QRectF(1920, 0, 1280, 1024));
    EXPECT_EQ(coords->canvas.x, -320);
    EXPECT_EQ(coords->canvas.scale, 1);
    EXPECT_EQ(coords->canvas.size, QSizeF(640, 512));
    // The view's corner lies 320 and 256 into the picture at scale 1. Adding the display's origin
    // of 1920 gives 2240 and 256.
    EXPECT_EQ(coords->cursor.offset, QPointF(1920 + 320, 256)) << "the remote point under the view's corner";
    // The call also moves the session's own cursor to that point, so it is more than a read.
    EXPECT_EQ(ffi->cursorModel().offset(), coords->cursor.offset);
}

} // namespace
} // namespace app::input_test
