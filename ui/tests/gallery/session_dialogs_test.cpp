// The session dialogs over a logged-in session with the stand-in core's test
// peer, opened as dialog_gallery opens them and driven with real widgets.
// What they send is read back from the core's call log.

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/combo_box.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/session/session_login_dialogs.h"
#include "services/theme/my_theme.h"
#include "widgets/session/session_dialogs_view.h"
#include "models/settings/printer_model.h"
#include "models/shell/theme_values.h"
#include "widgets/settings/image_quality_widgets.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "gallery/gallery.h"
#include "gallery_test_support.h"
#include "gallery/test_session.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/overlay_dialog_manager.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/fake_scheduler.h"
#include "tests/shown_buttons.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace app {
namespace {

using test::Call;
using test::calls;
using test_support::waitUntil;

// Checks what the session dialogs show, accept and send by working their widgets in a gallery
// window with a logged-in session. start() opens the session, runs the test's function, which as a
// rule shows the dialog, and then sets up a tab controller with a home tab and the peer's tab. The
// test finds widgets by name, clicks them or sends keys with key(), and reads the resulting calls
// from the log. The core answers asynchronous calls on its own thread, so tests wait for an
// expected call, and drain the core before they rely on a call's absence or on several calls.
void key(QWidget* target, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

class SessionDialogsTest : public ::testing::Test {
protected:
    // The two-factor test reads the code that was sent.
    core::TypingInCallLog typing_;
    // Opens the gallery's session and runs `open` on it once it is logged in.
    void start(const std::function<void(engine::Engine&, TestSession&, OverlayDialogManager&)>& open)
    {
        // Built once and shared by all the tests of this fixture, so its function must not capture
        // anything of one test. It goes through current() instead, which each start() sets anew.
        static const GalleryEntry entry{QStringLiteral("sessionDialogsTest"), GalleryEntry::Needs::session,
                                        [](GalleryContext& c) {
                                            // The test opens its own dialog; the session's busy box
                                            // keeps the gallery from closing meanwhile.
                                            current()(c.engine, *c.session, c.dialogs);
                                        }};
        // Set before the gallery opens the entry, because the entry's function calls it during the
        // opening.
        current() = open;
        bool opened = false;
        QString failure;
        QObject::connect(&gallery_, &GalleryWindow::opened, [&] { opened = true; });
        QObject::connect(&gallery_, &GalleryWindow::failed, [&](const QString& why) { failure = why; });
        gallery_.open(entry);
        // Either outcome ends the wait, so a refused login is reported with its reason at once and
        // not after the full 15 seconds.
        ASSERT_TRUE(waitUntil([&] { return opened || !failure.isEmpty(); }, 15000)) << "the session never logged in";
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // The registry keeps the controller, tabs_ only points at it. Dialogs that end the session
        // close its tab here; the home tab is there to show that no other tab goes with it.
        tabs_ = &gallery_.engine().registry().put(std::make_shared<DesktopTabController>());
        tabs_->add(QStringLiteral("home"));
        tabs_->add(QStringLiteral("123456789"));
    }

    // A static inside a function, handed out by reference so that start() can assign it and the
    // shared entry can call it.
    static std::function<void(engine::Engine&, TestSession&, OverlayDialogManager&)>& current()
    {
        static std::function<void(engine::Engine&, TestSession&, OverlayDialogManager&)> f;
        return f;
    }

    // Waits for a visible widget and gives null if none comes in time. To check that something is
    // absent right now use shows(), which does not wait.
    template <class T = QWidget>
    T* find(const QString& name)
    {
        return test::findShown<T>(gallery_.window(), name);
    }

    bool shows(const QString& name) { return test::showsNow(gallery_.window(), name); }

    QStringList visibleButtons() { return test::visibleButtonNames(gallery_.window()); }

    OverlayDialogManager& dialogs() { return *gallery_.dialogs(); }

    test::CoreTempHome home_;
    GalleryWindow gallery_{QStringLiteral("123456789")};
    DesktopTabController* tabs_ = nullptr;
};

TEST_F(SessionDialogsTest, OsLoginStoresTheRememberedAccountBeforeLoggingIn)
{
    // The peer's password remembered, so the account box starts set.
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        // This login, with its remember flag set, puts a session_login into the log before the
        // dialog has sent anything. That is why the test counts calls before it presses OK and
        // later looks only at the last ones.
        coreOf(engine).sessionLogin(s.id(), QString(), QString(), TestSession::peerPassword(), true);
        enterUserLoginDialog(engine, s.id(), dm, QStringLiteral("login_linux_tip"), true);
    });
    auto* user = find<QLineEdit>(QStringLiteral("osUsername"));
    ASSERT_NE(user, nullptr);
    auto* osPassword = find<QLineEdit>(QStringLiteral("osPassword"));
    auto* remember = find<QCheckBox>(QStringLiteral("rememberAccount"));
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isChecked());
    EXPECT_TRUE(user->text().isEmpty()) << "fields start empty";
    EXPECT_TRUE(waitUntil([&] { return user->hasFocus(); })) << "the user name is typed first";
    EXPECT_FALSE(shows(QStringLiteral("password")));

    // A blank user name: the error under the field, nothing sent.
    user->setText(QStringLiteral("   "));
    osPassword->setText(QStringLiteral("pw"));
    const size_t before = calls({"session_login"}).size();
    find<QPushButton>(QStringLiteral("OK"))->click();
    // The line edit sits directly inside its DialogTextField, which holds the error text.
    auto* field = qobject_cast<DialogTextField*>(user->parentWidget());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->errorText(), QStringLiteral("Empty Username"));
    // The blank name is trimmed to nothing and refused, although the password is filled in.
    EXPECT_EQ(calls({"session_login"}).size(), before);
    user->setText(QStringLiteral(" admin "));
    EXPECT_TRUE(field->errorText().isEmpty()) << "typing clears the error";

    find<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_login"}).empty(); }));
    // The log has held a session_login since the start, so the wait above may end at once.
    // Draining is what brings this OK's own calls into the log before they are read.
    core::drainCoreTasks(5000);
    const auto sent = calls({"session_peer_option", "session_login"});
    ASSERT_GE(sent.size(), 3u);
    // The last three calls are the ones OK made: user name, password, then the login. The size
    // check before this keeps end() - 3 inside the vector.
    const auto tail = std::vector<Call>(sent.end() - 3, sent.end());
    EXPECT_EQ(tail[0].args.value("name", ""), "os-username");
    EXPECT_EQ(tail[0].args.value("value", ""), "admin");
    EXPECT_EQ(tail[1].args.value("name", ""), "os-password");
    EXPECT_EQ(tail[1].args.value("value", ""), "***") << "never logged in the clear";
    EXPECT_EQ(tail[2].fn, "session_login");
    // The login carries the trimmed name too, the same text that was stored: " admin " went in,
    // "admin" comes out.
    EXPECT_EQ(tail[2].args.value("osUsername", ""), "admin");
    // Then the busy box until the session's next box.
    EXPECT_NE(find<QLabel>(QStringLiteral("loadingText")), nullptr);
}

