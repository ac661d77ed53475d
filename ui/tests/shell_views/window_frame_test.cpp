// Saved window frames: the stored record's text, the size and reach rules,
// and restoring onto real windows (the main window directly, session windows
// through the multi-window plugin) with the stand-in core under a temporary HOME.

#include "services/windows/window_frame.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/engine_window.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/windowfleet.h"
#include "main/main.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_prints.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>

#include <cstdlib>

namespace app {
namespace {

using test_support::Prints;
using test_support::waitUntil;

TEST(WindowFrameRecord, WritesEveryKeyInOrderWithFractions)
{
    // The values are given as width, height, left, top, then the two flags, the same order as the
    // keys in the text.
    LastWindowPosition p{1280, 720, 100, 80, false, false};
    EXPECT_EQ(p.toString(), QStringLiteral(R"({"width":1280.0,"height":720.0,"offsetWidth":100.0,"offsetHeight":80.0,)"
                                           R"("isMaximized":false,"isFullscreen":false})"));
    // Fields that were never set are still written, as null, so the text has all six keys either
    // way.
    LastWindowPosition partial;
    partial.width = 640.5;
    partial.isMaximized = true;
    EXPECT_EQ(partial.toString(),
              QStringLiteral(R"({"width":640.5,"height":null,"offsetWidth":null,"offsetHeight":null,)"
                             R"("isMaximized":true,"isFullscreen":null})"));
    // Whole numbers are written with a fraction, 1280 as 1280.0, because the reader takes a number
    // without one for the wrong type. Without it a record would not survive its own round trip.
    EXPECT_EQ(LastWindowPosition::loadFromString(p.toString()), p);
    EXPECT_EQ(LastWindowPosition::loadFromString(partial.toString()), partial);
    EXPECT_EQ(roundTripText(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(roundTripText(-5), QStringLiteral("-5.0"));
}

TEST(WindowFrameRecord, UnreadableTextsAreNoRecordAndAreLogged)
{
    Prints prints;
    EXPECT_FALSE(LastWindowPosition::loadFromString(QString()).has_value());
    EXPECT_FALSE(prints.contains(QStringLiteral("Failed to load LastWindowPosition"))) << "empty is simply none";
    const QString rejected[] = {
        QStringLiteral(R"({"width":800,"height":600.0})"), // a whole number is the wrong type
        QStringLiteral(R"({"isMaximized":"yes"})"),
        QStringLiteral("{not json"),
        QStringLiteral("[1.0]"),
    };
    for (const QString& text : rejected) {
        // The printed lines are shared by all rows. Clearing them first ties the message found
        // below to this text and not to the one before.
        Prints::lines().clear();
        EXPECT_FALSE(LastWindowPosition::loadFromString(text).has_value()) << text.toStdString();
        EXPECT_TRUE(prints.contains(QStringLiteral("Failed to load LastWindowPosition \"") + text + QStringLiteral("\" ")))
            << text.toStdString();
    }
    // A missing key is no error, unlike a key of the wrong type: the record loads and the field
    // stays unset.
    const auto missing = LastWindowPosition::loadFromString(QStringLiteral(R"({"width":10.0})"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->height.has_value());
}

TEST(WindowFrameRules, KeysFollowTheBuildKind)
{
    EXPECT_EQ(windowFrameKey(WindowType::Main, false, false), QStringLiteral("wm_Main"));
    EXPECT_EQ(windowFrameKey(WindowType::RemoteDesktop, false, false), QStringLiteral("wm_RemoteDesktop"));
    EXPECT_EQ(windowFrameKey(WindowType::Main, true, false), QStringLiteral("wm_incoming_Main"));
    EXPECT_EQ(windowFrameKey(WindowType::Terminal, false, true), QStringLiteral("wm_outgoing_Terminal"));
    // With both flags set, incoming wins over outgoing.
    EXPECT_EQ(windowFrameKey(WindowType::ViewCamera, true, true), QStringLiteral("wm_incoming_ViewCamera"));
}

TEST(WindowFrameRules, AbsurdOrMissingSizesFallBack)
{
    struct Row {
        std::optional<double> w, h;
        QSizeF expected;
    };
    const Row rows[] = {
        {800, 600, {800, 600}},       {0, 600, {1280, 600}},        {7000, 600, {1280, 600}},
        {800, std::nullopt, {800, 720}}, {std::nullopt, 0.5, {1280, 720}}, {6480, 1, {6480, 1}},
    };
    // Each side is judged on its own, so a bad width leaves a good height alone: 7000 by 600
    // becomes 1280 by 600. The limits shown are inclusive: a width of 6480 and a height of 1 are
    // kept, a height of 0.5 becomes 720.
    for (const Row& r : rows) {
        EXPECT_EQ(adjustRestoreMainWindowSize(r.w, r.h), r.expected);
    }
}

TEST(WindowFrameRules, AWindowOutOfReachIsCentred)
{
    // The screen starts at y = 25, so a top edge can be on the desktop and still above the usable
    // area.
    const QList<QRectF> one{QRectF(0, 25, 1920, 1055)};
    const QList<QRectF> two{QRectF(0, 25, 1920, 1055), QRectF(-1280, 0, 1280, 1024)};
    struct Row {
        const char* what;
        std::optional<double> left, top;
        double width;
        QList<QRectF> screens;
        std::optional<QPointF> expected;
    };
    const Row rows[] = {
        {"inside", 100, 80, 800, one, QPointF(100, 80)},
        {"left edge past the right screen edge", 3835, 80, 800, one, std::nullopt},
        {"left edge 10 short of the right edge", 1910, 80, 800, one, QPointF(1910, 80)},
        {"above every screen's top", 100, -5, 800, one, std::nullopt},
        {"right edge not past the left edge", -795, 80, 800, one, std::nullopt},
        {"on a second screen to the left", -700, 30, 800, two, QPointF(-700, 30)},
        {"missing offset", std::nullopt, 80, 800, one, std::nullopt},
        {"no screens: 3840 either way", 3000, 3000, 800, {}, QPointF(3000, 3000)},
        {"no screens, past 3840", 3835, 100, 800, {}, std::nullopt},
    };
    // An empty result tells the caller to centre the window. A sliver on the screen is not enough:
    // at left -795 a width of 800 ends at x = 5 and is refused, while left 1910 leaves 10 of the
    // 1920 and is kept. Without screens 3840 takes the place of the edge, so 3835 leaves 5 and is
    // refused too.
    for (const Row& r : rows) {
        EXPECT_EQ(adjustRestoreMainWindowOffset(r.left, r.top, r.width, r.screens), r.expected) << r.what;
    }
}

TEST(WindowFrameRules, DisplayListGivesRectanglesUntilItFails)
{
    EXPECT_TRUE(screenRectsFromDisplays(QString()).isEmpty());
    EXPECT_EQ(screenRectsFromDisplays(QStringLiteral(R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":800,"h":600}])")),
              (QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 800, 600)}));
    Prints prints;
    // The second entry has no y, w or h. Reading stops there with a message, but the rectangle
    // read before it is kept.
    EXPECT_EQ(screenRectsFromDisplays(QStringLiteral(R"([{"x":0,"y":0,"w":10,"h":10},{"x":1}])")),
              (QList<QRectF>{QRectF(0, 0, 10, 10)}));
    EXPECT_TRUE(prints.contains(QStringLiteral("Failed to parse displays: ")));
}

using test_support::waitFor;

// The first window of the process with the multi-window plugin, as the host
// shell sets it up, and the core bound for it.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION");
        window.setCentralWidget(new engine::EngineView(main));
        // None of the saved frames in these tests has this size, so a restored frame cannot be
        // mistaken for the one the window started with.
        window.resize(300, 200);
        window.show();
        fleet = engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
        main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        // Records are stored through the core, so its start has to finish before a test writes or
        // reads one.
        ASSERT_TRUE(waitFor(main.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    }
    // The environment belongs to the whole process. A test that sets the variable would otherwise
    // switch restoring off for the tests after it, even when it stopped early at a failed
    // assertion.
    void TearDown() override { ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION"); }

    AppOptions& options() { return main.registry().get<AppOptions>(); }
    // Waits until the write is done, so a restore started right afterwards finds the new record.
    void store(const QString& key, const LastWindowPosition& p) { waitFor(options().setLocalGuiOption(key, p.toString())); }

    // The id arrives in an asynchronous reply. If none comes the result is -1, which has no
    // window, so callers check the id or the window before they go on.
    qint64 createWindow(const QString& request)
    {
        std::optional<qint64> id;
        engine::MethodChannel(main.messenger(), engine::channels::windowfleetWindow())
            .invokeMethod(QStringLiteral("createWindow"), request,
                          [&](const engine::MethodReply& r) { id = r.value.toLongLong(); });
        EXPECT_TRUE(waitUntil([&] { return id.has_value(); }));
        return id.value_or(-1);
    }
    QWidget* windowOf(qint64 id) { return fleet->windowOf(id); }

    // Declared first, so the temporary HOME is in place before the engine is built and is removed
    // only after the engine is gone.
    test_support::TempHome home;
    // Further windows run nothing: the test drives them from here.
    engine::Engine main{[](engine::Engine&, const QStringList&) {}, {}};
    QMainWindow window;
    engine::WindowFleet* fleet = nullptr;
};

TEST_F(RestoreTest, MainWindowTakesItsSavedFrameUnlessTheEnvironmentSaysNo)
{
    store(QStringLiteral("wm_Main"), {500, 400, 60, 50, false, false});
    auto f = restoreWindowPosition(main, WindowType::Main);
    ASSERT_TRUE(waitFor(f));
    EXPECT_TRUE(f.result());
    // The record names the size first and QRect the position first: {500, 400, 60, 50} becomes
    // (60, 50) with size 500 by 400.
    EXPECT_EQ(window.geometry(), QRect(60, 50, 500, 400));

    ::setenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION", "1", 1);
    // This frame differs from the one in place in all four numbers, so a restore that ignored the
    // variable would show in the geometry.
    store(QStringLiteral("wm_Main"), {600, 450, 10, 20, false, false});
    auto g = restoreWindowPosition(main, WindowType::Main);
    ASSERT_TRUE(waitFor(g));
    EXPECT_FALSE(g.result());
    EXPECT_EQ(window.geometry(), QRect(60, 50, 500, 400)) << "nothing moves";
}

TEST_F(RestoreTest, MainWindowWithoutARecordOrOutOfReachIsLeftOrCentred)
{
    Prints prints;
    auto none = restoreWindowPosition(main, WindowType::Main);
    ASSERT_TRUE(waitFor(none));
    EXPECT_FALSE(none.result());
    EXPECT_TRUE(prints.contains(QStringLiteral("no window position saved, ignoring position restoration")));

    // Far right of every screen: the size is kept, the window is centred.
    store(QStringLiteral("wm_Main"), {400, 300, 9000, 50, false, false});
    auto f = restoreWindowPosition(main, WindowType::Main);
    ASSERT_TRUE(waitFor(f));
    EXPECT_EQ(window.size(), QSize(400, 300));
    const QRect area = window.screen()->availableGeometry();
    // The window may be centred with or without its frame, so the check allows the frame's width,
    // plus one pixel for halving odd widths.
    const int frame = window.frameGeometry().width() - window.width();
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - area.center().x()), frame + 1);
}

TEST_F(RestoreTest, SessionWindowsShiftByIdAndDisplayUnlessThePeerHasItsOwnRecord)
{
    const qint64 id = createWindow(QStringLiteral(R"({"type":1,"id":"p1"})"));
    ASSERT_GT(id, 0);
    QWidget* w = windowOf(id);
    ASSERT_NE(w, nullptr);
    w->show();
    // Both coordinates move by the same step, once per window id and once more per display. For
    // display 1 the kind record's left edge becomes 100 + (id + 1) * step.
    const double step = kNewWindowOffset;
    store(QStringLiteral("wm_RemoteDesktop"), {400, 300, 100, 80, false, false});
    struct Row {
        const char* what;
        std::optional<QString> peer;
        std::optional<int> display;
        QPoint expected;
    };
    const Row rows[] = {
        {"kind record, by window id", QStringLiteral("nobody"), std::nullopt,
         QPoint(int(100 + id * step), int(80 + id * step))},
        {"kind record, by id and display", QStringLiteral("nobody"), 1,
         QPoint(int(100 + (id + 1) * step), int(80 + (id + 1) * step))},
    };
    for (const Row& r : rows) {
        // No record is stored for the peer "nobody", so the restore falls back on the one for the
        // window kind.
        auto f = restoreWindowPosition(main, WindowType::RemoteDesktop, id, r.peer, r.display);
        ASSERT_TRUE(waitFor(f)) << r.what;
        EXPECT_TRUE(f.result()) << r.what;
        EXPECT_EQ(w->geometry(), QRect(r.expected, QSize(400, 300))) << r.what;
    }
    // The peer's own record is not shifted by the window id, only by the display.
    options().setPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_RemoteDesktop"),
                                    LastWindowPosition{420, 310, 100, 80, false, false}.toString());
    auto f = restoreWindowPosition(main, WindowType::RemoteDesktop, id, QStringLiteral("p1"), 1);
    ASSERT_TRUE(waitFor(f));
    // Display 1 adds one step of 30 to each side: 100 becomes 130 and 80 becomes 110. The window
    // id adds nothing, and the size 420 by 310 shows that the peer's own record was read.
    EXPECT_EQ(w->geometry(), QRect(130, 110, 420, 310));

