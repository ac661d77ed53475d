// The Security page and the permanent-password dialog over the stand-in core.

#include "pages/settings/desktop_setting_page_safety.h"

#include "models/platform/core_access.h"
#include "settings_test_support.h"
#include "window_fleet.h"

#include "bridge/pellora_impl.h"

#include "widgets/settings/combo_box.h"
#include "widgets/base/builders.h"
#include "widgets/base/delayed_tooltip.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/overlay_layer.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_page_network.h"
#include "pages/settings/desktop_setting_page_password_dialog.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "test_support/qt_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QComboBox>
#include <QFrame>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace app::test {
namespace {

using test_support::waitUntil;
using K = SettingsTabKey;

using test_support::S;

// Drives the settings pages and the password and proxy dialogs through their widgets, then checks
// both what is displayed and what the core has stored. Most tests write the core's answers first,
// open a page in the fixture's window and act on its controls. A change that alters the set of
// rows makes the page build again, so tests wait for the build count to grow and then look the
// controls up afresh. Stores finish later than the click that starts them, which is why results
// are polled or their futures awaited. Dialogs appear on an overlay shared through the dialog
// manager, and an empty tag list there means that the dialog has closed.
const char* const kPermissionKeys[] = {
    "enable-keyboard",      "enable-clipboard",      "enable-file-transfer", "enable-audio",
    "enable-camera",        "enable-terminal",       "enable-tunnel",        "enable-remote-restart",
    "enable-record-session", "allow-remote-config-modification",
};

// Owns one window holding the settings page and the overlay. Both are Qt children of the window,
// so the raw pointers below are valid only until it is reset.
class SecurityPageTest : public WindowFleetTest {
protected:
    void SetUp() override
    {
        // The base goes first because the dialog manager is reached through main's registry.
        WindowFleetTest::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 800);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The overlay is a child of the window but is not put in the layout, so it can lie over
        // the page instead of sharing space with it.
        overlay_ = new OverlayLayer(window_.get());
        dialogs().setOverlayHost(overlay_);
    }
    void TearDown() override
    {
        // The order matters: dialogs are dismissed while their overlay still exists, the manager
        // then lets go of the overlay, and only after that does the window delete it. Core tasks
        // are drained before the base tears down what they may still use.
        dialogs().dismissAll();
        dialogs().setOverlayHost(nullptr);
        window_.reset();
        core::drainCoreTasks(5000);
        WindowFleetTest::TearDown();
    }
    OverlayDialogManager& dialogs() { return main.registry().get<FFI>().dialogManager(); }

    SafetyPage* open(K key = K::safety)
    {
        // Adding the page to the layout makes the window its owner. A second call without deleting
        // the first page would leave two pages in the window, which is why reopenWith deletes the
        // old one.
        settings_ = new DesktopSettingPage(main, key);
        window_->layout()->addWidget(settings_);
        window_->show();
        // The page was added after the overlay and would otherwise be stacked above it, covering
        // any dialog.
        overlay_->raise();
        return page();
    }
    // A fresh settings page over `answers` with `key` stored as `value`.
    bool reopenWith(const char* script, const char* key, const char* value)
    {
        // The answers and the option must both be in place before open(), since the new page is
        // built from them. A failed store returns false and leaves the current page alone.
        writeSettingsAnswers(script);
        if (!waitFor(coreOf(main).mainSetOption(S(key), S(value)))) {
            return false;
        }
        // On the first call the pointer is null and the delete does nothing. Later it also takes
        // the old page out of the window's layout.
        delete settings_;
        return open() != nullptr;
    }
    // Asks for the current page on each call instead of caching it. It gives null while a tab
    // other than Security is shown, so row(), control() and rebuiltAfter() may be used only on the
    // Security page.
    SafetyPage* page() { return qobject_cast<SafetyPage*>(settings_->currentPageWidget()); }
    // Rows carry their option key as object name. A null result means that the row was not built,
    // which tests use to check absence.
    OptionCheckBox* row(const char* key) { return page()->cards()->findChild<OptionCheckBox*>(S(key)); }
    // The default type suits tests that just ask whether a control exists; a narrower type also
    // gives null when the name belongs to another kind of widget.
    template <class T = QWidget>
    T* control(const char* name)
    {
        return page()->cards()->findChild<T*>(S(name));
    }
    // Waits for the page's next build after `change`.
    bool rebuiltAfter(const std::function<void()>& change)
    {
        // The count is read before the change, so a build that happens inside change() is counted
        // as well as one that comes later. The result is false if none comes before the wait ends.
        const int before = page()->builds();
        change();
        return waitUntil([&] { return page()->builds() > before; });
    }
    QString errorUnder(const char* editor)
    {
        // The error belongs to the text field wrapped directly around the editor. A missing editor
        // yields a marker instead of an empty string, so a check for "no error" cannot pass merely
        // because the dialog is gone.
        auto* field = findShown<QLineEdit>(S(editor));
        auto* text = field ? qobject_cast<DialogTextField*>(field->parentWidget()) : nullptr;
        return text ? text->errorText() : S("<no field>");
    }

