// The main window built anew (a language change, another window's
// "rebuild") keeps what the user left in it: the open Settings tab and its
// page, the unlocked Security page, a closed update card, the typed remote
// ID; a PIN dialog still open unlocks the page built in its place.

#include "main/main.h"

#include "models/platform/core_access.h"
#include "widgets/settings/combo_box.h"
#include "pages/home/connection_page.h"
#include "pages/home/desktop_home_page.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_page_safety.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "pages/home/desktop_tab_page.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "models/state_model/state_global.h"
#include "stand_in_core.h"
#include "tests/find_shown.h"
#include "tests/typed_text.h"
#include "test_support/method_call.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include "bridge/pellora_impl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace app::rebuild_test {
namespace {

using test_support::waitUntil;

// Starts the application's own main in an engine, puts the window into a known state, triggers a
// rebuild and checks what came through. The window's pages are replaced by the rebuild, so the
// MainWindow helper looks them up through the tab controller at each call instead of keeping
// pointers. Old widgets are followed with QPointer, whose turning null marks the end of the
// rebuild. One parameterised test runs the same checks for two triggers, and a second test keeps a
// PIN dialog open across the rebuild.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

struct MainWindow {
    // The device info is set and the view is in the window before run() starts the application, so
    // its widgets have a place to go.
    MainWindow() : engine(&app::main, {})
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(S("h"), S("g"));
        view = new engine::EngineView(engine);
        window.setCentralWidget(view);
        engine.run();
    }
    DesktopTabPage* tabPage() const { return view->findChild<DesktopTabPage*>(); }
    DesktopTabController& tabs() { return engine.registry().require<DesktopTabController>(); }
    DesktopHomePage* home() { return qobject_cast<DesktopHomePage*>(tabs().widget(S("Home"))); }
    DesktopSettingPage* settings() { return qobject_cast<DesktopSettingPage*>(tabs().widget(S("Settings"))); }
    // Null when the Settings tab is absent or shows another page, so callers check it before use,
    // also inside their waits while a rebuild is under way.
    SafetyPage* security()
    {
        return settings() ? qobject_cast<SafetyPage*>(settings()->currentPageWidget()) : nullptr;
    }
    QLineEdit* idBox() { return home() && home()->connectionPage() ? home()->connectionPage()->idBox() : nullptr; }

    // The window is declared after the engine and so is destroyed first, taking the EngineView
    // with it while the engine still lives.
    engine::Engine engine;
    QMainWindow window;
    engine::EngineView* view = nullptr;
};

using app::test::findShown;
using app::test::typeText;

// Another window asks this one to rebuild, as the window fleet delivers it.
void rebuildFromOtherWindow(MainWindow& w)
{
    const auto reply = test_support::callAndWait(
        w.engine.platformMessenger(), engine::channels::windowfleetInterWindow(), S("rebuild"),
        QVariantMap{{S("fromWindowId"), 7}, {S("arguments"), QVariantMap{}}});
    ASSERT_TRUE(reply);
}

// The language box of the General page, once the core's list is there.
void chooseGerman(MainWindow& w)
{
    DesktopTabPage::switchToSettings(w.engine, SettingsTabKey::general);
    ComboBox* box = nullptr;
    // The lambda stores what it finds in box, so the last successful look is also the pointer used
    // below.
    ASSERT_TRUE(waitUntil([&] { return (box = findShown<ComboBox>(S("language"))) != nullptr; }));
    const int german = box->box()->findText(S("Deutsch"));
    ASSERT_GE(german, 0);
    box->box()->setCurrentIndex(german);
    // Setting the index from code does not make QComboBox emit activated(), which stands for a
    // user's choice, so the signal is emitted by hand.
    emit box->box()->activated(german);
}

// One way to cause a rebuild; the name also becomes the test's suffix and decides which Settings
// page is expected afterwards.
struct Trigger {
    const char* name;
    void (*rebuild)(MainWindow&);
};

class MainWindowRebuild : public ::testing::TestWithParam<Trigger> {};

