/*
 * Tests the host shell at two levels. The ShellTest and AppDelegate cases run in this process with
 * core functions that only count, and ShellTest adds a fake microphone and talks to the engines
 * over their channels. The Harrowin cases start a built program and judge it by its output and
 * exit code. A window's engine and plugins exist only after awakeFromNib, and the engine's entry
 * runs only once the event loop turns.
 */
#include "main_gui_window.h"

#include "app_delegate.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/windowfleet.h"
#include "host_channel.h"

#include "test_support/temp_home.h"
#include "harrowin_process.h"

#include "test_support/method_call.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <optional>
#include <unistd.h>
#include <thread>

namespace runner {
namespace {

using test_support::waitUntil;

// Goes through the engine's messenger, so it serves the first window, a further window and an
// engine without a window alike.
std::optional<engine::MethodReply> call(engine::Engine& e, const QString& channel, const QString& method,
                                        const QVariant& args = {})
{
    return test_support::callAndWait(e.messenger(), channel, method, args);
}

// The status and the answer to a request are set apart from each other here, whereas the system's
// class derives the second from the first.
class FakeMicrophone : public MicrophoneAccess {
public:
    int status() override { return statusValue; }
    // The callback and the answer are copied into the thread, which is detached and so may not
    // refer to this object.
    void request(std::function<void(bool)> done) override
    {
        // Answers from another thread, as the system's completion does.
        std::thread([done, granted = grant] { done(granted); }).detach();
    }
    int statusValue = 0;
    bool grant = false;
};

// Counts the calls of the two core exports. The functions that exports() returns hold this
// object's address, so it must stay in place and outlive whatever keeps them.
struct CoreCalls {
    int coreMain = 0;
    int untitled = 0;
    CoreExports exports()
    {
        return {[this] { return ++coreMain; }, [this] { ++untitled; }};
    }
};

// The host shell's key and the sixteen plugins, in order of registration. They are written out
// instead of taken from the plugins' constants, so a changed key fails the test too.
const QStringList kFirstWindowKeys = {
    QStringLiteral("PelloraPlugin"),      QStringLiteral("DropTargetPlugin"),
    QStringLiteral("WindowfleetPlugin"),  QStringLiteral("DeviceInfoPlugin"),
    QStringLiteral("FileSelectorPlugin"), QStringLiteral("CursorcraftPlugin"),
    QStringLiteral("PackageInfoPlugin"),  QStringLiteral("StandardDirsPlugin"),
    QStringLiteral("ScreenListPlugin"),   QStringLiteral("SqliteStorePlugin"),
    QStringLiteral("PixelpostPlugin"),    QStringLiteral("DeepLinkPlugin"),
    QStringLiteral("UrlLauncherPlugin"),  QStringLiteral("VideoPlayerPlugin"),
    QStringLiteral("KeepAwakePlugin"),    QStringLiteral("WindowManagerPlugin"),
    QStringLiteral("WindowSizePlugin"),
};

// The host shell's key and twelve plugins. The order differs from the first window's: the file
// selector moves from fifth place to next to last.
const QStringList kFurtherWindowKeys = {
    QStringLiteral("PelloraPlugin"),     QStringLiteral("DropTargetPlugin"),  QStringLiteral("DeviceInfoPlugin"),
    QStringLiteral("CursorcraftPlugin"), QStringLiteral("PackageInfoPlugin"), QStringLiteral("StandardDirsPlugin"),
    QStringLiteral("SqliteStorePlugin"), QStringLiteral("DeepLinkPlugin"),    QStringLiteral("UrlLauncherPlugin"),
    QStringLiteral("KeepAwakePlugin"),   QStringLiteral("WindowSizePlugin"),  QStringLiteral("FileSelectorPlugin"),
    QStringLiteral("PixelpostPlugin"),
};

// Gives each test its own runtime folder, microphone and counters. The windows are locals of the
// test bodies, so they are gone before the members that their services and core functions point
// to.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() : previousRuntime(qgetenv("XDG_RUNTIME_DIR"))
    {
        // The deep-link socket of the first window goes in a folder of this test's own.
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
        services.microphone = microphone;
        services.terminate = [this] { ++terminations; };
    }