    std::unique_ptr<QWidget> window_;
    OverlayLayer* overlay_ = nullptr;
    DesktopSettingPage* settings_ = nullptr;
};

TEST_F(SecurityPageTest, AnInstalledApplicationStartsLockedUntilTheSuperUserUnlocks)
{
    // Both answers matter: being installed makes the page start locked, and being super user lets
    // a plain click on the bar unlock it.
    writeSettingsAnswers(R"({"main": {"installed": true}, "settings": {"super_user": true}})");
    open();
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->locked());
    EXPECT_TRUE(page()->unlockBar()->isVisible());
    EXPECT_EQ(page()->unlockBar()->text(), S("Unlock Security Settings"));
    // The lock works on two levels: the cards let the mouse pass through, and each control checked
    // here is disabled as well.
    EXPECT_TRUE(page()->cards()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(row("enable-keyboard")->box()->isEnabled());
    EXPECT_TRUE(row("enable-keyboard")->look().dimmed);
    EXPECT_FALSE(control<ComboBox>("accessMode")->box()->isEnabled());
    EXPECT_FALSE(control<QPushButton>("changeId")->isEnabled());

    // Unlocking builds the page again, so the controls below are looked up after the wait.
    ASSERT_TRUE(rebuiltAfter([&] { page()->unlockBar()->click(); }));
    EXPECT_FALSE(page()->locked());
    EXPECT_FALSE(page()->unlockBar()->isVisible());
    EXPECT_FALSE(page()->cards()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(row("enable-keyboard")->box()->isEnabled());
    EXPECT_TRUE(control<ComboBox>("accessMode")->box()->isEnabled());

    // The lock lasts as long as the settings page, not as long as the page shown.
    tapWidget(settings_->navEntry(K::general));
    // Going to General and back shows the Security page again, and it must not ask for a second
    // unlock.
    tapWidget(settings_->navEntry(K::safety));
    EXPECT_FALSE(page()->locked());
}

TEST_F(SecurityPageTest, APortableApplicationIsNeverLocked)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    open();
    EXPECT_FALSE(page()->locked());
    EXPECT_FALSE(page()->unlockBar()->isVisible());
    // The PIN row and the connection-window row are left out entirely on a portable copy, not just
    // disabled.
    EXPECT_EQ(control("unlockPin"), nullptr);
    EXPECT_EQ(row("allow-only-conn-window-open"), nullptr);
}