    // Other kinds shift nothing and read no peer record.
    store(QStringLiteral("wm_FileTransfer"), {400, 300, 100, 80, false, false});
    // Peer, display and window id are passed as before, yet the frame lands exactly at the stored
    // (100, 80).
    auto g = restoreWindowPosition(main, WindowType::FileTransfer, id, QStringLiteral("p1"), 1);
    ASSERT_TRUE(waitFor(g));
    EXPECT_EQ(w->geometry(), QRect(100, 80, 400, 300));

    auto nothing = restoreWindowPosition(main, WindowType::FileTransfer);
    ASSERT_TRUE(waitFor(nothing));
    EXPECT_FALSE(nothing.result()) << "a session kind without a window id restores nothing";
}

TEST_F(RestoreTest, MaximizedAndFullScreenFollowThePlacing)
{
    const qint64 id = createWindow(QStringLiteral(R"({"type":5})"));
    QWidget* w = windowOf(id);
    ASSERT_NE(w, nullptr);
    w->show();
    store(QStringLiteral("wm_Terminal"), {400, 300, 50, 40, true, false});
    auto f = restoreWindowPosition(main, WindowType::Terminal, id, std::nullopt, std::nullopt, RestoreTiming{0});
    ASSERT_TRUE(waitFor(f));
    // Tests the one flag, since the window state is a set of flags and others may be set beside
    // it.
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);

