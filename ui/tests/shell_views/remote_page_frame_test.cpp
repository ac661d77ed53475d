// The remote page's frame view over the stand-in core and its test peer,
// on offscreen widgets: the picture where the canvas puts it, synthetic
// pointer, wheel and key events to the core's call log, texture mode, and
// every lent frame handed back once.

#include "pages/session/remote_page_frame_view.h"
#include "pages/session/remote_page.h"
#include "models/session/custom_cursor.h"
#include "models/session/shared_state.h"

#include "widgets/input/raw_touch_gesture_region.h"
#include "tests/fake_scheduler.h"

#include "widgets/dialog/msgbox.h"

#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/cursorcraft.h"
#include "engine/plugins/pixelpost.h"
#include "main/window_kinds.h"
#include "models/session/texture_model.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/session/session_objects.h"
#include "models/state_model/state_global.h"
#include "remote_desktop_window.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "core/stand_in.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <nlohmann/json.hpp>

namespace app {
namespace {

using test_support::waitUntil;

// Counts the mouse presses and releases that reach a widget.
struct MouseCounter : QObject {
    explicit MouseCounter(QWidget& w) { w.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
            ++count;
        }
        return false;
    }
    int count = 0;
};

// A view of its own under the touch region of a session, on a clock the
// test moves; the pan measures its time since the long press on `nowMs`.
struct TouchSurface {
    TouchSurface(FFI& session, QSize size, QPointingDevice* device, std::function<std::int64_t()> nowMs = [] {
        return std::int64_t(0);
    }) : region(session, &widget, false, clock, std::move(nowMs)), screen(device)
    {
        widget.resize(size);
    }
    bool show()
    {
        widget.show();
        return QTest::qWaitForWindowExposed(&widget);
    }
    QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(&widget, screen); }
    void tap(QPoint at)
    {
        touch().press(0, at);
        clock.advance(50);
        touch().release(0, at);
    }

    test::FakeScheduler clock;
    QWidget widget;
    RawTouchGestureRegion region;
    QPointingDevice* screen = nullptr;
};

class RemotePageFrameTest : public ::testing::Test {
protected:
    // The key tests read which keys were sent.
    core::TypingInCallLog typing_;
    void answers(const char* json) { test::writeTestAnswers(json); }

    void open()
    {
        engine::PixelpostPlugin::registerWith(engine_->registrarForPlugin(engine::PixelpostPlugin::kPluginKey));
        engine::CursorcraftPlugin::registerWith(engine_->registrarForPlugin(engine::CursorcraftPlugin::kPluginKey));
        window_ = test::showRemoteDesktopWindow(*engine_);
        ASSERT_TRUE(window_);
        // The peer raises the flag once, with its only cursor move; the view
        // lowers it whenever it repeats the local pointer's position after a
        // change (its first picture, a new size), which may come before or
        // after that move. Heard from here on: no notice is handled before
        // the loop runs.
        if (ObservableBool* moved = RemoteCursorMovedState::find(*engine_, QStringLiteral("123456789"))) {
            QObject::connect(moved, &ObservableBool::changed, window_.get(), [this](bool value) {
                peerMovedTheCursor_ = peerMovedTheCursor_ || value;
            });
        }
        // The frame view is built once the peer information has arrived.
        ASSERT_TRUE(waitUntil([&] { return (area_ = window_->findChild<ImagePaint*>()) != nullptr; }));
        session_ = engine_->registry().get<SessionObjects>().find(QStringLiteral("123456789"));
        ASSERT_TRUE(session_);
    }

    // A 1600x900 picture at its own size in the scroll-bar style: larger
    // than the view, so both bars can scroll it.
    void openOverflowingInScrollBarStyle()
    {
        answers(R"({"peer": {"asks": [], "displays": [{"x": 0, "y": 0, "width": 1600, "height": 900}]}})");
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json")
            << R"({"user_default_options": {"view_style": "original", "scroll_style": "scrollbar"}})";
        open();
    }

    // A session whose peer has sent its cursor and moved it once, after
    // which the local pointer moved last; answers the flag of who moved last
    // (none when the cursor never came).
    ObservableBool* openWithThePeersCursorMovedAway()
    {
        answers(R"({"peer": {"asks": []}})");
        open();
        ObservableBool* moved = RemoteCursorMovedState::find(*engine_, QStringLiteral("123456789"));
        if (!session_ || !moved ||
            !waitUntil([&] { return session_->cursorModel().cache() != nullptr && peerMovedTheCursor_; })) {
            return nullptr;
        }
        moved->setValue(false);
        return moved;
    }