TEST_F(SecurityPageTest, AccessModesStoreTheirKeyAndFixThePermissionRows)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    // One permission is stored as off before the page opens. This makes the custom mode tell
    // stored values from defaults, and shows that the view and full modes did not overwrite them.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S("enable-audio"), S("N"))));
    open();
    // Each row gives the combo box entry, the key it stores and the state it forces on the
    // permission rows. Custom comes last and stores an empty key; having no forced state means
    // that each row follows its own option.
    const struct {
        int entry;
        const char* stored;
        std::optional<bool> all;
    } rows[] = {{2, "view", false}, {1, "full", true}, {0, "", std::nullopt}};
    for (const auto& r : rows) {
        ASSERT_TRUE(rebuiltAfter([&] {
            QComboBox* box = control<ComboBox>("accessMode")->box();
            // Setting the index from code does not emit activated, which Qt keeps for a user's
            // choice, so the signal is sent by hand.
            box->setCurrentIndex(r.entry);
            emit box->activated(r.entry);
        })) << r.stored;
        EXPECT_EQ(coreOf(main).mainGetOptionSync(S("access-mode")), S(r.stored));
        for (const char* key : kPermissionKeys) {
            OptionCheckBox* box = row(key);
            ASSERT_NE(box, nullptr) << key;
            if (r.all) {
                // View unticks all ten permission rows and full ticks them, and in both modes the
                // boxes cannot be changed.
                EXPECT_EQ(box->box()->isChecked(), *r.all) << r.stored << " " << key;
                EXPECT_FALSE(box->box()->isEnabled()) << r.stored << " " << key;
            } else {
                // Custom: the stored options, changeable.
                const bool stored = std::string(key) != "enable-audio" &&
                                    std::string(key) != "allow-remote-config-modification";
                // Eight of the ten rows end up ticked: audio was stored as "N" above, and remote
                // configuration starts unticked when nothing is stored for it.
                EXPECT_EQ(box->box()->isChecked(), stored) << key;
                EXPECT_TRUE(box->box()->isEnabled()) << key;
            }
        }
    }
}

TEST_F(SecurityPageTest, ThePortRowKeepsOnlyPortsAndAppliesAfterAnEdit)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    open();
    // The port row exists only once direct access is on; turning that on triggers the build that
    // adds it.
    EXPECT_EQ(control("direct-access-port"), nullptr);
    ASSERT_TRUE(rebuiltAfter([&] { row("direct-server")->box()->click(); }));
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("direct-server")), S("Y"));
    auto* port = control<QLineEdit>("direct-access-port");
    ASSERT_NE(port, nullptr);
    auto* apply = control<QPushButton>("direct-access-port-apply");
    EXPECT_EQ(port->placeholderText(), S("21118"));
    EXPECT_EQ(port->width(), 95);
    // Apply stays disabled until the text is edited.
    EXPECT_FALSE(apply->isEnabled());
    port->setFocus();
    // The keys arrive one at a time. After 6553 the final 6 would make 65536, one above the
    // highest port, so that key is dropped and 6553 stays.
    typeText(port, S("65536"));
    EXPECT_EQ(port->text(), S("6553")) << "65536 is not kept";
    EXPECT_TRUE(apply->isEnabled());
    // Typing 5 after the kept 6553 gives 65535, the highest value allowed, and this is what gets
    // stored.
    typeText(port, S("5"));
    apply->click();
    // Apply turns off at once, whereas the stored option is polled because it may arrive later.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return coreOf(main).mainGetOptionSync(S("direct-access-port")) == S("65535"); }));
}

TEST_F(SecurityPageTest, DenyingLanDiscoveryStoresItOff)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    open();
    OptionCheckBox* deny = row("enable-lan-discovery");
    // The row is worded as a denial, so its tick is the reverse of the option: unticked means
    // discovery is on, and ticking stores "N".
    EXPECT_FALSE(deny->box()->isChecked());
    deny->box()->click();
    // Waits for the change that the click started; reading the option earlier could still give the
    // old value.
    ASSERT_TRUE(waitFor(deny->lastChange()));
    EXPECT_TRUE(deny->box()->isChecked());
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("enable-lan-discovery")), S("N"));
}

TEST_F(SecurityPageTest, TheTimeoutRowShowsOnlyWhileAutoDisconnectIsOnAndAppliesAfterAnEdit)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    open();
    EXPECT_EQ(control("auto-disconnect-timeout"), nullptr);
    ASSERT_TRUE(rebuiltAfter([&] { row("allow-auto-disconnect")->box()->click(); }));
    auto* timeout = control<QLineEdit>("auto-disconnect-timeout");
    ASSERT_NE(timeout, nullptr);
    auto* apply = control<QPushButton>("auto-disconnect-timeout-apply");
    EXPECT_EQ(timeout->placeholderText(), S("10"));
    EXPECT_FALSE(apply->isEnabled());
    timeout->setFocus();
    // The letter is dropped as it is typed, so 3, x, 0 leaves 30.
    typeText(timeout, S("3x0"));
    EXPECT_EQ(timeout->text(), S("30"));
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(
        waitUntil([&] { return coreOf(main).mainGetOptionSync(S("auto-disconnect-timeout")) == S("30"); }));
    // Switching the option off builds the page again without the timeout row, although the timeout
    // itself has been stored.
    ASSERT_TRUE(rebuiltAfter([&] { row("allow-auto-disconnect")->box()->click(); }));
    EXPECT_EQ(control("auto-disconnect-timeout"), nullptr);
}