    // Another window's full screen is asked of that window; its own frame is left alone.
    engine::Engine* other = fleet->engineOf(id);
    ASSERT_NE(other, nullptr);
    QVariantList asked;
    // The engines of further windows run an empty entry here, so the test answers on the window's
    // channel itself and notes what it is asked.
    engine::MethodChannel(other->messenger(), engine::channels::windowfleetInterWindow())
        .setMethodCallHandler([&](const engine::MethodCall& call, const engine::MethodResult& result) {
            if (call.method == QLatin1String("set_fullscreen")) {
                asked.append(call.arguments.toMap().value(QStringLiteral("arguments")));
            }
            result.success();
        });
    store(QStringLiteral("wm_Terminal"), {400, 300, 70, 60, false, true});
    auto g = restoreWindowPosition(main, WindowType::Terminal, id, std::nullopt, std::nullopt, RestoreTiming{0});
    ASSERT_TRUE(waitFor(g));
    // The request travels to the other window's engine and may arrive after the restore has
    // finished, so it is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
    // The argument is the text "true", not a boolean, and it is sent exactly once.
    EXPECT_EQ(asked, QVariantList{QStringLiteral("true")});
}

// The main window takes its saved frame during its start-up.
TEST(MainWindowStart, TakesItsSavedFrame)
{
    test_support::TempHome home;
    ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION");
    {
        // This engine only writes the record. Its scope ends before the real one is built, so the
        // main window has to find the frame in what was stored under the temporary HOME.
        engine::Engine setup{{}, {}};
        setup.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        ASSERT_TRUE(waitFor(setup.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
        ASSERT_TRUE(waitFor(setup.registry().get<AppOptions>().setLocalGuiOption(
            QStringLiteral("wm_Main"), LastWindowPosition{520, 410, 40, 30, false, false}.toString())));
    }
    engine::Engine main{&app::main, {}};
    main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    QMainWindow window;
    window.setCentralWidget(new engine::EngineView(main));
    main.run();
    // Start-up runs on after run() returns, so visibility and frame are waited for together; a
    // check made at once would see the window before it is placed.
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.geometry() == QRect(40, 30, 520, 410); }))
        << "at " << window.geometry().x() << "," << window.geometry().y() << " " << window.width() << "x"
        << window.height();
}