    // The area's point over picture point (x, y).
    QPointF over(double x, double y) const
    {
        const CanvasModel& canvas = session_->canvasModel();
        return {canvas.x() + x * canvas.scale(), canvas.y() + y * canvas.scale()};
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, area_->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(area_, &e);
    }
    void hover(QPointF at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void key(QEvent::Type type, int qtKey, quint32 keycode, quint32 keysym, const QString& text)
    {
        QKeyEvent e(type, qtKey, Qt::NoModifier, keycode, keysym, 0, text);
        QCoreApplication::sendEvent(area_, &e);
    }
    void enter()
    {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), area_->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(area_, &e);
    }
    void leave()
    {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(area_, &e);
    }

    // The calls of one function from here on, each as its arguments.
    std::vector<QJsonObject> calls(const char* fn)
    {
        core::drainCoreTasks(5000);
        std::vector<QJsonObject> out;
        const auto lines = core::readCallLog();
        for (std::size_t i = skip_; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
            if (o.value(QStringLiteral("fn")).toString() == QLatin1String(fn)) {
                out.push_back(o.value(QStringLiteral("args")).toObject());
            }
        }
        return out;
    }
    std::string mouseTexts()
    {
        QStringList out;
        for (const auto& a : calls("session_send_mouse")) {
            out << a.value(QStringLiteral("msg")).toString();
        }
        return out.join(QLatin1Char('\n')).toStdString();
    }
    // What the touch paths sent from here on, in order: cursor moves as
    // move(x,y), buttons as type:button, wheel steps and touch-scale steps.
    std::string touchReport()
    {
        core::drainCoreTasks(5000);
        QStringList out;
        const auto lines = core::readCallLog();
        for (std::size_t i = skip_; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
            const QString fn = o.value(QStringLiteral("fn")).toString();
            const QString msg = o.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
            const QJsonObject m = QJsonDocument::fromJson(msg.toUtf8()).object();
            if (fn == QLatin1String("session_send_pointer")) {
                out << QStringLiteral("scale:") + QString::number(m[QStringLiteral("v")][QStringLiteral("v")].toInt());
            } else if (fn != QLatin1String("session_send_mouse")) {
                continue;
            } else if (m.value(QStringLiteral("type")).toString() == QLatin1String("wheel")) {
                out << QStringLiteral("wheel:") + m.value(QStringLiteral("y")).toString();
            } else if (m.contains(QStringLiteral("type"))) {
                out << m.value(QStringLiteral("type")).toString() + QLatin1Char(':') +
                           m.value(QStringLiteral("buttons")).toString();
            } else {
                out << QStringLiteral("move(%1,%2)").arg(m.value(QStringLiteral("x")).toString(),
                                                         m.value(QStringLiteral("y")).toString());
            }
        }
        return out.join(QLatin1Char(' ')).toStdString();
    }
    void forget()
    {
        core::drainCoreTasks(5000);
        skip_ = core::readCallLog().size();
    }
    nlohmann::json stats()
    {
        std::ifstream in(core::stateDirectory() / "peer_stats.json");
        const auto all = nlohmann::json::parse(in, nullptr, false);
        const std::string id = session_->sessionId().toString(QUuid::WithoutBraces).toStdString();
        return all.is_object() && all.contains(id) ? all[id] : nlohmann::json::object();
    }

    test_support::TempHome home_;
    std::unique_ptr<engine::Engine> engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
    std::unique_ptr<QWidget> window_;
    ImagePaint* area_ = nullptr;
    std::shared_ptr<FFI> session_;
    std::size_t skip_ = 0;
    bool peerMovedTheCursor_ = false;
};