TEST_F(SecurityPageTest, BotAndTrustedDeviceRowsShowOnceTwoFactorIsValid)
{
    // The first row reports a valid bot without valid two-factor, which shows that two-factor
    // alone decides whether the bot row appears. The other two rows also differ in the
    // trusted-devices option, on which the manage button depends.
    const struct {
        const char* answers;
        const char* trusted;
        bool twoFactor;
        bool bot;
        bool manage;
    } rows[] = {
        {R"({"main": {"installed": false}, "settings": {"valid_2fa": false, "valid_bot": true}})", "", false, false,
         false},
        {R"({"main": {"installed": false}, "settings": {"valid_2fa": true, "valid_bot": false}})", "N", true, false,
         false},
        {R"({"main": {"installed": false}, "settings": {"valid_2fa": true, "valid_bot": true}})", "Y", true, true,
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answers);
        ASSERT_TRUE(reopenWith(r.answers, "enable-trusted-devices", r.trusted));
        auto* twoFactor = control("twoFactor");
        ASSERT_NE(twoFactor, nullptr);
        EXPECT_EQ(twoFactor->findChild<QCheckBox*>()->isChecked(), r.twoFactor);
        auto* bot = control("bot");
        // This must stop the test on a mismatch, because the bot's tick is checked below only if
        // the row exists.
        ASSERT_EQ(bot != nullptr, r.twoFactor);
        EXPECT_EQ(row("enable-trusted-devices") != nullptr, r.twoFactor);
        if (bot) {
            EXPECT_EQ(bot->findChild<QCheckBox*>()->isChecked(), r.bot);
        }
        // Managing devices needs both valid two-factor and the trusted-devices option stored as
        // "Y"; the second row has the former but not the latter.
        EXPECT_EQ(control("manageTrustedDevices") != nullptr, r.manage);
    }
}

TEST_F(SecurityPageTest, ChangeIdIsEnabledOnlyWhileTheServiceIsReady)
{
    writeSettingsAnswers(R"({"main": {"installed": false, "status_num": 1}})");
    ServerModel& model = main.registry().get<FFI>().serverModel();
    open();
    auto* change = control<QPushButton>("changeId");
    ASSERT_NE(change, nullptr);
    // The answer already says ready, but the model has not read it, and an unread status counts as
    // not ready.
    EXPECT_FALSE(change->isEnabled()) << "no status read yet";
    model.startStatusTick();
    ASSERT_TRUE(waitUntil([&] { return change->isEnabled(); }));
    // Neither zero nor a negative status is ready. The button is checked right after the model
    // reports the status, so it has to follow the model without delay.
    for (const int status : {0, -1}) {
        // The running status tick picks up the rewritten answers. The same button pointer is used
        // to the end, so a status change has to update the button in place.
        writeSettingsAnswers(R"({"main": {"installed": false, "status_num": )" + std::to_string(status) + "}}");
        ASSERT_TRUE(waitUntil([&] { return model.serviceStatus() == status; })) << status;
        EXPECT_FALSE(change->isEnabled()) << status;
    }
    // Returning to ready must enable the button again, not just the first time.
    writeSettingsAnswers(R"({"main": {"installed": false, "status_num": 1}})");
    EXPECT_TRUE(waitUntil([&] { return change->isEnabled(); }));
}