TEST_F(SessionDialogsTest, PasswordDialogFocusesItsFieldAndIgnoresABlankPassword)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        enterPasswordDialog(engine, s.id(), dm);
    });
    auto* password = find<QLineEdit>(QStringLiteral("password"));
    ASSERT_NE(password, nullptr);
    EXPECT_NE(find<QCheckBox>(QStringLiteral("rememberPassword")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return password->hasFocus(); }));
    const size_t before = calls({"session_login"}).size();
    password->setText(QStringLiteral("   "));
    // A password of blanks only counts as none, so Enter neither sends it nor closes the dialog.
    key(password, Qt::Key_Return);
    EXPECT_EQ(calls({"session_login"}).size(), before);
    EXPECT_TRUE(shows(QStringLiteral("password"))) << "the dialog stays";
    // Cancel closes the session's tab.
    find<QPushButton>(QStringLiteral("Cancel"))->click();
    // The tabs are read right after the click, without a wait: the peer's tab must be gone by the
    // time the click returns.
    EXPECT_EQ(tabs_->keys(), QStringList{QStringLiteral("home")});
}

TEST_F(SessionDialogsTest, TwoFactorOkWaitsForSixDigitsButEnterSendsWhatWasTyped)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        enter2FaDialog(engine, s.id(), dm);
    });
    auto* code = find<QLineEdit>(QStringLiteral("code"));
    ASSERT_NE(code, nullptr);
    QPushButton* ok = find<QPushButton>(QStringLiteral("OK"));
    // OK needs exactly six digits: five or seven are refused, and so is 12345a, which has the
    // right length but a letter. The last row goes back to five digits so that OK is disabled when
    // Enter is pressed below.
    const struct {
        const char* text;
        bool enabled;
    } rows[] = {{"12345", false}, {"123456", true}, {"12345a", false}, {"1234567", false}, {"12345", false}};
    for (const auto& row : rows) {
        code->setText(QString::fromLatin1(row.text));
        EXPECT_EQ(ok->isEnabled(), row.enabled) << row.text;
    }
    // The test peer does not trust devices by default.
    EXPECT_FALSE(shows(QStringLiteral("trustThisDevice")));
    // Enter does not go by the OK button's state: the five digits are sent as they stand.
    key(code, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([] { return !calls({"session_send2fa"}).empty(); }));
    const auto sent = calls({"session_send2fa"}).back().args;
    EXPECT_EQ(sent.value("code", ""), "12345");
    // The fallback is true, so a call without this argument fails the check as well.
    EXPECT_EQ(sent.value("trustThisDevice", true), false);
}