    ~ShellTest() override
    {
        // An unset variable and an empty one both read as empty here, and both end up unset.
        if (previousRuntime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previousRuntime);
        }
    }

    // Read in the constructor's initialiser, before the body overwrites the variable.
    QByteArray previousRuntime;
    test_support::TempDir runtime;
    // Shared with the services, so a test can change the answers while a window is using them.
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    HostServices services;
    int terminations = 0;
    CoreCalls core;
};

TEST_F(ShellTest, StartUpCallsTheCoreThenRegistersPluginsInOrder)
{
    MainGuiWindow window({QStringLiteral("--connect"), QStringLiteral("123")}, core.exports(), services);
    window.awakeFromNib();
    // Already 1 without a turn of the loop, since awakeFromNib calls the core directly.
    EXPECT_EQ(core.coreMain, 1);
    ASSERT_NE(window.engine(), nullptr);
    EXPECT_EQ(window.engine()->arguments(), (QStringList{QStringLiteral("--connect"), QStringLiteral("123")}));
    EXPECT_EQ(window.engine()->pluginKeys(), kFirstWindowKeys);
    // The run is queued, so started() can turn true only while waitUntil lets the loop work.
    EXPECT_TRUE(waitUntil([&] { return window.engine()->started(); })) << "App's entry runs in the first engine";

    // Going through the fleet's channel makes the callback from awakeFromNib set up the new
    // window, as it would in the program.
    const auto id = call(*window.engine(), engine::channels::windowfleetWindow(), QStringLiteral("createWindow"),
                         QStringLiteral(R"({"type":2})"));
    ASSERT_TRUE(id && id->kind == engine::MethodReply::Kind::Success);
    // The reply's value is the new window's id, by which the fleet finds its engine.
    engine::Engine* further = window.plugins().fleet->engineOf(id->value.toLongLong());
    ASSERT_NE(further, nullptr);
    EXPECT_EQ(further->pluginKeys(), kFurtherWindowKeys);

    // The further window answers the host channel too, for its own window.
    const auto mic = call(*further, engine::channels::hostChannel(), QStringLiteral("canRecordAudio"));
    ASSERT_TRUE(mic);
    // 0 is the fake's default, while the system's class gives only 1 or -1. This shows that the
    // services given to the first window were passed on to the further one.
    EXPECT_EQ(mic->value.toInt(), 0);
}

TEST_F(ShellTest, MainWindowStaysHiddenUntilTheUserInterfaceShowsIt)
{
    MainGuiWindow window({}, core.exports(), services);
    window.awakeFromNib();
    // Swallowed by MainGuiWindow::setVisible, as the window manager still keeps the window hidden.
    window.show();
    EXPECT_FALSE(window.isVisible()) << "hidden at launch";
    // The request on the window manager's channel is what ends the hiding; the reply itself is not
    // looked at.
    call(*window.engine(), engine::channels::windowManager(), QStringLiteral("show"));
    EXPECT_TRUE(window.isVisible());
    // Hiding is never held back, because setVisible checks the window manager only when asked to
    // show.
    window.hide();
    window.show();
    EXPECT_TRUE(window.isVisible()) << "once shown, ordering works as usual";
}