TEST_F(RemotePageFrameTest, ThePictureShowsCentredAtItsSizeAndThePointerReachesThePeer)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    // Under the 28-pixel tab strip and the 1-pixel border, centred.
    EXPECT_EQ(QRect(area_->mapTo(window_.get(), QPoint(0, 0)), area_->size()), QRect(1, 29, 798, 570));
    const CanvasModel& canvas = session_->canvasModel();
    EXPECT_DOUBLE_EQ(canvas.scale(), 1);
    EXPECT_DOUBLE_EQ(canvas.x(), (798 - 640) / 2.0);
    EXPECT_DOUBLE_EQ(canvas.y(), (570 - 360) / 2.0);
    const QImage shot = area_->grab().toImage();
    const QImage picture = *session_->imageModel().image();
    EXPECT_EQ(shot.pixelColor(over(0, 0).toPoint()), picture.pixelColor(0, 0));
    EXPECT_EQ(shot.pixelColor(over(639, 0).toPoint()), picture.pixelColor(639, 0));
    EXPECT_NE(shot.pixelColor(over(640, 0).toPoint()), picture.pixelColor(639, 0)) << "nothing past the picture";

    forget();
    hover(over(100, 50));
    mouse(QEvent::MouseButtonPress, over(100, 50), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, over(100, 50), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, over(100, 50), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, over(100, 50), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, over(100, 50), Qt::LeftButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, over(100, 50), Qt::RightButton, Qt::NoButton);
    hover(over(642, 50));
    hover(over(645, 50));
    EXPECT_EQ(mouseTexts(), R"({"buttons":"","type":"","x":"100","y":"50"}
{"buttons":"left","type":"down","x":"0","y":"0"}
{"buttons":"left","type":"up","x":"0","y":"0"}
{"buttons":"left","type":"down","x":"0","y":"0"}
{"buttons":"right","type":"down","x":"0","y":"0"}
{"buttons":"left","type":"up","x":"0","y":"0"}
{"buttons":"right","type":"up","x":"0","y":"0"}
{"buttons":"","type":"","x":"639","y":"50"})");

    forget();
    QWheelEvent towardUser(over(10, 10), area_->mapToGlobal(over(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area_, &towardUser);
    QWheelEvent away(over(10, 10), area_->mapToGlobal(over(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area_, &away);
    EXPECT_EQ(mouseTexts(), R"({"type": "wheel", "x": "0", "y": "-1"}
{"type": "wheel", "x": "0", "y": "1"})");
}

TEST_F(RemotePageFrameTest, OverTheAreaThePointerTakesThePeersCursor)
{
    // The peer's cursor: 16 x 16 opaque red with its hotspot at the corner;
    // the local pointer moved last, so it takes that shape rather than hiding.
    ObservableBool* moved = openWithThePeersCursorMovedAway();
    ASSERT_TRUE(moved);
    EXPECT_NE(window_->cursor().shape(), Qt::BitmapCursor) << "not before the pointer is over the area";
    enter();
    ASSERT_TRUE(waitUntil([&] { return window_->cursor().shape() == Qt::BitmapCursor; }));
    const QImage shape = window_->cursor().pixmap().toImage();
    EXPECT_EQ(shape.size(), QSize(16, 16));
    EXPECT_EQ(shape.pixelColor(8, 8), QColor(255, 0, 0));
    EXPECT_EQ(window_->cursor().hotSpot(), QPoint(0, 0));
}

// Touches reach the session only as the gestures they make, each once its
// recognizer won the touch's arena; none of them arrives as a mouse, and a
// mouse reaches no touch path.
TEST_F(RemotePageFrameTest, TouchGesturesBecomeClicksDragsAndScaleSteps)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    // A pan moves the cursor from where it stands: the peer's own move of
    // its cursor, once after its first picture, must not land inside one.
    ASSERT_TRUE(waitUntil([&] { return peerMovedTheCursor_; }));
    static QPointingDevice* screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    const QPoint a = over(100, 50).toPoint();
    const QPoint near = over(120, 50).toPoint();
    const QPoint b = over(200, 50).toPoint();
    const auto below = [](QPoint p, int dy) { return p + QPoint(0, dy); };
    const auto right = [](QPoint p, int dx) { return p + QPoint(dx, 0); };
    const struct {
        const char* gesture;
        std::function<void(TouchSurface&)> touches;
        const char* reaches;
    } rows[] = {
        {"tap", [&](TouchSurface& s) { s.tap(a); }, "move(100,50) down:left up:left"},
        {"double tap",
         [&](TouchSurface& s) {
             s.tap(a);
             s.clock.advance(100);
             s.tap(near);
         },
         "move(120,50) down:left up:left down:left up:left"},
        {"long press",
         [&](TouchSurface& s) {
             s.touch().press(0, a);
             s.clock.advance(600);
             // The finger lifts well after the right click went out.
             ASSERT_TRUE(waitUntil([&] { return touchReport().find("up:right") != std::string::npos; }));
             s.touch().release(0, a);
         },
         "move(100,50) down:right up:right up:left"},
        {"two-finger tap",
         [&](TouchSurface& s) {
             s.touch().press(0, a).press(1, b);
             s.clock.advance(50);
             s.touch().release(0, a).release(1, b);
         },
         "down:right up:right"},
        {"one-finger pan",
         [&](TouchSurface& s) {
             s.touch().press(0, a);
             s.touch().move(0, right(a, 40));
             s.touch().move(0, right(a, 80));
             s.touch().release(0, right(a, 80));
         },
         // The first update carries the move that started the pan.
         "move(100,50) down:left move(140,50) move(180,50) move(220,50) up:left"},
        {"two-finger pinch",
         [&](TouchSurface& s) {
             s.touch().press(0, a).press(1, b);
             s.touch().stationary(0).move(1, right(b, 100));
             s.touch().release(0, a).release(1, right(b, 100));
         },
         "scale:1000 scale:0 up:left"},
        {"a second pinch",
         [&](TouchSurface& s) {
             s.touch().press(0, a).press(1, b);
             s.touch().stationary(0).move(1, right(b, 100));
             s.touch().release(0, a).release(1, right(b, 100));
             s.clock.advance(1000);
             // Each pinch measures from its own start: no jump back from the first one's scale.
             s.touch().press(0, a).press(1, b);
             s.touch().stationary(0).move(1, right(b, 50));
             s.touch().release(0, a).release(1, right(b, 50));
         },
         "scale:1000 scale:0 up:left scale:500 scale:0 up:left"},
        {"three-finger vertical drag",
         [&](TouchSurface& s) {
             s.touch().press(0, a).press(1, b).press(2, right(b, 100));
             s.touch().move(0, below(a, 30)).move(1, below(b, 30)).move(2, below(right(b, 100), 30));
             s.touch().release(0, below(a, 30)).release(1, below(b, 30)).release(2, below(right(b, 100), 30));
         },
         // The focal point moves 10 with each finger: the second finger's
         // move starts the drag, it and the third each give a step.
         "wheel:1 wheel:1"},
        {"double tap, then held and dragged",
         [&](TouchSurface& s) {
             s.tap(a);
             s.clock.advance(100);
             s.touch().press(0, near);
             s.clock.advance(400);
             s.touch().move(0, right(near, 60));
             s.touch().release(0, right(near, 60));
         },
         "move(120,50)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gesture);
        TouchSurface surface(*session_, area_->size(), screen);
        MouseCounter mice(surface.widget);
        ASSERT_TRUE(surface.show());
        forget();
        row.touches(surface);
        surface.clock.advance(1000);
        EXPECT_TRUE(waitUntil([&] { return touchReport() == row.reaches; })) << touchReport();
        EXPECT_EQ(mice.count, 0) << "touches make no mouse events";
    }

    TouchSurface surface(*session_, area_->size(), screen);
    ASSERT_TRUE(surface.show());
    forget();
    QTest::mouseClick(&surface.widget, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseDClick(&surface.widget, Qt::LeftButton, Qt::NoModifier, a);
    surface.clock.advance(1000);
    EXPECT_EQ(touchReport(), "") << "a mouse reaches no touch callback";
}

// An Android peer takes a long press as a held left button that follows
// the finger, and scrolls with its own gestures: three fingers send no
// wheel.
TEST_F(RemotePageFrameTest, OnAnAndroidPeerALongPressDragsAndThreeFingersSendNoWheel)
{
    answers(R"({"peer": {"platform": "Android", "asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->ffiModel().isPeerAndroid() && session_->imageModel().image(); }));
    // A drag moves the cursor from where it stands: the peer's own move of
    // its cursor, once after its first picture, must not land inside one.
    ASSERT_TRUE(waitUntil([&] { return peerMovedTheCursor_; }));
    static QPointingDevice* screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    const QPoint a = over(100, 50).toPoint();
    const QPoint far = over(160, 50).toPoint();
    const QPoint b = over(200, 50).toPoint();
    const QPoint c = over(300, 50).toPoint();
    const QPoint down(0, 30);
    const struct {
        const char* gesture;
        std::function<void(TouchSurface&)> touches;
        const char* reaches;
    } rows[] = {
        {"long press, then the finger moves",
         [&](TouchSurface& s) {
             s.touch().press(0, a);
             s.clock.advance(600);
             s.touch().move(0, far);
             s.touch().release(0, far);
         },
         "move(100,50) down:left move(160,50) up:left"},
        {"three-finger vertical drag",
         [&](TouchSurface& s) {
             s.touch().press(0, a).press(1, b).press(2, c);
             s.touch().move(0, a + down).move(1, b + down).move(2, c + down);
             s.touch().release(0, a + down).release(1, b + down).release(2, c + down);
         },
         // Every press starts as a long press, which presses left here.
         "move(100,50) down:left"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gesture);
        TouchSurface surface(*session_, area_->size(), screen);
        ASSERT_TRUE(surface.show());
        forget();
        row.touches(surface);
        surface.clock.advance(1000);
        EXPECT_TRUE(waitUntil([&] { return touchReport() == row.reaches; })) << touchReport();
    }
}

// A picture larger than the view in the scroll-bar style: the thumbs show
// only while it scrolls, and over the picture the user cannot drag them.
TEST_F(RemotePageFrameTest, AnOverflowingPictureScrollsBehindThumbsShownOnlyWhileItMoves)
{
    openOverflowingInScrollBarStyle();
    ASSERT_TRUE(waitUntil([&] { return session_->canvasModel().imageOverflow().value(); }));
    ASSERT_TRUE(waitUntil([&] { return area_->scrollLayout().horizontal && area_->scrollLayout().vertical; }));
    EXPECT_EQ(area_->scrollLayout().horizontalDepth, 1);
    EXPECT_FALSE(area_->horizontalBar()->isVisible()) << "no thumb while nothing scrolls";

    // A drag of the thumb, as the user scrolls from outside the picture.
    QScrollBar* bar = area_->horizontalBar();
    bar->setValue(bar->maximum() / 2);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->height(), 12);
    EXPECT_DOUBLE_EQ(session_->canvasModel().scrollX(), bar->value() / 1600.0)
        << "the share of the picture before the view";
    EXPECT_DOUBLE_EQ(area_->frameRect().left(), -bar->value()) << "the picture moved with it";
    EXPECT_LT(area_->frameRect().left(), 0);
    EXPECT_TRUE(waitUntil([&] { return !area_->horizontalBar()->isVisible(); })) << "gone once it rests";

    window_->findChild<SessionPage*>()->cursorOverImage().setValue(true);
    EXPECT_TRUE(area_->horizontalBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    window_->findChild<SessionPage*>()->cursorOverImage().setValue(false);
    EXPECT_FALSE(area_->horizontalBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A peer's new displays start the scroll positions over, and once the delay
// has passed they are read back from where the bars stand.
TEST_F(RemotePageFrameTest, ScrollPositionsAreReadBackFromTheBarsAfterTheDelay)
{
    openOverflowingInScrollBarStyle();
    CanvasModel& canvas = session_->canvasModel();
    ASSERT_TRUE(waitUntil([&] { return area_->scrollLayout().horizontal && area_->scrollLayout().vertical; }));
    QScrollBar* h = area_->horizontalBar();
    QScrollBar* v = area_->verticalBar();
    h->setValue(h->maximum() / 2);
    v->setValue(v->maximum() / 4);
    ASSERT_DOUBLE_EQ(canvas.scrollX(), h->value() / 1600.0);

    // As a peer's new displays do: the style is asked for, the positions
    // start over, and after the delay they are read back.
    QFuture<void> read = canvas.tryUpdateScrollStyle(300);
    ASSERT_TRUE(waitUntil([&] { return read.isFinished(); }));
    EXPECT_EQ(h->value(), h->maximum() / 2) << "the bars stayed where they were";
    EXPECT_DOUBLE_EQ(canvas.scrollX(), h->value() / 1600.0) << "read from the horizontal bar";
    EXPECT_DOUBLE_EQ(canvas.scrollY(), v->value() / 900.0) << "read from the vertical bar";
    EXPECT_EQ(QPointF(canvas.scrollX(), canvas.scrollY()), area_->barFractions());
}

// While the picture is scrolled, the pointer reaches the peer at the picture
// point shown under it: the view point plus the picture's size times the
// scrolled-out share, which is the bar's value.
TEST_F(RemotePageFrameTest, APointerOverAScrolledPictureReachesThePointShownUnderIt)
{
    openOverflowingInScrollBarStyle();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return area_->scrollLayout().horizontal && area_->scrollLayout().vertical; }));
    area_->horizontalBar()->setValue(600);
    area_->verticalBar()->setValue(250);
    const QImage shot = area_->grab().toImage();
    const QImage picture = *session_->imageModel().image();
    EXPECT_EQ(shot.pixelColor(50, 40), picture.pixelColor(650, 290)) << "the picture shows scrolled by the bars";
    // The peer moves its cursor once after the first frame; the local
    // pointer takes over once that has settled and it moved away. Waited for
    // as the notice of the move: where the cursor stands is not a sign of
    // it, as the first picture's set-up puts the cursor at the display's
    // corner, which on a slow machine comes after the peer's move.
    CursorModel& cursor = session_->cursorModel();
    ASSERT_TRUE(waitUntil([&] { return peerMovedTheCursor_; }));
    ASSERT_TRUE(waitUntil([&] { return !cursor.isPeerControlProtected(); }));
    hover(QPointF(400, 300));
    forget();
    hover(QPointF(50, 40));
    EXPECT_EQ(mouseTexts(), R"({"buttons":"","type":"","x":"650","y":"290"})");
}

// A pan that starts within 500 ms of a long-press down drags from the
// long-press point, measured on the region's monotonic clock.
TEST_F(RemotePageFrameTest, APanRightAfterALongPressDownDragsFromThePressPoint)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    const struct {
        qint64 panAtMs;
        int movesToThePress;
    } cases[] = {{499, 1}, {500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panAtMs);
        qint64 now = 1000;
        TouchSurface surface(*session_, area_->size(), nullptr, [&] { return now; });
        RawTouchGestureRegion& region = surface.region;
        const QPointF press = over(100, 50);
        forget();
        region.feed({TouchInput::Phase::down, 7, press, PointerKind::touch});
        now += c.panAtMs;
        region.feed({TouchInput::Phase::move, 7, press + QPointF(30, 0), PointerKind::touch});
        region.feed({TouchInput::Phase::up, 7, press + QPointF(30, 0), PointerKind::touch});
        const QString texts = QString::fromStdString(mouseTexts());
        EXPECT_EQ(texts.count(QStringLiteral(R"({"x":"100","y":"50"})")), c.movesToThePress) << texts.toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral(R"({"type":"down","buttons":"left"})")));
        surface.clock.advance(1000);
    }
}