TEST_F(SessionDialogsTest, WindowsSessionsStartOnTheFirstAndConnectSendsTheChoice)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        // The second session has sid 3 but stands at index 1, so the check at the end would notice
        // if the index were sent in place of the sid.
        showWindowsSessionsDialog(engine, QStringLiteral("T"), QStringLiteral("t"), dm, s.id(),
                                  QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP user"}])"));
    });
    auto* combo = find<ComboBox>(QStringLiteral("windowsSessions"));
    ASSERT_NE(combo, nullptr);
    // The first session is shown without anyone choosing it.
    EXPECT_EQ(combo->shownValue(), QStringLiteral("Console"));
    // No submit action: Enter sends nothing.
    key(combo->box(), Qt::Key_Return);
    EXPECT_TRUE(calls({"session_send_selected_session_id"}).empty());
    // Qt emits activated when a user picks an item, and not when code sets the index. The test
    // emits it itself to stand for the user picking the second entry.
    emit combo->box()->activated(1);
    find<QPushButton>(QStringLiteral("Connect"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_send_selected_session_id"}).empty(); }));
    EXPECT_EQ(calls({"session_send_selected_session_id"}).back().args.value("sid", ""), "3");
}

TEST_F(SessionDialogsTest, AnEmptyWindowsSessionListOffersNothingToConnect)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        showWindowsSessionsDialog(engine, QStringLiteral("T"), QStringLiteral("t"), dm, s.id(),
                                  QStringLiteral("[]"));
    });
    auto* combo = find<ComboBox>(QStringLiteral("windowsSessions"));
    ASSERT_NE(combo, nullptr);
    // With an empty list the dialog still opens, but the box has no items and both it and Connect
    // are disabled, so no session id can be sent.
    EXPECT_EQ(combo->box()->count(), 0);
    EXPECT_FALSE(combo->box()->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Connect"))->isEnabled());
}