TEST_P(MainWindowRebuild, KeepsTheTabsTheClosedCardTheTypedIdAndTheUnlockedSecurityPage)
{
    test_support::TempHome home;
    // Written before the window exists, so the language list and the newer version are there when
    // the application starts asking.
    test::writeTestAnswers(R"({"settings": {"langs": [["en", "English"], ["de", "Deutsch"]]},
                               "update": {"new_version": "2.0.0"}})");
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.tabPage() && w.engine.registry().get<PlatformFFI>().hasBinding() && w.idBox(); }));

    // The update card, closed.
    w.engine.registry().get<StateGlobal>().setUpdateUrl(S("https://pellora.org/release"));
    ASSERT_TRUE(waitUntil([&] { return w.home()->currentCard() == HomeCard::update; }));
    auto* close = w.home()->cardWidget()->findChild<QAbstractButton*>(S("cardClose"));
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(waitUntil([&] { return w.home()->currentCard() != HomeCard::update; }));

    // An ID typed but not connected to.
    w.idBox()->setFocus();
    typeText(w.idBox(), S("123456789"));
    // The box groups digits by three as they are typed, and the grouped form is what must come
    // back after the rebuild.
    ASSERT_EQ(w.idBox()->text(), S("123 456 789"));

    // The Security page of an installed application, unlocked by the super user.
    DesktopTabPage::switchToSettings(w.engine, SettingsTabKey::safety);
    ASSERT_NE(w.security(), nullptr);
    ASSERT_TRUE(w.security()->locked());
    w.security()->unlockBar()->click();
    ASSERT_TRUE(waitUntil([&] { return w.security() && !w.security()->locked(); }));

    // QPointer turns null when its widget is deleted. Comparing plain addresses would not do,
    // since a new widget may be given the address of an old one.
    const QPointer<DesktopTabPage> before = w.tabPage();
    const QPointer<QWidget> homeBefore = w.home();
    GetParam().rebuild(w);
    ASSERT_TRUE(waitUntil([&] { return before.isNull() && homeBefore.isNull() && w.tabPage() && w.idBox(); }))
        << "the window's widgets are built anew";

    EXPECT_EQ(w.tabs().keys(), (QStringList{S("Home"), S("Settings")}));
    EXPECT_EQ(w.tabs().selectedIndex(), 1) << "the Settings tab is still in front";
    ASSERT_NE(w.settings(), nullptr);
    // The rebuilt Settings page is shown from the loop, after the home page
    // that the wait above looked for.
    EXPECT_TRUE(waitUntil([&] { return w.settings()->isVisible(); }));
    // chooseGerman itself switches to the General page before it picks the language, so that page
    // is in front when the rebuild comes. The inter-window trigger leaves the Security page where
    // the test put it.
    const SettingsTabKey shownBefore =
        QString::fromLatin1(GetParam().name) == QLatin1String("language") ? SettingsTabKey::general
                                                                          : SettingsTabKey::safety;
    EXPECT_EQ(w.settings()->currentPage(), shownBefore);
    DesktopTabPage::switchToSettings(w.engine, SettingsTabKey::safety);
    ASSERT_NE(w.security(), nullptr);
    EXPECT_FALSE(w.security()->locked()) << "unlocked until the Settings tab closes";
    EXPECT_FALSE(w.security()->unlockBar()->isVisible());
    EXPECT_EQ(w.idBox()->text(), S("123 456 789"));
    EXPECT_NE(w.home()->currentCard(), HomeCard::update) << "a closed update card stays closed";

    // Closing the Settings tab lets its state go: it opens locked again.
    // Closed from the loop, as the tab's close button does.
    QTimer::singleShot(0, &w.window, [&w] { w.tabs().closeBy(S("Settings")); });
    // The controller leaving the registry shows that the unlocked state is gone. Reopening
    // Settings earlier could still find it and show the page unlocked.
    ASSERT_TRUE(waitUntil([&] { return w.engine.registry().find<SettingPageController>() == nullptr; }));
    DesktopTabPage::switchToSettings(w.engine, SettingsTabKey::safety);
    ASSERT_NE(w.security(), nullptr);
    EXPECT_TRUE(w.security()->locked());
}

// The generator turns the trigger's name into part of the test name, where googletest accepts
// letters, digits and underscores, hence "inter_window".
INSTANTIATE_TEST_SUITE_P(Triggers, MainWindowRebuild,
                         ::testing::Values(Trigger{"language", &chooseGerman},
                                           Trigger{"inter_window", &rebuildFromOtherWindow}),
                         [](const ::testing::TestParamInfo<Trigger>& p) { return std::string(p.param.name); });

TEST(MainWindowRebuildPin, APinDialogOpenDuringARebuildUnlocksThePageBuiltInstead)
{
    test_support::TempHome home;
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.tabPage() && w.engine.registry().get<PlatformFFI>().hasBinding(); }));
    // With a PIN stored first, the click on the unlock bar brings up a dialog, whereas the test
    // above gets its unlock from the click alone.
    ASSERT_EQ(coreOf(w.engine).mainSetUnlockPin(S("4711")), QString());
    DesktopTabPage::switchToSettings(w.engine, SettingsTabKey::safety);
    ASSERT_NE(w.security(), nullptr);
    ASSERT_TRUE(w.security()->locked());
    w.security()->unlockBar()->click();
    QLineEdit* pin = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (pin = findShown<QLineEdit>(S("pin"))) != nullptr; }));

    const QPointer<QWidget> securityBefore = w.security();
    rebuildFromOtherWindow(w);
    ASSERT_TRUE(waitUntil([&] { return securityBefore.isNull() && w.security(); }));
    // The new page must start locked; otherwise the unlock awaited at the end would not prove that
    // the dialog reached it.
    ASSERT_TRUE(w.security()->locked());
    // The field is looked up again, because the earlier pointer would dangle if the rebuild had
    // taken the dialog along.
    pin = findShown<QLineEdit>(S("pin"));
    ASSERT_NE(pin, nullptr) << "the dialog outlives the rebuild";
    pin->setText(S("4711"));
    findShown<QPushButton>(S("OK"))->click();
    // security() is asked anew on each round, so it is the page built in place of the old one that
    // has to unlock.
    ASSERT_TRUE(waitUntil([&] { return w.security() && !w.security()->locked(); }));
    EXPECT_TRUE(waitUntil([&] { return !w.security()->unlockBar()->isVisible(); }));
}


} // namespace
} // namespace app::rebuild_test
