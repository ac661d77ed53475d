// The settings page over the stand-in core: its navigation column and page
// view, switchToSettings, the shared controls (option check box, unlock bar) and
// the block while a controller of this computer is connected.

#include "pages/settings/desktop_setting_page.h"

#include "models/platform/core_access.h"
#include "settings_test_support.h"
#include "window_fleet.h"

#include "bridge/pellora_impl.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/remote_block.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "pages/home/desktop_tab_page.h"
#include "models/session/ffi.h"
#include "models/base/observable.h"
#include "models/shell/desktop_tab_controller.h"
#include "test_support/qt_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app::test {
namespace {

using test_support::waitUntil;
using K = SettingsTabKey;

using test_support::S;

// Tests call build() themselves rather than getting a page from a set-up step, so they can write
// the core's answers and options first. A test that needs no page, such as the check box one,
// skips build() and leaves holder null.
class SettingsPageTest : public WindowFleetTest {
protected:
    // The order matters: the widgets go first, then the tasks still under way in the core are
    // drained, and only then does the base class take down what both rest on.
    void TearDown() override
    {
        holder.reset();
        core::drainCoreTasks(5000);
        WindowFleetTest::TearDown();
    }

    void build(QSize size = QSize(900, 700))
    {
        holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());
        // The page is made without a parent; adding it to the layout hands it to holder. Resetting
        // holder therefore deletes it, and the raw page pointer must not be used after that.
        page = new DesktopTabPage(main);
        layout->addWidget(page);
        holder->resize(size);
        holder->show();
    }
    DesktopTabController& tabs() { return main.registry().require<DesktopTabController>(); }
    // Looks the tab up on each call, so it follows a tab that is closed and opened again. It gives
    // null when there is no settings page under that key, which is why tests assert on it before
    // using the helpers below.
    DesktopSettingPage* settings()
    {
        return qobject_cast<DesktopSettingPage*>(tabs().widget(QStringLiteral("Settings")));
    }
    // Judges by the label's actual text colour against the theme's accent. A missing entry also
    // gives false, so a false result alone does not prove that the entry exists. The settings tab
    // must be open.
    bool highlighted(K key)
    {
        QWidget* entry = settings()->navEntry(key);
        auto* label = entry ? entry->findChild<QLabel*>(S("navLabel")) : nullptr;
        return label && label->palette().color(QPalette::WindowText) == QColor::fromRgba(themePaletteAt(label).accent);
    }

    std::unique_ptr<QWidget> holder;
    DesktopTabPage* page = nullptr;
};

TEST_F(SettingsPageTest, TheColumnListsTheBuildsPagesAndATapShowsOne)
{
    build();
    DesktopTabPage::onAddSetting(main);
    ASSERT_NE(settings(), nullptr);
    // The order counts as well as the content. The plugin and printer keys exist but are not in
    // this build's list, so navEntry gives null for the printer below.
    EXPECT_EQ(DesktopSettingPage::tabKeys(main),
              (QList<K>{K::general, K::safety, K::network, K::display, K::account, K::about}));
    EXPECT_EQ(settings()->findChild<QWidget*>(S("settingsColumn"))->width(), 200);
    EXPECT_EQ(settings()->findChild<QLabel*>(S("settingsHeader"))->text(), S("Settings"));
    EXPECT_EQ(settings()->currentPage(), K::general);
    EXPECT_TRUE(highlighted(K::general));
    EXPECT_EQ(settings()->navEntry(K::printer), nullptr);

    QWidget* general = settings()->currentPageWidget();
    tapWidget(settings()->navEntry(K::network));
    EXPECT_EQ(settings()->currentPage(), K::network);
    EXPECT_TRUE(highlighted(K::network));
    EXPECT_FALSE(highlighted(K::general));
    EXPECT_EQ(settings()->currentPageWidget()->objectName(), S("Network"));
    // A guarded pointer turns null if the page is deleted, so the last comparison cannot pass by
    // chance on a new page that landed at the same address.
    QPointer<QWidget> network = settings()->currentPageWidget();

    // General is built afresh when it shows again; Network keeps its page.
    QPointer<QWidget> oldGeneral = general;
    tapWidget(settings()->navEntry(K::general));
    // There is no wait here: the old General page has to be gone by the time the tap returns.
    EXPECT_TRUE(oldGeneral.isNull());
    tapWidget(settings()->navEntry(K::network));
    EXPECT_EQ(settings()->currentPageWidget(), network.data());
}

