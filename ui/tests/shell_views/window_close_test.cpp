// Closing windows: a session window's close button hides it and takes it out
// of the active windows; the main window's does the same for the main
// window, and the process is asked to end once no window is active.

#include "main/main.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/engine_window.h"
#include "engine/method_channel.h"
#include "engine/plugins/window_manager.h"
#include "engine/plugins/windowfleet.h"
#include "models/platform/platform_ffi.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "services/windows/multi_window_manager.h"

#include <gtest/gtest.h>

#include <QMainWindow>

namespace app {
namespace {

using test_support::waitUntil;

// The order of the two closes matters: the session window goes first, while the main window still
// keeps the process going, and only the second close leaves no window active.
TEST(WindowClose, HidesWindowsAndEndsTheProcessWhenNoneIsActive)
{
    test_support::TempHome home;
    // The engine runs the application's real entry. It is declared before the window, so the
    // window and its view are destroyed first.
    engine::Engine main{&app::main, {}};
    QMainWindow window;
    window.setCentralWidget(new engine::EngineView(main));
    engine::WindowManagerPlugin::registerWith(
        main.registrarForPlugin(QLatin1String(engine::WindowManagerPlugin::kPluginKey)));
    auto* fleet =
        engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
    fleet->setOnWindowCreated(
        [](engine::Engine& e) {
            // A session window gets an engine of its own, so it needs the device info again;
            // setting it on the main engine does not cover it.
            e.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        });
    main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    int terminateCalls = 0;
    engine::MethodChannel(main.platformMessenger(), engine::channels::hostChannel())
        .setMethodCallHandler([&](const engine::MethodCall& call, const engine::MethodResult& result) {
            // The request is counted and answered with success, but nothing ends the process, so
            // the test can go on and see it repeated.
            terminateCalls += call.method == QLatin1String("terminate") ? 1 : 0;
            result.success();
        });
    main.run();
    auto& windows = main.registry().get<PelloraMultiWindowManager>();
    // The main window is listed under id 0. Closing before it is listed would not show that the
    // close takes it out.
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && windows.activeWindows().contains(0); }));

    std::optional<qint64> id;
    engine::MethodChannel(main.messenger(), engine::channels::windowfleetWindow())
        .invokeMethod(QStringLiteral("createWindow"), QStringLiteral(R"({"type":2,"id":"123"})"),
                      [&](const engine::MethodReply& r) { id = r.value.toLongLong(); });
    ASSERT_TRUE(waitUntil([&] { return id && fleet->windowOf(*id) && fleet->windowOf(*id)->isVisible(); }));
    // The id has to be in the active windows first, or the wait for its removal below could pass
    // without the close having done anything.
    windows.registerActiveWindow(*id);

    auto closeButton = [&](const QString& channel, const QVariant& args) {
        engine::MethodChannel(main.messenger(), channel).invokeMethod(QStringLiteral("close"), args);
    };
    closeButton(engine::channels::windowfleetWindow(), *id);
    ASSERT_TRUE(waitUntil([&] { return !windows.activeWindows().contains(*id); }));
    // Out of the active windows does not mean destroyed: the fleet still returns the window, only
    // hidden.
    ASSERT_NE(fleet->windowOf(*id), nullptr) << "kept for re-use";
    EXPECT_FALSE(fleet->windowOf(*id)->isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(terminateCalls, 0) << "the main window is still active";

    closeButton(engine::channels::windowManager(), QVariantMap{});
    ASSERT_TRUE(waitUntil([&] { return terminateCalls >= 2; })) << "asked at once and again until the end";
    EXPECT_FALSE(window.isVisible());
    // The user closed once; the window the application closes on its way out
    // is not another request.
    core::drainCoreTasks(5000);
    // The terminate request came at least twice, yet the core may hear of the main window's close
    // only once.
    EXPECT_EQ(test::coreCallCount("main_on_main_window_close"), 1);
}

} // namespace
} // namespace app