TEST_F(SessionDialogsTest, OnBlockNoticeStaysAwayWhileElevationIsUnderWay)
{
    // Kept from inside the function so that the test can raise more notices for the same session
    // after start() has returned.
    TestSession* session = nullptr;
    engine::Engine* shell = nullptr;
    start([&](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        session = &s;
        shell = &engine;
        showOnBlockDialog(engine, s.id(), QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                          QStringLiteral("UAC"), dm);
    });
    // Dialogs are told apart by a tag made of the session id without braces and a suffix, such as
    // "-on-uac" or "-wait-uac". The id in it keeps one session's dialogs from being taken for
    // another's.
    const QString id = session->id().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(waitUntil([&] { return dialogs().existing(id + QStringLiteral("-on-uac")); }));
    EXPECT_EQ(visibleButtons(), (QStringList{QStringLiteral("Wait"), QStringLiteral("Request Elevation")}));
    find<QPushButton>(QStringLiteral("Request Elevation"))->click();
    // No wait is needed: the request dialog exists as soon as the click returns.
    ASSERT_TRUE(dialogs().existing(id + QStringLiteral("-request-elevation")));
    // The same notice again while the request dialog is open. It must be dropped, or it would
    // cover the step the user has just started.
    showOnBlockDialog(*shell, session->id(), QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                      QStringLiteral("UAC"), dialogs());
    EXPECT_FALSE(dialogs().existing(id + QStringLiteral("-on-uac")));
    // OK asks directly and waits for UAC; the notice still stays away.
    find<QPushButton>(QStringLiteral("OK"))->click();
    EXPECT_TRUE(dialogs().existing(id + QStringLiteral("-wait-uac")));
    // A notice of another kind, raised while the wait box is up, is dropped too: what counts is
    // the elevation under way, not the kind of notice.
    showOnBlockDialog(*shell, session->id(), QStringLiteral("on-foreground-elevated"),
                      QStringLiteral("Prompt"), QStringLiteral("x"), dialogs());
    EXPECT_FALSE(dialogs().existing(id + QStringLiteral("-on-foreground-elevated")));
    ASSERT_TRUE(waitUntil([] { return !calls({"session_elevate_direct"}).empty(); }));
}

TEST_F(SessionDialogsTest, ElevationErrorWithoutPermissionShowsOnlyCancelYetEnterRetries)
{
    TestSession* session = nullptr;
    start([&](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        session = &s;
        showElevationError(engine, s.id(), QStringLiteral("elevation-error"),
                           QStringLiteral("Elevation Error"), QStringLiteral("No permission"), dm);
    });
    QPushButton* cancel = find<QPushButton>(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("Cancel")});
    // The key goes to the Cancel button, the only one shown, yet it opens the request dialog.
    // Enter thus belongs to the dialog's own submit action and does not press the button.
    key(cancel, Qt::Key_Return);
    EXPECT_TRUE(dialogs().existing(session->id().toString(QUuid::WithoutBraces) + QStringLiteral("-request-elevation")));
}

TEST_F(SessionDialogsTest, ElevationWithLogonRefusesEmptyFieldsThenSendsThemAsTyped)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        showRequestElevationDialog(engine, s.id(), dm);
    });
    // The logon mode is chosen first, because find() returns only widgets that are visible.
    find<QRadioButton>(QStringLiteral("modeLogon"))->setChecked(true);
    auto* user = find<QLineEdit>(QStringLiteral("elevationUsername"));
    ASSERT_NE(user, nullptr);
    QPushButton* ok = find<QPushButton>(QStringLiteral("OK"));
    // Both fields are empty here, and the user name is the one reported; the password is looked at
    // only once there is a name.
    ok->click();
    EXPECT_EQ(qobject_cast<DialogTextField*>(user->parentWidget())->errorText(), QStringLiteral("Empty Username"));
    user->setText(QStringLiteral(" admin"));
    ok->click();
    auto* pass = find<QLineEdit>(QStringLiteral("elevationPassword"));
    EXPECT_EQ(qobject_cast<DialogTextField*>(pass->parentWidget())->errorText(), QStringLiteral("Empty Password"));
    // Neither of the two refused clicks may have reached the core.
    EXPECT_TRUE(calls({"session_elevate_with_logon"}).empty());
    pass->setText(QStringLiteral("pw"));
    ok->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_elevate_with_logon"}).empty(); }));
    // The leading blank is kept, unlike in the OS login dialog, which turns " admin " into
    // "admin".
    EXPECT_EQ(calls({"session_elevate_with_logon"}).back().args.value("username", ""), " admin");
    EXPECT_NE(find<QPushButton>(QStringLiteral("OK")), nullptr) << "the wait-for-UAC box";
}