TEST_F(SecurityPageTest, TheWhitelistRowIsTickedWithAWarningWhileAListIsStored)
{
    // The last row keeps the whitelist among the fixed options: the box still shows that a list is
    // stored but cannot be clicked.
    const struct {
        const char* stored;
        const char* answers;
        bool ticked;
        bool boxWorks;
    } rows[] = {
        {"", R"({"main": {"installed": false}})", false, true},
        {"10.0.0.1,192.168.1.0/24", R"({"main": {"installed": false}})", true, true},
        {"10.0.0.1", R"({"main": {"installed": false}, "build": {"fixed_options": ["whitelist"]}})", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        ASSERT_TRUE(reopenWith(r.answers, "whitelist", r.stored));
        auto* whitelist = control("whitelist");
        ASSERT_NE(whitelist, nullptr);
        auto* box = whitelist->findChild<QCheckBox*>();
        EXPECT_EQ(box->isChecked(), r.ticked);
        EXPECT_EQ(box->isEnabled(), r.boxWorks);
        auto* warning = whitelist->findChild<QLabel*>(QStringLiteral("whitelistWarning"));
        // The warning label is created only along with a tick, so its absence is checked too.
        EXPECT_EQ(warning != nullptr, r.ticked);
        if (warning) {
            EXPECT_FALSE(warning->pixmap().isNull()) << "the warning is our picture";
        }
    }
}

TEST_F(SecurityPageTest, ThePasswordDialogNamesTheBrokenRulesAndWaitsForTheStore)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    window_->show();
    // Counts calls of the dialog's callback, which must run only after a non-empty password has
    // been stored.
    int notEmpty = 0;
    // Looks the fields up on each call, since the dialog is closed and reopened during the test.
    // It needs a visible dialog: the lookups are not checked for null.
    const auto fill = [&](const char* password, const char* confirmation) {
        findShown<QLineEdit>(S("password"))->setText(S(password));
        findShown<QLineEdit>(S("confirmation"))->setText(S(confirmation));
        findShown<QPushButton>(S("OK"))->click();
    };
    ASSERT_TRUE(waitFor(setPasswordDialog(env(), [&notEmpty] { ++notEmpty; })));
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("password")) != nullptr; }));
    EXPECT_EQ(findShown<QLineEdit>(S("password"))->echoMode(), QLineEdit::Password);
    // The four rule chips wrap onto further lines where one is too narrow.
    auto* chipArea = findShown<QWidget>(S("ruleChips"));
    ASSERT_NE(chipArea, nullptr);
    EXPECT_EQ(chipArea->findChildren<QLabel*>(S("ruleChip")).size(), 4);
    ASSERT_TRUE(chipArea->layout()->hasHeightForWidth());
    // At a width of 80 the chips need more lines than at 500. The margin of 8 makes sure that the
    // difference is a real extra line and not rounding.
    EXPECT_GT(chipArea->layout()->heightForWidth(80), chipArea->layout()->heightForWidth(500) + 8);
    // Eight lowercase letters satisfy the length and lowercase rules, so just the two broken rules
    // are named.
    fill("abcdefgh", "abcdefgh");
    EXPECT_EQ(errorUnder("password"), S("Prompt: digit, uppercase"));
    // Three characters cover lowercase, uppercase and digit, which leaves length as the one broken
    // rule.
    fill("aB3", "aB3");
    EXPECT_EQ(errorUnder("password"), S("Prompt: length>=8"));
    // The password passes each rule but the confirmation differs in its last character, so the
    // error moves to the second field and the first one is cleared.
    fill("aB3dEf9h", "aB3dEf9x");
    EXPECT_EQ(errorUnder("password"), QString());
    EXPECT_EQ(errorUnder("confirmation"), S("Prompt: The confirmation is not identical."));

    // A store the core refuses keeps the dialog, with its error, and no callback.
    writeSettingsAnswers(R"({"main": {"installed": false}, "settings": {"permanent_password_error": "disk full"}})");
    fill("aB3dEf9h", "aB3dEf9h");
    ASSERT_TRUE(waitUntil([&] { return errorUnder("password") == S("disk full"); }));
    // Checked once the error is visible, when the refused store has already been answered.
    EXPECT_EQ(notEmpty, 0);
    EXPECT_FALSE(dialogs().tags().isEmpty());

    writeSettingsAnswers(R"({"main": {"installed": false}})");
    // The spaces around the password are trimmed before the comparison and the store; otherwise
    // the two fields would differ and the dialog would stay open.
    fill(" aB3dEf9h ", "aB3dEf9h");
    ASSERT_TRUE(waitUntil([&] { return dialogs().tags().isEmpty(); }));
    EXPECT_EQ(notEmpty, 1);
    QFuture<QString> stored = coreOf(main).mainGetPermanentPassword();
    ASSERT_TRUE(waitFor(stored));
    EXPECT_EQ(stored.result(), S("aB3dEf9h"));

    // Reopened: the fields hold it; both emptied remove it, without the callback.
    ASSERT_TRUE(waitFor(setPasswordDialog(env(), [&notEmpty] { ++notEmpty; })));
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("password")) != nullptr; }));
    EXPECT_EQ(findShown<QLineEdit>(S("password"))->text(), S("aB3dEf9h"));
    // Blanks count as empty after trimming, so both fields are empty and match. The password rules
    // are not applied to this case, since the dialog closes and the stored password is removed.
    fill("", "  ");
    ASSERT_TRUE(waitUntil([&] { return dialogs().tags().isEmpty(); }));
    EXPECT_EQ(notEmpty, 1);
    stored = coreOf(main).mainGetPermanentPassword();
    ASSERT_TRUE(waitFor(stored));
    EXPECT_EQ(stored.result(), QString());
}