// Every key over the view is the peer's: no window shortcut fires and Tab
// keeps the focus in the view.
TEST_F(RemotePageFrameTest, KeysOverTheViewReachNoShortcutAndTabStaysInTheView)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window_.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    window_->activateWindow();
    area_->setFocus();
    ASSERT_TRUE(waitUntil([&] { return area_->hasFocus(); }));
    QTest::keyClick(area_, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    QTest::keyClick(area_, Qt::Key_Tab);
    EXPECT_TRUE(area_->hasFocus());
}

// Without the keyboard the pointer over the picture is the forbidden sign;
// once the peer moved its cursor last (drawn over the view) it is hidden.
TEST_F(RemotePageFrameTest, OverTheAreaThePointerIsForbiddenWithoutKeyboardAndHiddenWhenThePeerMovedLast)
{
    ObservableBool* moved = openWithThePeersCursorMovedAway();
    ASSERT_TRUE(moved);
    KeyboardEnabledState::find(*engine_, QStringLiteral("123456789"))->setValue(false);
    enter();
    ASSERT_TRUE(waitUntil([&] { return window_->cursor().shape() == Qt::BitmapCursor; }));
    EXPECT_EQ(window_->cursor().pixmap().toImage().size(), forbiddenCursorPicture().size());
    EXPECT_EQ(area_->cursorChoice(), FrameCursor::forbidden);

    KeyboardEnabledState::find(*engine_, QStringLiteral("123456789"))->setValue(true);
    moved->setValue(true);
    EXPECT_EQ(area_->cursorChoice(), FrameCursor::hidden);
    EXPECT_EQ(area_->cursor().shape(), Qt::BlankCursor);
}