// How much of a picture is drawn, counted at 48 px.
int inkOf(const QString& resource)
{
    // Drawn in black on a transparent ground, so alpha alone tells ink from background. Edge
    // pixels at half strength or less are not counted.
    const QImage image = tintedPicture(resource, Qt::black, 48).pixmap(48, 48).toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return ink;
}

// Each page has its own picture, outlined in the column and filled while its
// page shows: gear, lock, link, monitor, puzzle piece, person, printer, info.
TEST_F(SettingsPageTest, EachEntryShowsItsPagesPictureOutlinedAndFilledWhenSelected)
{
    // The table also covers plugin and printer, which have no entry in this build's column. Their
    // pictures are checked through settingsTabIcons alone; the live column is checked further down
    // with General and Network.
    const struct {
        K key;
        const char* picture;
    } rows[] = {
        {K::general, "general"}, {K::safety, "safety"},   {K::network, "network"}, {K::display, "display"},
        {K::plugin, "plugin"},   {K::account, "account"}, {K::printer, "printer"}, {K::about, "about"},
    };
    // Shared by all rows, so the test fails if two pages use the same picture or if one page uses
    // the same file for both states.
    QSet<QString> seen;
    for (const auto& row : rows) {
        const SettingsTabIcons icons = settingsTabIcons(row.key);
        const QString base = S(":/assets/settings_nav_") + QLatin1String(row.picture);
        EXPECT_EQ(icons.icon, base + S("_outline.svg")) << row.picture;
        EXPECT_EQ(icons.selectedIcon, base + S(".svg")) << row.picture;
        for (const QString& resource : {icons.icon, icons.selectedIcon}) {
            EXPECT_TRUE(QFile::exists(resource)) << resource.toStdString();
            EXPECT_FALSE(seen.contains(resource)) << resource.toStdString();
            seen.insert(resource);
        }
        // Filled holds more ink than outlined, and both draw something.
        const int outlined = inkOf(icons.icon);
        // 48 * 48 / 20 is 115 in whole numbers, so an outline needs at least 116 inked pixels.
        // With exactly 116, the filled picture needs at least 165, as it must exceed 116 + 48.
        EXPECT_GT(outlined, 48 * 48 / 20) << row.picture;
        EXPECT_GT(inkOf(icons.selectedIcon), outlined + 48) << row.picture;
    }

    build();
    DesktopTabPage::onAddSetting(main);
    ASSERT_NE(settings(), nullptr);
    // Compares the resource path the icon label carries in its picture property, not its pixels.
    const auto shown = [this](K key) {
        return settings()->navEntry(key)->findChild<QLabel*>(S("navIcon"))->property("picture").toString();
    };
    EXPECT_EQ(shown(K::general), settingsTabIcons(K::general).selectedIcon);
    EXPECT_EQ(shown(K::network), settingsTabIcons(K::network).icon);
    tapWidget(settings()->navEntry(K::network));
    EXPECT_EQ(shown(K::general), settingsTabIcons(K::general).icon);
    EXPECT_EQ(shown(K::network), settingsTabIcons(K::network).selectedIcon);
}