TEST_F(SecurityPageTest, ChoosingThePermanentPasswordWithoutOneAsksForItFirst)
{
    writeSettingsAnswers(R"({"main": {"installed": false}})");
    open();
    ServerModel& model = main.registry().get<FFI>().serverModel();
    // The model must know that no permanent password is set before the radio button is clicked, as
    // this decides whether the dialog opens.
    ASSERT_TRUE(waitFor(model.updatePasswordModel()));
    auto* permanent = page()->findChild<RadioEntry*>(S("use-permanent-password"));
    ASSERT_NE(permanent, nullptr);
    permanent->radio()->click();
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("password")) != nullptr; }));
    // Cancelled: the method stays.
    findShown<QPushButton>(S("Cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialogs().tags().isEmpty(); }));
    // Nothing was stored for the method, so cancelling leaves the option unset.
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("verification-method")), QString());

    // The entry is looked up again, as the page may have been built anew since the first click.
    page()->findChild<RadioEntry*>(S("use-permanent-password"))->radio()->click();
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("password")) != nullptr; }));
    findShown<QLineEdit>(S("password"))->setText(S("aB3dEf9h"));
    findShown<QLineEdit>(S("confirmation"))->setText(S("aB3dEf9h"));
    findShown<QPushButton>(S("OK"))->click();
    // The method is stored only after the password was accepted, hence the wait.
    ASSERT_TRUE(waitUntil([&] {
        return coreOf(main).mainGetOptionSync(S("verification-method")) == S("use-permanent-password");
    }));
    // Both widgets are looked up on each poll and checked for null, because the page may be
    // between builds. With a permanent password in use, the one-time length choice is disabled and
    // the button for setting the password is enabled.
    ASSERT_TRUE(waitUntil([&] {
        auto* lengths = page()->findChild<RadioEntry*>(S("length6"));
        auto* set = page()->findChild<QWidget*>(S("setPermanentPassword"));
        return lengths && set && !lengths->radio()->isEnabled() && set->findChild<QPushButton*>()->isEnabled();
    }));
}