TEST_F(SessionDialogsTest, RestartAsksWithThePeersNamesAndRestartsOnOk)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        showRestartRemoteDevice(engine, s.session().ffiModel().pi(), s.peerId(), s.id(), dm);
    });
    auto* text = find<QLabel>(QStringLiteral("restartText"));
    ASSERT_NE(text, nullptr);
    // The line break before the name and the blank before the question mark belong to the expected
    // text.
    EXPECT_EQ(text->text().toStdString(), "Are you sure you want to restart \ntester@test-peer(123456789) ?");
    // The warning beside the title is a picture of ours, not a font's character.
    auto* title = find<QLabel>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    // The picture is a label beside the title, so the search runs over the labels of the title's
    // parent. One of them must hold a pixmap, and none may have the warning sign as its text.
    const QList<QLabel*> marks = title->parentWidget()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(marks.begin(), marks.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));
    EXPECT_TRUE(std::none_of(marks.begin(), marks.end(), [](QLabel* l) { return l->text() == QStringLiteral("\u26A0"); }));
    find<QPushButton>(QStringLiteral("OK"))->click();
    EXPECT_TRUE(waitUntil([] { return !calls({"session_restart_remote_device"}).empty(); }));
}

TEST_F(SessionDialogsTest, OsPasswordIsStoredTrimmedAndSentWhenLoggingIn)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        showSetOSPassword(engine, s.id(), true, dm, std::nullopt, {});
    });
    auto* password = find<QLineEdit>(QStringLiteral("osPassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("autoLogin"))->isChecked()) << "no stored auto-login reads as set";
    password->setText(QStringLiteral("  secret  "));
    find<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_input_os_password"}).empty(); }));
    // The wait above ends with the first input call. Draining lets calls still queued reach the
    // log before the last two options are counted from its end.
    core::drainCoreTasks(5000);
    const auto stored = calls({"session_peer_option"});
    ASSERT_GE(stored.size(), 2u);
    // The password is stored second to last and the auto-login flag last; the flag is "Y" because
    // the box was left checked.
    EXPECT_EQ(stored[stored.size() - 2].args.value("name", ""), "os-password");
    EXPECT_EQ(stored.back().args.value("name", ""), "auto-login");
    EXPECT_EQ(stored.back().args.value("value", ""), "Y");
}

TEST_F(SessionDialogsTest, NoteKeepsEnterForItsLinesAndOkSendsTheTextAsTyped)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        showAuditDialog(engine, s.session());
    });
    auto* note = find<QPlainTextEdit>(QStringLiteral("note"));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(waitUntil([&] { return note->hasFocus(); })) << "the note is typed at once";
    // The keys go to whichever widget has the focus, as those of a keyboard would, so this also
    // shows that typing lands in the note without a click.
    for (const QChar c : QStringLiteral(" ab cd")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    // The text " ab cd" has six characters and the cursor is behind the last one; two steps left
    // put it at four, between the blank and "cd".
    key(QApplication::focusWidget(), Qt::Key_Left);
    key(QApplication::focusWidget(), Qt::Key_Left);
    // Return and the keypad's Enter are different key codes. Each has to insert one line break,
    // which makes two breaks in a row.
    key(QApplication::focusWidget(), Qt::Key_Return);
    key(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_EQ(note->toPlainText(), QStringLiteral(" ab \n\ncd"));
    EXPECT_TRUE(shows(QStringLiteral("note"))) << "Enter never submits the note";
    EXPECT_TRUE(calls({"session_send_note"}).empty());
    find<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_send_note"}).empty(); }));
    // The leading blank and both line breaks reach the core, so the text is sent just as it stands
    // in the editor.
    EXPECT_EQ(calls({"session_send_note"}).back().args.value("note", ""), " ab \n\ncd") << "not trimmed";
    EXPECT_FALSE(shows(QStringLiteral("note")));
}

TEST_F(SessionDialogsTest, NoteEscapeClosesWithoutSending)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        showAuditDialog(engine, s.session());
    });
    auto* note = find<QPlainTextEdit>(QStringLiteral("note"));
    ASSERT_NE(note, nullptr);
    note->setPlainText(QStringLiteral("kept back"));
    key(note, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !shows(QStringLiteral("note")); }));
    // A call still in the queue would not be in the log yet, so without draining an unwanted note
    // could go unnoticed.
    core::drainCoreTasks(5000);
    EXPECT_TRUE(calls({"session_send_note"}).empty());
}