TEST_F(RemotePageFrameTest, EnteringTheViewStopsTheSystemKeysAndLeavingLetsThemGo)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    forget();
    enter();
    leave();
    QStringList stopped;
    for (const auto& a : calls("host_stop_system_key_propagate")) {
        stopped << QString::number(a.value(QStringLiteral("stopped")).toBool());
    }
    EXPECT_EQ(stopped, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
}

TEST_F(RemotePageFrameTest, TrackpadPhasesPanAndAZoomGesturePinches)
{
    answers(R"({"peer": {"platform": "Mac OS", "asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    const QPointF at = over(10, 10);
    const auto scroll = [&](Qt::ScrollPhase phase, QPoint pixels) {
        QWheelEvent e(at, area_->mapToGlobal(at), pixels, QPoint(), Qt::NoButton, Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(area_, &e);
    };
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, area_->mapToGlobal(at),
                              value, QPointF());
        QCoreApplication::sendEvent(area_, &e);
    };
    const auto pointerTexts = [&] {
        QStringList out;
        for (const auto& a : calls("session_send_pointer")) {
            out << a.value(QStringLiteral("msg")).toString();
        }
        return out.join(QLatin1Char('\n')).toStdString();
    };

    forget();
    scroll(Qt::ScrollBegin, {});
    scroll(Qt::ScrollUpdate, {3, -2});
    // The last delta stays at the threshold, so no fling follows.
    scroll(Qt::ScrollUpdate, {0, 2});
    scroll(Qt::ScrollMomentum, {0, 40});
    scroll(Qt::ScrollEnd, {});
    EXPECT_EQ(mouseTexts(), R"({"type": "trackpad", "x": "3", "y": "-2"}
{"type": "trackpad", "x": "0", "y": "2"})");
    EXPECT_EQ(pointerTexts(), R"({"k":"touch","v":{"t":"scale","v":0}})");

    forget();
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.05);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_EQ(pointerTexts(), R"({"k":"touch","v":{"t":"scale","v":50}}
{"k":"touch","v":{"t":"scale","v":0}})");
    EXPECT_EQ(mouseTexts(), "") << "a pinch carries no pan";
}