TEST_F(ShellTest, HostChannelAnswersByTheTable)
{
    MainGuiWindow window({}, core.exports(), services);
    window.awakeFromNib();
    engine::Engine& e = *window.engine();
    const QString host = engine::channels::hostChannel();
    // Lightness runs from 0 to 255. The dark palette's window colour 0x2b is 43, below the limit
    // of 128; the light rows count on the style's standard window colour being at least 128.
    const auto isDark = [&] { return window.palette().color(QPalette::Window).lightness() < 128; };

    const struct {
        const char* name;
        QVariant arguments;
        bool dark;
    } themes[] = {
        {"dark", QVariantMap{{QStringLiteral("themeName"), QStringLiteral("dark")}}, true},
        {"light", QVariantMap{{QStringLiteral("themeName"), QStringLiteral("light")}}, false},
        {"other text", QVariantMap{{QStringLiteral("themeName"), QStringLiteral("sepia")}}, true},
        {"no themeName", QVariantMap{}, false},
        {"themeName not a text", QVariantMap{{QStringLiteral("themeName"), 1}}, false},
        {"not a map", QStringLiteral("dark"), false},
    };
    // All rows use one window, so each begins with the palette of the row before: "light" has to
    // undo "dark", and "no themeName" has to undo "other text". The last two rows find it light
    // and must leave it so.
    for (const auto& row : themes) {
        const auto reply = call(e, host, QStringLiteral("setWindowTheme"), row.arguments);
        ASSERT_TRUE(reply) << row.name;
        EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success) << row.name;
        // The handler calls success() without a value, which arrives as an invalid variant.
        EXPECT_FALSE(reply->value.isValid()) << row.name;
        EXPECT_EQ(isDark(), row.dark) << row.name;
    }

    // The fake is changed between the calls, so a status kept from an earlier call would show
    // here.
    for (int status : {0, 1, -1}) {
        microphone->statusValue = status;
        EXPECT_EQ(call(e, host, QStringLiteral("canRecordAudio"))->value.toInt(), status);
    }
    for (bool grant : {true, false}) {
        microphone->grant = grant;
        // The answer comes from the fake's own thread, and call() waits until it has come back to
        // this one.
        const auto reply = call(e, host, QStringLiteral("requestRecordAudio"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value.toBool(), grant);
    }

    const auto terminated = call(e, host, QStringLiteral("terminate"));
    ASSERT_TRUE(terminated);
    // The fixture's terminate only counts; the default one would have asked the test's own
    // application to quit.
    EXPECT_EQ(terminations, 1);

    // Close to a known name but not one of the four, so it falls through to the last branch.
    EXPECT_EQ(call(e, host, QStringLiteral("getWindowTheme"))->kind, engine::MethodReply::Kind::NotImplemented);
}