// The main window's default width leaves the pages 640 less the column:
// every page's cards fit it, so nothing scrolls sideways out of view.
TEST_F(SettingsPageTest, EveryPageFitsTheColumnOfTheDefaultWindowWidth)
{
    build(QSize(640, 480));
    // The layout's default margins would take some of the 640, so they are removed. With the
    // column at 200, the pages get at most 440.
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    DesktopTabPage::onAddSetting(main);
    ASSERT_NE(settings(), nullptr);
    for (const K key : DesktopSettingPage::tabKeys(main)) {
        tapWidget(settings()->navEntry(key));
        QWidget* shown = settings()->currentPageWidget();
        ASSERT_NE(shown, nullptr) << tabKeyLabel(key).toStdString();
        // The widths the page's widgets need, whether laid out yet or not.
        const auto tooWide = [&] {
            // The list stays empty when everything fits; otherwise each entry says what is too
            // wide and by how much, for the failure message.
            QStringList wide;
            for (auto* scroll : shown->findChildren<QScrollArea*>()) {
                if (!scroll->isVisible() || !scroll->widget()) {
                    continue;
                }
                // A long page shows a vertical scroll bar beside its cards.
                const int room = scroll->width() - scroll->verticalScrollBar()->sizeHint().width();
                // The scroll bar's width is taken off even when no bar shows, so a page does not
                // pass only because it is short. With an area of 440 and a bar of 14, for example,
                // the content may need up to 426.
                if (scroll->widget()->minimumSizeHint().width() <= room) {
                    continue;
                }
                for (auto* card : scroll->widget()->findChildren<SettingCard*>()) {
                    if (card->minimumSizeHint().width() > room) {
                        wide << card->title()->text() + QStringLiteral(" needs %1 of %2").arg(card->minimumSizeHint().width()).arg(room);
                    }
                }
                // Added even when no card was named, since the excess may come from something on
                // the page that is not a card.
                wide << QStringLiteral("the page needs %1 of %2").arg(scroll->widget()->minimumSizeHint().width()).arg(room);
            }
            return wide;
        };
        // Without this wait, a page whose cards are not built yet would give an empty list and
        // pass unmeasured.
        ASSERT_TRUE(waitUntil([&] {
            auto* cards = shown->findChild<QScrollArea*>();
            return cards && cards->isVisible() && shown->findChild<SettingCard*>();
        })) << tabKeyLabel(key).toStdString();
        QApplication::processEvents();
        EXPECT_EQ(tooWide().join(S("; ")).toStdString(), "") << tabKeyLabel(key).toStdString();
    }
}

TEST_F(SettingsPageTest, Switch2pageOpensOrMovesTheTabAndIgnoresHiddenPages)
{
    // Written before the page is built, so Safety is already hidden when the navigation column is
    // made.
    writeSettingsAnswers(R"({"build": {"buildin_options": {"hide-security-settings": "Y"}}})");
    build();
    // A hidden page opens nothing, with or without a Settings tab.
    DesktopTabPage::switchToSettings(main, K::safety);
    // The request is dropped altogether: it does not fall back to opening Settings on another
    // page.
    EXPECT_EQ(tabs().keys(), QStringList{S("Home")});

    DesktopTabPage::switchToSettings(main, K::network);
    ASSERT_NE(settings(), nullptr);
    EXPECT_EQ(settings()->currentPage(), K::network);
    EXPECT_TRUE(highlighted(K::network));
    EXPECT_NE(main.registry().find<SettingPageController>(), nullptr);

    DesktopSettingPage* open = settings();
    // Goes back to Home first, so that index 1 below shows that switchToSettings also brings the
    // tab to the front.
    tabs().jumpTo(0);
    DesktopTabPage::switchToSettings(main, K::about);
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(settings(), open) << "the open tab is moved, not replaced";
    EXPECT_EQ(settings()->currentPage(), K::about);
    EXPECT_TRUE(highlighted(K::about));
    DesktopTabPage::switchToSettings(main, K::safety);
    EXPECT_EQ(settings()->currentPage(), K::about);

    tabs().closeBy(S("Settings"));
    // The tab's page goes on the loop's next turn.
    ASSERT_TRUE(waitUntil([&] { return main.registry().find<SettingPageController>() == nullptr; }));
    // The tab key leaves the registry together with the controller. With both gone, the next call
    // has to build a new page, and it must land on Display rather than on General or the earlier
    // About.
    EXPECT_EQ(main.registry().find<SettingPageTabKey>(), nullptr);
    DesktopTabPage::switchToSettings(main, K::display);
    ASSERT_NE(settings(), nullptr);
    EXPECT_EQ(settings()->currentPage(), K::display);
    EXPECT_TRUE(highlighted(K::display));
}

