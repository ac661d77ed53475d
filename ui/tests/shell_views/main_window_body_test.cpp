// The tab body as the first window of a process uses it: its close button
// takes the window out of the active windows, leaves full screen first and
// hides it; moves and resizes store the main window's frame once they rest.

#include "widgets/tabs/tabbar_widget.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/window_manager.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "full_screen_at_hide.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

// Builds the engine, its view and a DesktopTab step by step, as the first window of a process
// would have them, then drives them through window calls and real geometry changes. Set-up order
// matters: the plugin and platform are ready before the window shows, window 0 is registered as
// active before the tab body exists, and close is intercepted last. The tests then look at the
// window, the manager's active list and the core's call log.
class MainWindowBody : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setCentralWidget(new engine::EngineView(main));
        engine::WindowManagerPlugin::registerWith(
            main.registrarForPlugin(QLatin1String(engine::WindowManagerPlugin::kPluginKey)));
        main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        QFuture<void> started = main.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
        main.registry().get<WindowRole>().setRole(DesktopType::main);
        window.resize(700, 500);
        window.show();
        QFuture<void> active = manager().registerActiveWindow(0);
        ASSERT_TRUE(waitUntil([&] { return active.isFinished() && manager().activeWindows().contains(0); }));
        controller.add(QStringLiteral("Home"));
        body = std::make_unique<DesktopTab>(main, controller, DesktopTab::Options{});
        // The close button reports to the page instead of closing.
        QFuture<QVariant> prevented =
            firstWindowCall(main, QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), true}});
        ASSERT_TRUE(waitUntil([&] { return prevented.isFinished(); }));
    }

    PelloraMultiWindowManager& manager() { return main.registry().get<PelloraMultiWindowManager>(); }

    test_support::TempHome home;
    engine::Engine main{{}, {}};
    QMainWindow window;
    DesktopTabController controller{DesktopTabType::main};
    // Declared last, so it is destroyed first, while the controller and engine it was built from
    // still exist.
    std::unique_ptr<DesktopTab> body;
};

TEST_F(MainWindowBody, TheCloseButtonLeavesTheActiveWindowsAndFullScreenThenHides)
{
    window.showFullScreen();
    // Full screen must really be reached before the close, or the watcher's check at hide time
    // would pass without proving anything.
    ASSERT_TRUE(waitUntil([&] { return window.isFullScreen(); }));
    test::FullScreenAtHide watch(&window);

    firstWindowCall(main, QStringLiteral("close"));
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }, 10000));
    EXPECT_FALSE(watch.fullScreenWhenHidden);
    // Set-up waited until 0 was in this list, so its absence now is the work of the close.
    EXPECT_FALSE(manager().activeWindows().contains(0));
    EXPECT_EQ(controller.length(), 1) << "the main window keeps its tabs";
}

TEST_F(MainWindowBody, MovesStoreTheMainWindowsFrameOnceTheyRest)
{
    const auto saves = [] {
        int n = 0;
        for (const std::string& line : core::readCallLog()) {
            // The condition adds 0 or 1, so a log line counts once when it holds both words.
            n += line.find("wm_Main") != std::string::npos && line.find("set") != std::string::npos;
        }
        return n;
    };
    int before = saves();
    window.move(30, 30);
    // The first move's save has to land before the next baseline is taken; arriving later, it
    // would be counted with the burst below.
    ASSERT_TRUE(waitUntil([&] { return saves() > before; }, 5000));
    before = saves();
    window.move(60, 40);
    window.resize(720, 520);
    window.move(70, 50);
    ASSERT_TRUE(waitUntil([&] { return saves() > before; }, 5000));
    // Two moves and a resize in quick succession must end in one save: with 1 save before the
    // burst, the log holds 2 after it, not 4.
    EXPECT_EQ(saves(), before + 1);
}

} // namespace
} // namespace app