// Points at `mark` and tells whether its tooltip waits `delayMs` of its own
// and then shows `text`.
::testing::AssertionResult hoverShowsTip(QWidget* mark, int delayMs, const QString& text)
{
    // A null result means that the widget has no delay of its own, which is reported as a failure.
    DelayedToolTip* tip = DelayedToolTip::of(mark);
    if (!tip) {
        return ::testing::AssertionFailure() << "the tooltip follows the style's delay";
    }
    if (tip->delayMs() != delayMs) {
        return ::testing::AssertionFailure() << "waits " << tip->delayMs() << " ms";
    }
    // The event below is sent straight to the widget, skipping Qt's search for the widget under
    // the pointer. A mouse-transparent ancestor would stop a real pointer, so the parents are
    // checked by hand.
    for (QWidget* w = mark; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            return ::testing::AssertionFailure() << "the pointer cannot reach it";
        }
    }
    // Hides any earlier tooltip, which could otherwise satisfy the wait below.
    QToolTip::hideText();
    const QPoint at(mark->width() / 2, mark->height() / 2);
    QEnterEvent enter(at, mark->mapToGlobal(at), mark->mapToGlobal(at));
    QApplication::sendEvent(mark, &enter);
    const bool shown = waitUntil([&] { return QToolTip::isVisible() && QToolTip::text().contains(text); });
    // Leaving and hiding the tip restores the state for the next check, whether or not the tip
    // appeared.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(mark, &leave);
    QToolTip::hideText();
    return shown ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no tooltip after pointing";
}

TEST_F(SecurityPageTest, TheNetworkPageUnlocksLikeSecurityAndStoresTheWebSocketSwitch)
{
    // The built-in option hides the proxy row, so two rows remain with a single separator between
    // them.
    writeSettingsAnswers(R"({"main": {"installed": true}, "settings": {"super_user": true},
                             "build": {"buildin_options": {"hide-proxy-settings": "Y"}}})");
    open(K::network);
    // page() casts to the Security page and would give null here, so this test casts and counts
    // builds itself.
    auto* network = qobject_cast<NetworkPage*>(settings_->currentPageWidget());
    ASSERT_NE(network, nullptr);
    EXPECT_TRUE(network->unlockBar()->isVisible());
    EXPECT_EQ(network->unlockBar()->text(), S("Unlock Network Settings"));
    EXPECT_NE(network->cards()->findChild<QWidget*>(S("serverRow")), nullptr);
    EXPECT_EQ(network->cards()->findChild<QWidget*>(S("proxyRow")), nullptr);
    EXPECT_EQ(network->cards()->findChildren<QFrame*>(S("networkSeparator")).size(), 1);
    auto* websocket = network->cards()->findChild<QCheckBox*>(S("allow-websocket"));
    EXPECT_FALSE(websocket->isEnabled());
    // Each row leads with an icon; the websocket row's title has a help mark.
    for (const char* row : {"serverRow", "websocketRow"}) {
        auto* icon = network->cards()->findChild<QWidget*>(S(row))->findChild<QLabel*>(S("leadingIcon"));
        ASSERT_NE(icon, nullptr) << row;
        EXPECT_FALSE(icon->pixmap().isNull()) << row;
    }
    auto* mark = network->cards()->findChild<QWidget*>(S("websocketRow"))->findChild<QLabel*>(S("helpMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->toolTip(), translate(main, S("websocket_tip")));

    // Read before the click for the same reason as in rebuiltAfter(), which works only on the
    // Security page.
    const int before = network->builds();
    network->unlockBar()->click();
    ASSERT_TRUE(waitUntil([&] { return network->builds() > before; }));
    // The build replaces the switch, so the earlier pointer must not be used any more.
    websocket = network->cards()->findChild<QCheckBox*>(S("allow-websocket"));
    ASSERT_TRUE(websocket->isEnabled());
    // Unlocked, the card takes the pointer: a row's help shows once the
    // pointer rested on it for a second.
    mark = network->cards()->findChild<QWidget*>(S("websocketRow"))->findChild<QLabel*>(S("helpMark"));
    EXPECT_TRUE(hoverShowsTip(mark, 1000, translate(main, S("websocket_tip"))));
    // Holds the build count before the click, not an option value: storing the switch makes the
    // page build again.
    const int stored = network->builds();
    websocket->click();
    ASSERT_TRUE(waitUntil([&] { return network->builds() > stored; }));
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("allow-websocket")), S("Y"));
    EXPECT_TRUE(network->cards()->findChild<QCheckBox*>(S("allow-websocket"))->isChecked());
}