TEST_F(SettingsPageTest, AnOptionCheckBoxShowsWhatTheStoreKept)
{
    writeSettingsAnswers(R"({"build": {"fixed_options": ["enable-audio"]}})");
    // Stored before the box is made, so the box starts from a known Y. Being reversed, it shows Y
    // as unchecked; the click then checks it, stores N and passes false to update.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("enable-lan-discovery"), S("Y"))));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);

    // Both boxes with an update callback append here, so the waits expect one entry after the
    // first box and two after the second.
    std::vector<bool> updates;
    OptionCheckBox::Params reversed;
    reversed.reverse = true;
    reversed.update = [&updates](bool value) { updates.push_back(value); };
    auto* deny = new OptionCheckBox(env(), S("Deny LAN discovery"), S("enable-lan-discovery"), reversed);
    layout->addWidget(deny);
    EXPECT_FALSE(deny->box()->isChecked());
    deny->box()->click();
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 1; }));
    EXPECT_TRUE(deny->box()->isChecked());
    EXPECT_FALSE(updates.back()) << "update gets the stored value, not the shown one";
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("enable-lan-discovery")), S("N"));

    // A store that keeps something else: the box shows what was kept.
    OptionCheckBox::Params stubborn;
    // The getter answers false whatever was set, and the setter reports success without keeping
    // anything. The tap asks for true, so an unchecked box afterwards shows that it reads the
    // value back once the save is done.
    stubborn.optGetter = [](const QString&) { return false; };
    stubborn.optSetter = [](const QString&, bool) { return QtFuture::makeReadyFuture(); };
    stubborn.update = [&updates](bool value) { updates.push_back(value); };
    auto* stuck = new OptionCheckBox(env(), S("Stuck"), S("stuck"), stubborn);
    layout->addWidget(stuck);
    host.show();
    tapWidget(stuck->label());
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    EXPECT_FALSE(stuck->box()->isChecked());

    // Fixed: the stored value, not dimmed, inert; fake: the fake value, inert.
    auto* fixed = new OptionCheckBox(env(), S("Enable audio"), S("enable-audio"), {});
    OptionCheckBox::Params fake;
    fake.fakeValue = true;
    auto* faked = new OptionCheckBox(env(), S("Enable clipboard"), S("enable-clipboard"), fake);
    // The store now disagrees with the fake value, and the box must go on showing the fake one.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("enable-clipboard"), S("N"))));
    layout->addWidget(fixed);
    layout->addWidget(faked);
    // Nothing is stored for enable-audio, as the last line of the test confirms, so an empty value
    // counts as on for this option.
    EXPECT_TRUE(fixed->box()->isChecked());
    EXPECT_FALSE(fixed->box()->isEnabled());
    EXPECT_FALSE(fixed->look().dimmed);
    EXPECT_TRUE(faked->box()->isChecked());
    EXPECT_TRUE(faked->look().dimmed);
    tapWidget(fixed->label());
    tapWidget(faked->label());
    // A QFuture that was never assigned reports itself as cancelled, so this holds as long as the
    // tap started no save.
    EXPECT_TRUE(fixed->lastChange().isCanceled() || !fixed->lastChange().isStarted());
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("enable-audio")), QString());
}

struct UnlockRow {
    const char* name;
    // JSON for writeSettingsAnswers; the rows with a PIN need no answers and pass an empty object.
    const char* answers;
    const char* pin;   // stored unlock PIN; empty: super-user permission
    const char* typed; // typed into the PIN dialog
    // Expected outcome: the bar hides and locked turns false, or both stay as they were.
    bool unlocked;
};