TEST_F(SessionDialogsTest, OsAccountShowsTheStoredAccountAndEnterStoresItTrimmed)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        // Stored through the core before the dialog is shown, so that there is an account for it
        // to read. Only the name is stored, which is why the password field is expected to be
        // empty.
        coreOf(engine).sessionPeerOption(s.id(), QStringLiteral("os-username"), QStringLiteral("alice"));
        showSetOSAccount(engine, s.id(), dm);
    });
    QLineEdit* user = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (user = find<QLineEdit>(QStringLiteral("osUsername"))) != nullptr; }));
    EXPECT_EQ(user->text(), QStringLiteral("alice"));
    auto* password = find<QLineEdit>(QStringLiteral("osPassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->text().isEmpty());
    user->setText(QStringLiteral(" bob "));
    password->setText(QStringLiteral(" pw "));
    // Counted before Enter, so that the entries at before and before + 1 are the calls this Enter
    // made, the name first and the password second. The one that stored alice comes earlier in the
    // log.
    const size_t before = calls({"session_peer_option"}).size();
    const size_t remoteBefore = calls({"session_login", "session_input_os_password"}).size();
    key(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return calls({"session_peer_option"}).size() >= before + 2; }));
    const auto stored = calls({"session_peer_option"});
    EXPECT_EQ(stored[before].args.value("name", ""), "os-username");
    EXPECT_EQ(stored[before].args.value("value", ""), "bob");
    EXPECT_EQ(stored[before + 1].args.value("name", ""), "os-password");
    EXPECT_TRUE(waitUntil([&] { return !shows(QStringLiteral("osUsername")); }));
    // Whatever the dialog queued is answered before the count of login and input calls is
    // compared: this dialog stores the account and does nothing else with it.
    core::drainCoreTasks(5000);
    EXPECT_EQ(calls({"session_login", "session_input_os_password"}).size(), remoteBefore)
        << "nothing goes to the remote side";
}

TEST_F(SessionDialogsTest, SwitchSidesEscapeOnlyClosesAndEnterSwitchesAndClosesTheTab)
{
    engine::Engine* engine = nullptr;
    TestSession* session = nullptr;
    // Shows no dialog yet; the function only keeps the engine and the session, since the loop
    // below opens the dialog twice.
    start([&](engine::Engine& e, TestSession& s, OverlayDialogManager&) {
        engine = &e;
        session = &s;
    });
    struct Row {
        int key;
        bool switches;
    };
    // Escape has to come first: Enter leaves a switch call in the log and closes the session's
    // tab, and after that the checks for Escape could not hold.
    for (const Row row : {Row{Qt::Key_Escape, false}, Row{Qt::Key_Return, true}}) {
        SCOPED_TRACE(row.key);
        showConfirmSwitchSidesDialog(*engine, session->id(), session->peerId(), dialogs());
        QPushButton* ok = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (ok = find<QPushButton>(QStringLiteral("OK"))) != nullptr; }));
        EXPECT_EQ(visibleButtons(), (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
        // Both keys are sent to the OK button, so the outcome depends on the key alone and not on
        // which button had the focus.
        key(ok, row.key);
        if (row.switches) {
            ASSERT_TRUE(waitUntil([] { return !calls({"session_switch_sides"}).empty(); }));
            EXPECT_TRUE(waitUntil([&] { return !tabs_->keys().contains(QStringLiteral("123456789")); }))
                << "the session's tab closes once the sides are switched";
        } else {
            // find() returns null only after it has waited in vain, so this passes once the dialog
            // is gone.
            EXPECT_TRUE(waitUntil([&] { return find<QPushButton>(QStringLiteral("OK")) == nullptr; }));
            core::drainCoreTasks(5000);
            EXPECT_TRUE(calls({"session_switch_sides"}).empty());
            EXPECT_TRUE(tabs_->keys().contains(QStringLiteral("123456789")));
        }
    }
}