// Session windows started by App's entry restore their frame before they show,
// except a remote-desktop window opened for a given screen.
TEST(SessionWindowStart, RestoresTheSavedFrameUnlessAScreenIsGiven)
{
    test_support::TempHome home;
    ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION");
    engine::Engine main{&app::main, {}};
    QMainWindow window;
    window.setCentralWidget(new engine::EngineView(main));
    auto* fleet =
        engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
    fleet->setOnWindowCreated([](engine::Engine& e) { e.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g")); });
    main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    ASSERT_TRUE(waitFor(main.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    waitFor(main.registry().get<AppOptions>().setLocalGuiOption(
        QStringLiteral("wm_RemoteDesktop"), LastWindowPosition{420, 310, 100, 80, false, false}.toString()));

    auto open = [&](const QString& request) {
        std::optional<qint64> id;
        engine::MethodChannel(main.messenger(), engine::channels::windowfleetWindow())
            .invokeMethod(QStringLiteral("createWindow"), request,
                          [&](const engine::MethodReply& r) { id = r.value.toLongLong(); });
        EXPECT_TRUE(waitUntil([&] { return id.has_value(); }));
        QWidget* w = fleet->windowOf(id.value_or(-1));
        // Returns as soon as the window is visible, and callers check the geometry without another
        // wait. A frame restored only after showing could therefore fail the test.
        EXPECT_TRUE(w && waitUntil([&] { return w->isVisible(); }));
        return std::make_pair(id.value_or(-1), w);
    };
    // The peer p9 has no record of its own, so the kind record applies, shifted by the window id
    // and by one more step for display 1.
    const auto [plainId, plain] = open(QStringLiteral(R"({"type":1,"id":"p9","display":1})"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->geometry(), QRect(QPoint(int(100 + (plainId + 1) * kNewWindowOffset),
                                              int(80 + (plainId + 1) * kNewWindowOffset)),
                                       QSize(420, 310)));
    const auto [screenId, onScreen] =
        open(QStringLiteral(R"({"type":1,"id":"p9","screen_rect":{"l":0,"t":0,"r":800,"b":600}})"));
    ASSERT_NE(onScreen, nullptr);
    // Only the size is compared, and only against the saved one: the test shows that the record
    // was not used, not which frame the window has instead.
    EXPECT_NE(onScreen->size(), QSize(420, 310)) << "window " << screenId << " kept the frame it was made with";
}

} // namespace
} // namespace app
