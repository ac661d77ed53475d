// The install window over the stand-in core: the offered folder and
// choices, what "Accept and Install" hands the core, the process ending with
// the installed program started, and the page coming back with the core's
// reason when it refuses.

#include "pages/install/install_page.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

struct InstallWindow {
    InstallWindow() : engine(&app::main, {QStringLiteral("--install")})
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        view = new engine::EngineView(engine);
        window.setCentralWidget(view);
        engine.run();
    }
    InstallPageBody* body() const { return view->findChild<InstallPageBody*>(); }
    template <class T>
    T* child(const char* name) const
    {
        return body()->findChild<T*>(QString::fromLatin1(name));
    }
    bool ready() const { return window.isVisible() && body(); }

    engine::Engine engine;
    QMainWindow window;
    engine::EngineView* view = nullptr;
};

// The last call of `function` in the call log.
QString lastCall(const std::string& function)
{
    QString last;
    for (const std::string& line : core::readCallLog()) {
        if (line.find("\"" + function + "\"") != std::string::npos) {
            last = QString::fromStdString(line);
        }
    }
    return last;
}

TEST(InstallChoices, OnlyTheTextZeroTurnsAChoiceOff)
{
    const struct {
        const char* json;
        bool startMenu, desktopIcon, printer;
        const char* text;
    } rows[] = {
        {"{}", true, true, true, " startmenu desktopicon printer"},
        {R"({"STARTMENUSHORTCUTS": "0"})", false, true, true, " desktopicon printer"},
        {R"({"DESKTOPSHORTCUTS": "0"})", true, false, true, " startmenu printer"},
        {R"({"STARTMENUSHORTCUTS": "0", "DESKTOPSHORTCUTS": "0", "PRINTER": "0"})", false, false, false, ""},
        {R"({"PRINTER": 0, "DESKTOPSHORTCUTS": "1"})", true, true, true, " startmenu desktopicon printer"},
        {"not json", true, true, true, " startmenu desktopicon printer"},
        {"[]", true, true, true, " startmenu desktopicon printer"},
    };
    for (const auto& row : rows) {
        const InstallChoices c = InstallChoices::fromCore(QString::fromLatin1(row.json));
        EXPECT_EQ(c.startMenu, row.startMenu) << row.json;
        EXPECT_EQ(c.desktopIcon, row.desktopIcon) << row.json;
        EXPECT_EQ(c.printer, row.printer) << row.json;
        EXPECT_EQ(c.toCoreText(), QString::fromLatin1(row.text)) << row.json;
    }
}

// In a child process (GoogleTest starts this program again for the
// EXPECT_EXIT, in the test's HOME): turns the desktop icon off, accepts,
// checks that the page stays inert, and waits for the installation to end the
// process. Returning, with the reason on stderr, fails the EXPECT_EXIT.
void acceptAndWaitForTheEnd()
{
    const auto failed = [](const char* why) { std::fprintf(stderr, "%s\n", why); };
    InstallWindow w;
    if (!waitUntil([&] { return w.ready(); })) {
        return failed("no install window");
    }
    auto* desktopIcon = w.child<QCheckBox>("Create desktop icon");
    if (!desktopIcon || !desktopIcon->isChecked()) {
        return failed("the desktop icon is not offered ticked");
    }
    desktopIcon->click();
    w.child<QPushButton>("accept")->click();

    if (!w.body()->busy() || !w.child<QProgressBar>("progress")->isVisible()) {
        return failed("no progress while it installs");
    }
    for (const char* name : {"accept", "cancel", "changePath", "runWithout"}) {
        if (w.child<QPushButton>(name)->isEnabled()) {
            return failed(name);
        }
    }
    if (w.child<QCheckBox>("Create start menu shortcuts")->isEnabled()) {
        return failed("an option can still change");
    }
    const QString path = w.body()->path();
    w.body()->takeChosenFolder(QStringLiteral("/elsewhere"));
    if (w.body()->path() != path) {
        return failed("a chosen folder still changes the path");
    }
    // Nothing on the page ends it: only the end of the process does.
    waitUntil([] { return false; }, 30000);
    failed("the installation did not end the process");
}

// The program the stand-in starts once it is done: a script that leaves
// "relaunched" in HOME, so the test sees it ran after the process ended.
void relaunchNotesItRan(const test_support::SharedTempHome& home)
{
    const std::filesystem::path program = home.path() / "relaunch.sh";
    std::ofstream(program) << "#!/bin/sh\necho ran > \"$HOME/relaunched.tmp\" && mv \"$HOME/relaunched.tmp\" \"$HOME/relaunched\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    test::writeTestAnswers(
        (R"({"install": {"show_run_without_install": false, "relaunch": ")" + program.string() + R"("}})").c_str());
}