// The chosen printer's row is blue, at half strength while the default
// printer is chosen; the others take the card colour.
TEST_F(SessionDialogsTest, PrinterRowsShowTheChosenPrinterInBlue)
{
    // Of the two printers the second is the chosen one, so below row 1 is expected in blue and row
    // 0 in the card colour. A list that simply marked its first row would fail.
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager& dm) {
        PrinterOptions options;
        options.action = QStringLiteral("selected");
        options.printerNames = {QStringLiteral("Office"), QStringLiteral("Lab")};
        options.printerName = QStringLiteral("Lab");
        SessionDialogsView(engine).showPrinterRequest(s.id(), dm, 7, QStringLiteral("/tmp/job.pdf"), options);
    });
    QListWidget* printers = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (printers = find<QListWidget>(QStringLiteral("printers"))) != nullptr; }));
    // Takes one pixel near the right edge at half height, so that the row's background is read and
    // not the printer's name. The list is drawn afresh on each call, so a changed choice is seen.
    const auto rowColour = [&](int row) {
        const QRect box = printers->visualItemRect(printers->item(row));
        EXPECT_EQ(box.height(), 30);
        return printers->grab().toImage().pixelColor(box.right() - 8, box.center().y());
    };
    // Read from the palette that applies at the list, so the test holds in whatever theme the
    // window uses.
    const QColor card = QColor::fromRgba(themePaletteAt(printers).card);
    EXPECT_EQ(rowColour(1), QColor(0x2C, 0x8C, 0xFF));
    EXPECT_EQ(rowColour(0), card);
    // Choosing the default printer does not clear the choice in the list; Lab stays marked, only
    // fainter.
    find<QRadioButton>(QStringLiteral("defaultPrinter"))->setChecked(true);
    // The list itself is transparent: its grab keeps the row's own alpha.
    const QColor half = rowColour(1);
    // Stored premultiplied: a channel may round by one.
    EXPECT_NEAR(half.red(), 0x2C, 2);
    // Green 0x8C is 140; at alpha 128 it is stored as 70 and reads back as 139, which is why the
    // check leaves some room.
    EXPECT_NEAR(half.green(), 0x8C, 2);
    EXPECT_NEAR(half.blue(), 0xFF, 2);
    // Full strength is 255, so half is about 128.
    EXPECT_NEAR(half.alpha(), 128, 2) << "blue at half strength";
    EXPECT_EQ(rowColour(0), card);
}