TEST_F(RemotePageFrameTest, WithTheCoreCapturingKeysEnterAndLeaveTellItAndKeysSendNothing)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    forget();
    enter();
    EXPECT_TRUE(area_->hasFocus() || !window_->isActiveWindow()) << "the area takes the keys";
    key(QEvent::KeyPress, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    key(QEvent::KeyRelease, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    leave();
    const auto entered = calls("session_enter_or_leave");
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_TRUE(entered[0].value(QStringLiteral("enter")).toBool());
    EXPECT_FALSE(entered[1].value(QStringLiteral("enter")).toBool());
    EXPECT_EQ(calls("set_cur_session_id").size(), 1u);
    EXPECT_TRUE(calls("session_handle_gui_key_event").empty());
    // The order: enter, then this session made current, then leave.
    const auto lines = core::readCallLog();
    std::vector<std::string> order;
    for (std::size_t i = skip_; i < lines.size(); ++i) {
        for (const char* fn : {"session_enter_or_leave", "set_cur_session_id"}) {
            if (lines[i].find(std::string("\"") + fn + "\"") != std::string::npos) {
                order.push_back(fn);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"session_enter_or_leave", "set_cur_session_id", "session_enter_or_leave"}));
}

TEST_F(RemotePageFrameTest, WithGuiKeysTheAreaSendsKeysWithLocksAndReleasesAHeldShiftOnLeaving)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().image().has_value(); }));
    auto set = engine_->registry().get<StateGlobal>().setInputSource(session_->sessionId(), QStringLiteral("Input source 2"));
    ASSERT_TRUE(waitUntil([&] { return set.isFinished(); }));
    enter();
    forget();
    const auto keyTexts = [&] {
        QStringList out;
        for (const auto& a : calls("session_handle_gui_key_event")) {
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(a.value(QStringLiteral("character")).toString())
                       .arg(a.value(QStringLiteral("usbHid")).toInt())
                       .arg(a.value(QStringLiteral("lockModes")).toInt())
                       .arg(a.value(QStringLiteral("downOrUp")).toBool() ? QStringLiteral("down") : QStringLiteral("up"));
        }
        return out.join(QLatin1Char('\n')).toStdString();
    };
    key(QEvent::KeyPress, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    key(QEvent::KeyRelease, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    EXPECT_EQ(keyTexts(), "a 4 0 down\n 4 0 up");
    forget();
    // Caps Lock on, then Num Lock (tracked where no X server tells).
    key(QEvent::KeyPress, Qt::Key_CapsLock, 66, 0xffe5, QString());
    key(QEvent::KeyRelease, Qt::Key_CapsLock, 66, 0xffe5, QString());
    key(QEvent::KeyPress, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    key(QEvent::KeyPress, Qt::Key_NumLock, 77, 0xff7f, QString());
    key(QEvent::KeyPress, Qt::Key_A, 38, 0x61, QStringLiteral("a"));
    EXPECT_EQ(keyTexts(), " 57 2 down\n 57 2 up\na 4 2 down\n 83 6 down\na 4 6 down");
    // An X auto-repeat is a release and a press: only the press goes, as a repeat.
    forget();
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"), true);
    QCoreApplication::sendEvent(area_, &repeatUp);
    QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"), true);
    QCoreApplication::sendEvent(area_, &repeatDown);
    EXPECT_EQ(keyTexts(), "a 4 6 down");

    forget();
    key(QEvent::KeyPress, Qt::Key_Shift, 50, 0xffe1, QString());
    hover(over(5, 5));
    mouse(QEvent::MouseButtonPress, over(5, 5), Qt::LeftButton, Qt::LeftButton);
    leave();
    // With the keyboard permission leaving moves the peer's pointer to where
    // the local one left.
    EXPECT_EQ(mouseTexts(), R"({"buttons":"","type":"","x":"5","y":"5","shift":"true"}
{"buttons":"left","type":"down","x":"0","y":"0","shift":"true"}
{"buttons":"","type":"","x":"5","y":"5","shift":"true"})");
    EXPECT_EQ(keyTexts(), " 225 6 down\n 225 6 up");
}

TEST_F(RemotePageFrameTest, InTextureModeThePictureComesThroughTheTextureWhichCloseWithdrawsThenCloses)
{
    answers(R"({"peer": {"asks": []}})");
    std::ofstream(core::stateDirectory() / "state.json") << R"({"local_options": {"use-texture-render": "Y"}})";
    open();
    const auto pointers = [&] {
        std::vector<qint64> out;
        for (const auto& a : calls("session_register_pixelbuffer_texture")) {
            out.push_back(a.value(QStringLiteral("ptr")).toVariant().toLongLong());
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !pointers().empty(); }));
    EXPECT_NE(pointers().front(), 0);
    EXPECT_EQ(calls("session_register_pixelbuffer_texture").front().value(QStringLiteral("display")).toInt(), 0);
    const TextureControl* control = session_->textureModel().control(0);
    ASSERT_TRUE(control);
    const auto texture = engine_->registry().find<engine::RgbaTexture>(qint64(control->textureId));
    ASSERT_TRUE(texture);
    ASSERT_TRUE(waitUntil([&] { return !texture->image().isNull(); }));
    // A frame painted before the texture was registered may still have been
    // lent; once the texture is there, the next frames go to it alone.
    const int lent = stats().value("lent", -1);
    const QImage first = texture->image();
    ASSERT_TRUE(waitUntil([&] { return texture->image() != first; }));
    EXPECT_EQ(stats().value("lent", -1), lent) << "no frame is lent once the texture is there";
    // The texture holds RGBA; the area shows the same colours as a lent frame would.
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = area_->grab().toImage();
        return shot.pixelColor(over(0, 0).toPoint()) == texture->image().pixelColor(0, 0);
    }));
    EXPECT_EQ(texture->image().pixelColor(0, 0), QColor(128, 0, 0));

    closeConnection(*engine_);
    ASSERT_TRUE(waitUntil([&] { return pointers().size() == 2; }));
    EXPECT_EQ(pointers().back(), 0) << "withdrawn";
    const qint64 id = control ? qint64(control->textureId) : -1;
    ASSERT_TRUE(waitUntil([&] { return !engine_->registry().find<engine::RgbaTexture>(id); })) << "closed after the pause";
}