TEST(InstallPage, AcceptHandsTheCoreTheChoicesAndThePathAndTheInstalledProgramTakesOver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::SharedTempHome home;
    relaunchNotesItRan(home);

    EXPECT_EXIT(acceptAndWaitForTheEnd(), ::testing::ExitedWithCode(0), "");

    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(home.path() / "relaunched"); }))
        << "the installed program was not started";
    const QString call = lastCall("install_install_me");
    EXPECT_TRUE(call.contains(QStringLiteral(R"("options":" startmenu printer")"))) << call.toStdString();
    const QString path = QString::fromStdString((home.path() / ".local/opt/Pellora").string());
    EXPECT_TRUE(call.contains(QStringLiteral(R"("path":")") + path + QLatin1Char('"'))) << call.toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/opt/Pellora"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/applications/pellora.desktop"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Desktop/pellora.desktop")) << "the desktop icon was off";
}

// In the child: presses "Run without install" and waits for the stand-in to
// end the process; returning fails the EXPECT_EXIT.
void runWithoutInstallAndWaitForTheEnd()
{
    InstallWindow w;
    if (!waitUntil([&] { return w.ready(); })) {
        std::fprintf(stderr, "no install window\n");
        return;
    }
    w.child<QPushButton>("runWithout")->click();
    waitUntil([] { return false; }, 30000);
    std::fprintf(stderr, "running without install did not end the process\n");
}

TEST(InstallPage, RunWithoutInstallStartsTheApplicationAndInstallsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::SharedTempHome home;
    relaunchNotesItRan(home);

    EXPECT_EXIT(runWithoutInstallAndWaitForTheEnd(), ::testing::ExitedWithCode(0), "");

    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(home.path() / "relaunched"); }))
        << "the application was not started";
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/opt/Pellora"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/applications/pellora.desktop"));
}

// The core's "show" answer hides the button when true; only false offers it.
// Pressing it here, where the application cannot start (so this process
// stays), leaves the page as it is and shows no failure.
TEST(InstallPage, RunWithoutInstallIsOfferedOnlyWhenTheCoreAnswersFalse)
{
    const struct {
        const char* answers;
        bool offered;
    } rows[] = {
        {"{}", false},
        {R"({"install": {"show_run_without_install": true}})", false},
        {R"({"install": {"show_run_without_install": false, "relaunch": "/nonexistent/Harrowin"}})", true},
    };
    for (const auto& row : rows) {
        test_support::TempHome home;
        test::writeTestAnswers(row.answers);
        InstallWindow w;
        ASSERT_TRUE(waitUntil([&] { return w.ready(); })) << row.answers;
        auto* runWithout = w.child<QPushButton>("runWithout");
        ASSERT_EQ(runWithout != nullptr, row.offered) << row.answers;
        if (runWithout) {
            EXPECT_TRUE(runWithout->isVisible());
            runWithout->click();
            EXPECT_TRUE(waitUntil([] { return !lastCall("install_run_without_install").isEmpty(); }));
            EXPECT_FALSE(w.body()->busy()) << "the page stays as it is";
            auto* failure = w.child<QLabel>("failure");
            EXPECT_TRUE(failure == nullptr || !failure->isVisible());
        }
    }
}

TEST(InstallPage, ARefusedInstallationGivesThePageBackWithTheReason)
{
    test_support::TempHome home;
    std::ofstream(home.path() / "a-file") << "x";
    const std::string blocked = (home.path() / "a-file/Pellora").string();
    // A program that cannot start keeps this process after a good installation.
    test::writeTestAnswers(
        ("{\"install\": {\"path\": \"" + blocked + "\", \"relaunch\": \"/nonexistent/Harrowin\"}}").c_str());
    InstallWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.ready(); }));
    w.child<QPushButton>("accept")->click();
    ASSERT_TRUE(waitUntil([&] { return !w.body()->busy(); }));
    auto* failure = w.child<QLabel>("failure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(failure->text().contains(QStringLiteral("Cannot write to"))) << failure->text().toStdString();
    EXPECT_FALSE(w.child<QProgressBar>("progress")->isVisible());
    EXPECT_TRUE(w.child<QPushButton>("accept")->isEnabled());

    w.body()->takeChosenFolder(QString::fromStdString(home.path().string()) + QStringLiteral("/apps/"));
    EXPECT_EQ(w.body()->path(), QString::fromStdString(home.path().string()) + QStringLiteral("/apps/Pellora"));
    w.child<QPushButton>("accept")->click();
    ASSERT_TRUE(waitUntil([&] { return !w.body()->busy(); }));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/Pellora"));
    EXPECT_TRUE(failure->text().contains(QStringLiteral("Installed, but /nonexistent/Harrowin could not be started")))
        << failure->text().toStdString();
}

} // namespace
} // namespace app
