// The install window over the stand-in core: the offered folder and
// choices, what "Accept and Install" hands the core, and the page coming
// back with the core's reason when it refuses.

#include "desktop/pages/install_page.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/shell_env.h"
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

#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

struct InstallWindow {
    InstallWindow() : engine(&app::main, {QStringLiteral("--install")})
    {
        engine.registry().get<ShellEnv>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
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

TEST(InstallPage, AcceptHandsTheCoreTheChoicesAndPathThenStaysInertWhileItInstalls)
{
    test_support::TempHome home;
    test::writeTestAnswers(R"({"install": {"show_run_without_install": false}})");
    InstallWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.ready(); }));
    EXPECT_EQ(w.child<QLineEdit>("path")->text(), QString::fromStdString((home.path() / ".local/opt/Pellora").string()));
    ASSERT_NE(w.engine.registry().find<DesktopTabController>(), nullptr);

    auto* desktopIcon = w.child<QCheckBox>("Create desktop icon");
    ASSERT_NE(desktopIcon, nullptr);
    EXPECT_TRUE(desktopIcon->isChecked());
    desktopIcon->click();
    w.child<QPushButton>("accept")->click();

    EXPECT_TRUE(w.body()->busy());
    EXPECT_TRUE(w.child<QProgressBar>("progress")->isVisible());
    for (const char* name : {"accept", "cancel", "changePath", "runWithout"}) {
        EXPECT_FALSE(w.child<QPushButton>(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(w.child<QCheckBox>("Create start menu shortcuts")->isEnabled());
    ASSERT_TRUE(waitUntil([] { return !lastCall("install_install_me").isEmpty(); }));
    EXPECT_TRUE(lastCall("install_install_me").contains(QStringLiteral(R"("options":" startmenu printer")")))
        << lastCall("install_install_me").toStdString();
    // Answered once the core is done with it.
    ASSERT_TRUE(core::drainCoreTasks(5000));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/opt/Pellora"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/applications/pellora.desktop"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Desktop/pellora.desktop")) << "the desktop icon was off";
    // Nothing brings the page back after a good installation.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.body()->busy());

    // Inert: a chosen folder no longer changes the path.
    const QString path = w.body()->path();
    w.body()->takeChosenFolder(QStringLiteral("/elsewhere"));
    EXPECT_EQ(w.body()->path(), path);
}

// The core's "show" answer hides the button when true; only false offers it,
// and pressing it hands over to the core.
TEST(InstallPage, RunWithoutInstallIsOfferedOnlyWhenTheCoreAnswersFalse)
{
    const struct {
        const char* answers;
        bool offered;
    } rows[] = {
        {"{}", false},
        {R"({"install": {"show_run_without_install": true}})", false},
        {R"({"install": {"show_run_without_install": false}})", true},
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
        }
    }
}

TEST(InstallPage, ARefusedInstallationGivesThePageBackWithTheReason)
{
    test_support::TempHome home;
    std::ofstream(home.path() / "a-file") << "x";
    const std::string blocked = (home.path() / "a-file/Pellora").string();
    test::writeTestAnswers(("{\"install\": {\"path\": \"" + blocked + "\"}}").c_str());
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
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.path() / "apps/Pellora"); }));
}

} // namespace
} // namespace app