TEST_F(SecurityPageTest, TheProxyIsTestedWithoutItsSchemeAndStoredWhole)
{
    window_->show();
    // Opens the dialog without a settings page. The future is checked with EXPECT because ASSERT
    // returns without a value and cannot be used in a lambda that returns bool.
    const auto openDialog = [&] {
        EXPECT_TRUE(waitFor(changeSocks5Proxy(env())));
        return waitUntil([&] { return findShown<QLineEdit>(S("proxyServer")) != nullptr; });
    };
    ASSERT_TRUE(openDialog());
    auto* serverHelp = findShown<QLabel>(S("helpMark"));
    ASSERT_NE(serverHelp, nullptr) << "the server label carries a help mark";
    EXPECT_EQ(serverHelp->toolTip(), translate(main, S("default_proxy_tip")));
    // The dialog's help shows as soon as it is pointed at (once the dialog
    // has settled: the field taking the focus hides any tooltip).
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("proxyServer"))->hasFocus(); }));
    EXPECT_TRUE(hoverShowsTip(serverHelp, 0, translate(main, S("default_proxy_tip"))));
    // The space inside the host makes the address invalid even though scheme and port are well
    // formed.
    findShown<QLineEdit>(S("proxyServer"))->setText(S("socks5://bad host:1080"));
    findShown<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return errorUnder("proxyServer") == S("Invalid server address"); }));
    EXPECT_FALSE(dialogs().tags().isEmpty()) << "an error keeps the dialog";

    // The outer spaces are trimmed, while the scheme stays in what is stored.
    findShown<QLineEdit>(S("proxyServer"))->setText(S(" socks5://127.0.0.1:1080 "));
    findShown<QLineEdit>(S("proxyUsername"))->setText(S("ann"));
    findShown<QLineEdit>(S("proxyPassword"))->setText(S("secret"));
    findShown<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialogs().tags().isEmpty(); }));
    QFuture<QStringList> socks = coreOf(main).mainGetSocks();
    ASSERT_TRUE(waitFor(socks));
    EXPECT_EQ(socks.result(), (QStringList{S("socks5://127.0.0.1:1080"), S("ann"), S("secret")}));

    // Reopened: the stored password is there but hidden, the eye shows
    // nothing until the first key replaces it.
    ASSERT_TRUE(openDialog());
    auto* password = findShown<QLineEdit>(S("proxyPassword"));
    auto* eye = findShown<QToolButton>(S("proxyPasswordEye"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(eye->isEnabled());
    password->setFocus();
    // The first key replaces the hidden password as a whole: the field then holds just that
    // letter, not the old text with a letter added.
    typeText(password, S("n"));
    EXPECT_EQ(password->text(), S("n"));
    EXPECT_TRUE(eye->isEnabled());
    // With newly typed text the eye works, and one click turns the hidden text into readable text.
    eye->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    // A blank server is stored empty, without a test.
    findShown<QLineEdit>(S("proxyServer"))->setText(S("   "));
    findShown<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialogs().tags().isEmpty(); }));
    socks = coreOf(main).mainGetSocks();
    ASSERT_TRUE(waitFor(socks));
    // Both an empty list and a list whose first entry is empty mean that no proxy server is set.
    EXPECT_TRUE(socks.result().isEmpty() || socks.result().value(0).isEmpty());
}

TEST_F(SecurityPageTest, AFixedProxyIsShownReadOnlyWithCancelOnly)
{
    // Fixing the proxy option makes the fields read-only and removes OK, so the dialog can show
    // the values but not store them.
    writeSettingsAnswers(R"({"build": {"fixed_options": ["proxy-url"]}})");
    window_->show();
    ASSERT_TRUE(waitFor(changeSocks5Proxy(env())));
    ASSERT_TRUE(waitUntil([&] { return findShown<QLineEdit>(S("proxyServer")) != nullptr; }));
    EXPECT_TRUE(findShown<QLineEdit>(S("proxyServer"))->isReadOnly());
    EXPECT_TRUE(findShown<QLineEdit>(S("proxyPassword"))->isReadOnly());
    EXPECT_EQ(findShown<QPushButton>(S("OK")), nullptr);
    ASSERT_NE(findShown<QPushButton>(S("Cancel")), nullptr);
}

} // namespace
} // namespace app::test