TEST_F(ShellTest, ThemeWithoutAWindowStillAnswersNull)
{
    // No view is ever made for this engine and it is not run. The theme call therefore finds no
    // widget to colour, but must still reply.
    engine::Engine bare({}, {});
    installHostChannel(*bare.registrarForPlugin(QStringLiteral("PelloraPlugin")), services);
    const auto reply = call(bare, engine::channels::hostChannel(), QStringLiteral("setWindowTheme"),
                            QVariantMap{{QStringLiteral("themeName"), QStringLiteral("dark")}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success);
}

TEST(AppDelegate, UntitledFileReachesTheCoreOnlyAfterLaunch)
{
    CoreCalls core;
    AppDelegate delegate(core.exports());
    // The answer is true even though the core is not called yet.
    EXPECT_TRUE(delegate.applicationShouldOpenUntitledFile());
    EXPECT_EQ(core.untitled, 0);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.launched());
    EXPECT_TRUE(delegate.applicationShouldOpenUntitledFile());
    EXPECT_TRUE(delegate.applicationShouldOpenUntitledFile());
    // Three requests were made, and the one before launch is not made up for afterwards.
    EXPECT_EQ(core.untitled, 2);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

TEST(Harrowin, StartsTheFirstEngineWithTheStandInCore)
{
    test_support::TempDir home;
    QProcess process;
    process.setProcessEnvironment(test::programEnvironment(&home));
    process.start(test::inBinDir("Harrowin"), {QStringLiteral("--password"), QStringLiteral("secret")});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    // The program would run on by itself, so the marker tells when its start-up is far enough to
    // end it.
    QByteArray out = test::readUntil(process, "app entry ran in window 0");
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Picks up what was written between the marker and the end, so the search below covers the
    // whole run.
    out += process.readAllStandardOutput();
    const QByteArray all = out + process.readAllStandardError();
    EXPECT_TRUE(out.contains("pellora: app entry ran in window 0")) << all.toStdString();
    // The password given at the start is a word to search for in both output streams.
    EXPECT_FALSE(all.contains("secret")) << "launch arguments never reach the output";
}

// The user interface's debug lines stay out of a user's terminal unless the
// logging rules of the environment ask for them.
TEST(Harrowin, DebugLinesOnlyWhenTheLoggingRulesAskForThem)
{
    struct Case {
        // Null stands for a run without the variable.
        const char* rules;
        bool debugShown;
    };
    // The program switches off pellora.*.debug itself, and rules from the environment win over
    // that. The third case names just the category of the line looked for; the fourth names a
    // different one, so the line stays hidden.
    const Case cases[] = {{nullptr, false},
                          {"pellora.*.debug=true", true},
                          {"pellora.ui.shell.debug=true", true},
                          {"pellora.ui.bridge.debug=true", false}};
    for (const Case& c : cases) {
        test_support::TempDir home;
        QProcess process;
        QProcessEnvironment env = test::programEnvironment(&home);
        // Rules inherited from the shell that runs the tests would otherwise decide the first
        // case.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (c.rules) {
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(c.rules));
        }
        process.setProcessEnvironment(env);
        process.start(test::inBinDir("Harrowin"), {});
        ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
        const QByteArray out = test::readUntil(process, "app entry ran in window 0");
        // The entry logs its launch arguments before its marker.
        EXPECT_TRUE(out.contains("app entry ran in window 0")) << (c.rules ? c.rules : "(none)");
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // Debug lines go to standard error, which readUntil does not touch, so after the end all
        // of it can be read at once.
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(err.contains("launch args: ["), c.debugShown) << (c.rules ? c.rules : "(none)") << "\n"
                                                                      << err.toStdString();
    }
}

TEST(Harrowin, HandsALinkToTheRunningFirstWindowAndEnds)
{
    test_support::TempDir runtime;
    const QString runtimeDir = QString::fromStdString(runtime.path().string());
    // Declared before the server, whose callback writes to it, so that it is destroyed after the
    // server.
    QStringList links;
    // This test plays the running first window. The path has to be the one the started program
    // works out from XDG_RUNTIME_DIR, which is why both use the same folder.
    engine::DeepLinkServer running(runtimeDir + QStringLiteral("/pellora/links"), ::geteuid(),
                                   [&](const QString& link) { links.append(link); });
    // Has to listen before the process starts: a link that cannot be handed over lets the program
    // carry on and open a first window of its own.
    ASSERT_TRUE(running.listen());

    QProcess process;
    QProcessEnvironment env = test::programEnvironment(nullptr);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    process.setProcessEnvironment(env);
    process.start(test::inBinDir("Harrowin"), {QStringLiteral("pellora://connect/123?password=x")});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    // The listener needs the loop to read while the process runs.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(process.readAllStandardOutput().contains("app entry ran")) << "no second first window";
    // The sender may end before this loop has read the link, so its exit alone does not mean that
    // the link is here.
    EXPECT_TRUE(waitUntil([&] { return !links.isEmpty(); }));
    // Comparing the whole list shows that the link came once, with its query part intact.
    EXPECT_EQ(links, QStringList{QStringLiteral("pellora://connect/123?password=x")});
}

TEST(Harrowin, WithoutTheCoreExportsItFailsCleanly)
{
    QProcess process;
    process.setProcessEnvironment(test::programEnvironment(nullptr));
    // In this program the lookup of the core's main fails, so harrowinMain prints the error and
    // returns 1 before any window is made.
    process.start(test::inBinDir("harrowin_without_core"), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no crash";
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("missing its export pellora_core_main"));
}

} // namespace
} // namespace runner