// The user switches the render path while the session runs: the new path
// gets its frames (textures registered, or withdrawn so that frames are lent
// again) and the picture goes on changing instead of turning black. Each
// row has a HOME of its own: the stored choice is read once per HOME.
struct RenderSwitch {
    const char* name;
    bool startWithTextures;
    const char* v;
};

std::ostream& operator<<(std::ostream& out, const RenderSwitch& row)
{
    return out << row.name;
}

class RenderPathSwitch : public RemotePageFrameTest, public ::testing::WithParamInterface<RenderSwitch> {};

TEST_P(RenderPathSwitch, KeepsThePictureGoing)
{
    const RenderSwitch& row = GetParam();
    const std::string events = std::string(R"({"peer": {"asks": [], "events": [{"at_ms": 1500, "event": )") +
                               R"({"name": "use_texture_render", "v": ")" + row.v + R"("}}]}})";
    answers(events.c_str());
    if (row.startWithTextures) {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json") << R"({"local_options": {"use-texture-render": "Y"}})";
    }
    open();
    ASSERT_TRUE(waitUntil([&] { return session_->imageModel().useTextureRender() != row.startWithTextures; }))
        << "the switch came";
    const auto shot = [&] { return area_->grab().toImage(); };
    // Picture point (0, 200) is the gradient's (128, G, 0) or the bright band: never black.
    const auto shows = [&](const QImage& image) { return image.pixelColor(over(0, 200).toPoint()).red() >= 128; };
    ASSERT_TRUE(waitUntil([&] { return shows(shot()); })) << "a picture on the new path";
    const QImage first = shot();
    EXPECT_TRUE(waitUntil([&] {
        const QImage now = shot();
        return shows(now) && now != first;
    })) << "and it goes on changing";
    std::vector<qint64> pointers;
    for (const auto& a : calls("session_register_pixelbuffer_texture")) {
        pointers.push_back(a.value(QStringLiteral("ptr")).toVariant().toLongLong());
    }
    ASSERT_FALSE(pointers.empty());
    if (row.startWithTextures) {
        EXPECT_EQ(pointers.back(), 0) << "the texture was withdrawn";
        const int lent = stats().value("lent", 0);
        EXPECT_TRUE(waitUntil([&] { return stats().value("lent", 0) > lent; })) << "frames are lent again";
    } else {
        EXPECT_NE(pointers.back(), 0) << "a texture was registered";
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, RenderPathSwitch,
                         ::testing::Values(RenderSwitch{"ImagesToTextures", false, "Y"},
                                           RenderSwitch{"TexturesToImages", true, "N"}),
                         [](const ::testing::TestParamInfo<RenderSwitch>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(RemotePageFrameTest, EveryLentFrameIsReleasedOnceAcrossResizesAndClose)
{
    answers(R"({"peer": {"asks": []}})");
    ::setenv("PELLORA_TEST_PEER_FRAME_MS", "5", 1);
    open();
    ::unsetenv("PELLORA_TEST_PEER_FRAME_MS");
    ASSERT_TRUE(waitUntil([&] { return stats().value("released", 0) >= 3; }));
    for (int i = 0; i < 4; ++i) {
        window_->resize(600 + 50 * i, 400 + 30 * i);
        const int seen = stats().value("released", 0);
        ASSERT_TRUE(waitUntil([&] { return stats().value("released", 0) > seen; }));
    }
    closeConnection(*engine_);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_close") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return stats().value("released", 0) == stats().value("lent", -1); }))
        << stats().dump();
    EXPECT_EQ(stats().value("released_twice", -1), 0);
    EXPECT_EQ(stats().value("released_unlent", -1), 0);
}

} // namespace
} // namespace app