TEST_F(SettingsPageTest, TheUnlockBarAsksForThePinElseForSuperUserPermission)
{
    // The right PIN is typed with a space on either side, so surrounding spaces must not count
    // against it.
    const UnlockRow rows[] = {
        {"super-user granted", R"({"settings": {"super_user": true}})", "", "", true},
        {"super-user refused", R"({"settings": {"super_user": false}})", "", "", false},
        {"right PIN", "{}", "4711", " 4711 ", true},
        {"wrong PIN", "{}", "4711", "0000", false},
    };
    OverlayDialogManager& dialogs = main.registry().get<FFI>().dialogManager();
    DialogHost host(dialogs);
    for (const UnlockRow& row : rows) {
        writeSettingsAnswers(row.answers);
        // Set for every row, even when empty, because the rows share one core and a PIN from an
        // earlier row would otherwise remain. An empty return string means the core accepted the
        // PIN.
        EXPECT_EQ(coreOf(main).mainSetUnlockPin(S(row.pin)), QString()) << row.name;
        // Declared before the bar, which refers to it and whose callback changes it, so it
        // outlives the bar in each round.
        ObservableBool locked(true);
        UnlockBar bar(env(), locked, S("Unlock Security Settings"), [&locked] { locked.setValue(false); });
        bar.show();
        EXPECT_TRUE(bar.isVisible());
        bar.click();
        if (*row.pin == '\0') {
            // Waits for the check to finish, not for it to succeed: the refused row gets through
            // here too and is told apart by locked below.
            ASSERT_TRUE(waitFor(bar.lastCheck())) << row.name;
        } else {
            QLineEdit* pin = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (pin = findShown<QLineEdit>(S("pin"))) != nullptr; })) << row.name;
            pin->setText(S(row.typed));
            findShown<QPushButton>(S("OK"))->click();
            // A wrong PIN leaves the dialog open after OK, so it is closed with Cancel. Otherwise
            // the wait below would run out and the dialog would remain for whatever follows.
            if (!row.unlocked) {
                findShown<QPushButton>(S("Cancel"))->click();
            }
            ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("pin")) == nullptr; })) << row.name;
        }
        EXPECT_EQ(locked.value(), !row.unlocked) << row.name;
        EXPECT_EQ(bar.isVisible(), !row.unlocked) << row.name;
    }
}

TEST_F(SettingsPageTest, AConnectedControllerDimsThePageUntilRemoteChangesAreAllowed)
{
    writeSettingsAnswers(R"({"main": {"video_conn_count": 1}})");
    // An empty value clears the permission, so the one connection reported above is enough to
    // block the page.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("allow-remote-config-modification"), QString())));
    build();
    DesktopTabPage::onAddSetting(main);
    ASSERT_NE(settings(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings()->coverLayer()->isVisible(); }, 10000));
    EXPECT_FALSE(settings()->remoteBlock()->isEnabled());
    // The cover spans the whole settings page, navigation column included, not just the page view.
    EXPECT_EQ(settings()->coverLayer()->geometry(), settings()->rect());

    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("allow-remote-config-modification"), S("Y"))));
    ASSERT_TRUE(waitUntil([&] { return !settings()->coverLayer()->isVisible(); }, 10000));
    EXPECT_TRUE(settings()->remoteBlock()->isEnabled());

    // The permission is still Y here, so view mode outranks it and the cover returns. Once the
    // connection count drops to 0 the cover goes, although view mode stays set.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("access-mode"), S("view"))));
    ASSERT_TRUE(waitUntil([&] { return settings()->coverLayer()->isVisible(); }, 10000));
    writeSettingsAnswers(R"({"main": {"video_conn_count": 0}})");
    ASSERT_TRUE(waitUntil([&] { return !settings()->coverLayer()->isVisible(); }, 10000));
}


// Back in front, the settings page asks again whether input comes from the
// controlled side, as the home tab does.
TEST_F(SettingsPageTest, ComingBackToTheFrontChecksForRemoteInputAgain)
{
    writeSettingsAnswers(R"({"main": {"remote_input": true}})");
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("access-mode"), S("view"))));
    build();
    DesktopTabPage::onAddSetting(main);
    ASSERT_NE(settings(), nullptr);
    // Opening the page does not set the flag by itself, so the true awaited below comes from the
    // check made on activation.
    ASSERT_FALSE(settings()->blockFlag()->value());
    // The signal is emitted by hand, so the test does not depend on the desktop really giving the
    // window focus.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return settings()->blockFlag()->value(); }));

    // Leaving the page unblocks it.
    QEvent leave(QEvent::Leave);
    // sendEvent delivers the event before it returns, so the flag can be checked at once without a
    // wait.
    QApplication::sendEvent(settings()->remoteBlock(), &leave);
    EXPECT_FALSE(settings()->blockFlag()->value());
}

} // namespace
} // namespace app::test