TEST_F(SessionDialogsTest, CustomQualityOnTheTestPeerHasNoFpsNorMoreAndCloseSendsFifty)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        customImageQualityDialog(engine, s.id(), s.peerId(), s.session());
    });
    auto* quality = find<QSlider>(QStringLiteral("qualitySlider"));
    ASSERT_NE(quality, nullptr);
    EXPECT_FALSE(shows(QStringLiteral("fpsSlider")));
    EXPECT_FALSE(shows(QStringLiteral("moreBox")));
    // The slider was not touched: closing sends the quality anyway, here its start value of 50.
    find<QPushButton>(QStringLiteral("Close"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_set_custom_image_quality"}).empty(); }));
    core::drainCoreTasks(5000);
    EXPECT_EQ(calls({"session_set_custom_image_quality"}).back().args.value("value", 0), 50);
    // Without an FPS slider there is no FPS value to send on Close. The core was drained above, so
    // a late call would be in the log.
    EXPECT_TRUE(calls({"session_set_custom_fps"}).empty());
}

// On the public server a relayed connection gets neither the FPS slider nor
// the larger quality range; a direct one to a new enough peer gets both.
class CustomQualityByConnection : public SessionDialogsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CustomQualityByConnection, OffersFpsAndMoreOnlyOnADirectConnection)
{
    const bool direct = GetParam();
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "test_answers.json")
        << nlohmann::json{{"peer", {{"version", "1.2.2"}, {"direct", direct}}}}.dump();
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        customImageQualityDialog(engine, s.id(), s.peerId(), s.session());
    });
    ASSERT_NE(find<QSlider>(QStringLiteral("qualitySlider")), nullptr);
    // Comparing with the parameter covers both cases in one line: shown on a direct connection,
    // absent on a relayed one.
    EXPECT_EQ(shows(QStringLiteral("fpsSlider")), direct);
    EXPECT_EQ(shows(QStringLiteral("moreBox")), direct);
    find<QPushButton>(QStringLiteral("Close"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_set_custom_image_quality"}).empty(); }));
    core::drainCoreTasks(5000);
    const auto fps = calls({"session_set_custom_fps"});
    if (direct) {
        ASSERT_EQ(fps.size(), 1u) << "Close sends the FPS start value once";
        // The FPS slider was not moved, so this is the value it started with; the fallback of 0
        // makes a missing argument fail.
        EXPECT_EQ(fps[0].args.value("fps", 0), 30);
    } else {
        EXPECT_TRUE(fps.empty());
    }
}

// "More" widens the range; the quality is sent only when it changes: on
// switching "More" off with a quality above 100.
TEST_F(SessionDialogsTest, TogglingMoreSendsOnlyAQualityItChanged)
{
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "test_answers.json")
        << nlohmann::json{{"peer", {{"version", "1.2.2"}, {"direct", true}}}}.dump();
    // Static, so that it outlives the gallery window. The window is a member of the fixture and
    // goes after the locals of the test body, and its dialog works with this clock.
    static test::FakeScheduler clock;
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        customImageQualityDialog(engine, s.id(), s.peerId(), s.session(), clock);
    });
    auto* more = find<QCheckBox>(QStringLiteral("moreBox"));
    ASSERT_NE(more, nullptr);
    // Gives the qualities sent so far, oldest first. The core is drained first, so two readings
    // can be compared without a call still being on its way.
    const auto sent = [] {
        core::drainCoreTasks(5000);
        std::vector<int> values;
        for (const Call& c : calls({"session_set_custom_image_quality"})) {
            values.push_back(c.args.value("value", 0));
        }
        return values;
    };
    const std::vector<int> before = sent();
    more->click();
    // Time passes for the dialog only when the test moves this clock. A second after each step
    // lets anything it scheduled within that time run, so a send that was merely delayed is not
    // taken for none.
    clock.advance(1000);
    more->click();
    clock.advance(1000);
    EXPECT_EQ(sent(), before) << "50 stays 50 either way";

    more->click();
    // The slider counts steps, not the quality itself, so 19 is set to reach 200. That is possible
    // only with "More" on, as it is above 100.
    find<QSlider>(QStringLiteral("qualitySlider"))->setValue(19); // 200
    clock.advance(1000);
    // With "More" off the range ends at 100, so 200 no longer fits; it drops to 100 and that new
    // value is sent.
    more->click();
    clock.advance(1000);
    std::vector<int> expected = before;
    expected.push_back(200);
    // The last click on "More" adds exactly one value. The click that turned it on before the
    // slider moved adds none, since the quality was still 50.
    expected.push_back(100);
    EXPECT_EQ(sent(), expected);
}

// Bool() runs the test with false and with true, and the function names the two runs Relayed and
// Direct in the test output.
INSTANTIATE_TEST_SUITE_P(Connection, CustomQualityByConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Direct" : "Relayed");
                         });

TEST_F(SessionDialogsTest, TrackpadSpeedTypedBelowRangeIsClampedAndSentOnClose)
{
    start([](engine::Engine& engine, TestSession& s, OverlayDialogManager&) {
        trackpadSpeedDialog(engine, s.id(), s.session());
    });
    auto* field = find<QLineEdit>(QStringLiteral("speedField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("100"));
    // Setting the text does not correct it: 5 is below the lowest speed of 10 and stays in the
    // field until it is confirmed.
    field->setText(QStringLiteral("5"));
    // Stands for Enter in the field. The value is checked at this point, and the field itself then
    // shows 10.
    emit field->returnPressed();
    EXPECT_EQ(field->text(), QStringLiteral("10"));
    find<QPushButton>(QStringLiteral("Close"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"session_set_trackpad_speed"}).empty(); }));
    // Close sends the corrected 10 and not the typed 5.
    EXPECT_EQ(calls({"session_set_trackpad_speed"}).back().args.value("value", 0), 10);
}

} // namespace
} // namespace app
