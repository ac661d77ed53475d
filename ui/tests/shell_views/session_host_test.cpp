// A remote-desktop window's session from end to end, over the stand-in core
// and its test peer, on offscreen widgets: login, the waiting box and the
// first frame, reconnects, an unplugged display, and the close.

#include "widgets/settings/combo_box.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/msgbox.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/system_plugins.h"
#include "main/window_kinds.h"
#include "models/platform/core_access.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/session/session_objects.h"
#include "remote_desktop_window.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shown_buttons.h"
#include "tests/ui_log.h"
#include "core/stand_in.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

using Printed = test::UiLog;

// Fixture for a whole session window. A test scripts the peer with answers(), opens the window,
// finds widgets by object name and reads the core's call log to see what was sent. The script
// comes before open(), as the session starts with the window.
class SessionHostTest : public ::testing::Test {
protected:
    // The two-factor test reads the code that was sent.
    core::TypingInCallLog typing_;
    // Replaces the peer's script. What a script leaves out falls to the test peer's defaults:
    // without "asks", for instance, it asks for a password.
    void answers(const char* json) { test::writeTestAnswers(json); }

    // The remote-desktop window's page for the peer, in a shown window.
    void open()
    {
        window_ = test::showRemoteDesktopWindow(*engine_);
        ASSERT_TRUE(window_);
    }

    // The first visible widget of that type and object name, or null. Hidden ones are passed over
    // because a closed or covered dialog may still have widgets of the same name. Buttons are
    // named by their untranslated label, as in shown<QPushButton>("OK").
    template <class T = QWidget>
    T* shown(const QString& name)
    {
        for (T* w : window_->findChildren<T*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }

    // The shown box of that title; boxes the session stacks count too.
    CustomAlertDialog* box(const QString& title)
    {
        for (auto* label : window_->findChildren<QLabel*>(QStringLiteral("msgboxTitle"))) {
            if (label->isVisible() && label->text() == title) {
                // From the title label up through the parents to the dialog that holds it, so the
                // caller can search inside that one box when several are stacked.
                for (QWidget* w = label; w; w = w->parentWidget()) {
                    if (auto* dialog = qobject_cast<CustomAlertDialog*>(w)) {
                        return dialog;
                    }
                }
            }
        }
        return nullptr;
    }

    bool boxTitled(const QString& title) { return box(title) != nullptr; }

    QStringList visibleButtons() { return test::visibleButtonNames(window_.get()); }

    // The session's event switch, as the peer's events reach it.
    void handle(const QVariantMap& event)
    {
        // Looked up anew for each event, under the id the window was opened with, so it is the
        // session the window is using now.
        auto session = engine_->registry().get<SessionObjects>().find(QStringLiteral("123456789"));
        ASSERT_NE(session, nullptr);
        // handleEvent() finishes through a future. Waiting for it means the event has been worked
        // through on return, though a dialog it opens may still need its own wait.
        auto done = session->ffiModel().handleEvent(event);
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
    }

    // The session once the peer's screen shows. The first image closes every
    // box shown before it, so a test of a box that comes later waits for it.
    std::shared_ptr<FFI> shownSession()
    {
        // Filled in by the polling below, which repeats the lookup because the session may not be
        // registered yet at the first try.
        std::shared_ptr<FFI> session;
        const bool shown = waitUntil([&] {
            session = engine_->registry().get<SessionObjects>().find(QStringLiteral("123456789"));
            return session && !session->ffiModel().awaitingFirstImage().value();
        });
        // On a timeout the session may exist without an image, so it is not returned: a non-null
        // result promises that the first image has come.
        return shown ? session : nullptr;
    }

    // A screenshot asked for as the toolbar asks, once the peer's screen shows.
    void takeScreenshotOnceShown()
    {
        const std::shared_ptr<FFI> session = shownSession();
        ASSERT_NE(session, nullptr);
        // Goes straight to the core, so the tests need no toolbar. The answer comes back as a peer
        // event and opens the screenshot box.
        coreOf(*engine_).sessionTakeScreenshot(session->sessionId(), 0);
    }

    // Whether the core was called by that name with `fragment` among its arguments.
    static bool logged(const std::string& function, const std::string& fragment)
    {
        // A plain text search in the raw log lines: name and fragment must be on the same line,
        // and the fragment must match the log's JSON spelling, with no space after the colon.
        const auto lines = core::readCallLog();
        // The closing quote is part of the search, so a function whose name merely begins the same
        // way does not match.
        const std::string name = "\"fn\":\"" + function + "\"";
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(name) != std::string::npos && l.find(fragment) != std::string::npos;
        });
    }

    // Press and release go directly to the widget and are handled before this returns, whichever
    // widget has the focus. The events carry no text, so this suits keys such as Enter and not
    // typing.
    static void key(QWidget* target, int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    void login(const QString& password)
    {
        // Waits for the field because the dialog comes only when the peer has asked. The field is
        // looked up again after the wait, and setText() replaces whatever it held.
        ASSERT_TRUE(waitUntil([&] { return shown<QLineEdit>(QStringLiteral("password")) != nullptr; }));
        shown<QLineEdit>(QStringLiteral("password"))->setText(password);
        shown<QPushButton>(QStringLiteral("OK"))->click();
    }

    // The order of these three members matters: the home is there before the engine and outlives
    // it, and the window is destroyed before the engine it runs on.
    test_support::TempHome home_;
    // Held by pointer so that a test can end the engine itself and still look at the call log
    // afterwards.
    std::unique_ptr<engine::Engine> engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
    std::unique_ptr<QWidget> window_;
};

TEST_F(SessionHostTest, LogsInWaitsForTheFirstFrameAndClosesOnce)
{
    // Without "asks" the peer wants its password. The 200 ms before the first frame leave time to
    // see the waiting box before the frame closes it.
    answers(R"({"peer": {"first_frame_ms": 200}})");
    Printed printed;
    open();
    QLineEdit* password = nullptr;
    // The lambda stores the widget while it tests it, so the pointer that ended the wait is the
    // one used afterwards. The other waits of this kind work the same way.
    ASSERT_TRUE(waitUntil([&] { return (password = shown<QLineEdit>(QStringLiteral("password"))) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return window_->focusWidget() == password; })) << "typing goes to the password";
    EXPECT_NE(shown(QStringLiteral("rememberPassword")), nullptr);
    login(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Retry")) != nullptr; }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Cancel")), nullptr) << "the wrong-password box";
    shown<QPushButton>(QStringLiteral("Retry"))->click();
    login(QStringLiteral("test-peer"));
    // One login with the wrong password and one with the right one. Retry itself only brings the
    // password dialog back and sends nothing.
    EXPECT_EQ(test::coreCallCount("session_login"), 2);
    // Shown at once, before the peer can answer.
    auto* busy = shown<QLabel>(QStringLiteral("loadingText"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->text(), QStringLiteral("Logging in..."));

    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Cancel")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !boxTitled(QStringLiteral("Successful")); })) << "the first frame closes it";
    EXPECT_EQ(test::coreCallCount("session_on_waiting_for_image_dialog_show"), 1);

    closeConnection(*engine_);
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("session_close") == 1; }));
    // The close has two ends, the core call and the session model's own report. Waiting for both
    // means the close is complete before the window is taken down.
    ASSERT_TRUE(waitUntil([&] { return printed.count(QStringLiteral("model 123456789 closed")) == 1; }));
    // The page goes before its engine, as in a window.
    window_.reset();
    engine_.reset();
    // closeConnection() has already closed the session. Destroying the page and the engine must
    // leave the count at one.
    EXPECT_EQ(test::coreCallCount("session_close"), 1) << "the window going does not close it again";
}

TEST_F(SessionHostTest, ALateFirstFrameWakesThePeersLoginScreenOnce)
{
    // With the frame ten minutes away the waiting box stays up for the whole test, so what follows
    // comes from the wait alone.
    answers(R"({"peer": {"asks": [], "first_frame_ms": 600000}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
    // Started as soon as the box is seen, so elapsed() measures the time from the box to the
    // wake-up call.
    QElapsedTimer shownFor;
    shownFor.start();
    EXPECT_EQ(test::coreCallCount("session_on_waiting_for_image_dialog_show"), 1);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_input_os_password") == 1; }));
    EXPECT_GE(shownFor.elapsed(), 1000) << "not at once: only once the box has waited";
    EXPECT_TRUE(boxTitled(QStringLiteral("Successful"))) << "the box stays until the first frame";
    closeConnection(*engine_);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_close") == 1; }));
    // Counted again after the close, to show that ending the session neither announces the box a
    // second time nor repeats the wake-up.
    EXPECT_EQ(test::coreCallCount("session_on_waiting_for_image_dialog_show"), 1);
    EXPECT_EQ(test::coreCallCount("session_input_os_password"), 1);
}

TEST_F(SessionHostTest, MessageBoxTypesOpenTheirDialogsInTheWindow)
{
    // The frame is put a minute off because the first image closes open boxes, and here it would
    // take away the dialogs under test.
    answers(R"({"peer": {"asks": [], "first_frame_ms": 60000}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
    // Builds the event the peer would send for a message box. Inside this test the name hides the
    // fixture's box(), but boxTitled() still uses the fixture's.
    const auto box = [](const char* type, const char* title = "Title") {
        return QVariantMap{{QStringLiteral("name"), QStringLiteral("msgbox")},
                           {QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("title"), QString::fromLatin1(title)},
                           {QStringLiteral("text"), QStringLiteral("text")},
                           {QStringLiteral("link"), QString()}};
    };
    handle(box("input-2fa"));
    EXPECT_TRUE(waitUntil([&] { return shown<QLineEdit>(QStringLiteral("code")) != nullptr; }));
    // Sent while the two-factor dialog is open, which is what lets the test see a login dialog
    // clear away those before it.
    handle(box("terminal-admin-login"));
    ASSERT_TRUE(waitUntil([&] { return shown<QLineEdit>(QStringLiteral("osUsername")) != nullptr; }));
    EXPECT_EQ(shown(QStringLiteral("code")), nullptr) << "a login dialog closes the open ones";
    EXPECT_EQ(shown(QStringLiteral("rememberAccount")), nullptr) << "no account box for an administrator terminal";
    handle(box("session-login"));
    EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("rememberAccount")) != nullptr; }));

    handle(box("restarting", "Restarting"));
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Restarting")); }));
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("OK")}) << "no Cancel, no count-down";
    // Starts like a known type but is not one, so it must open as a plain titled box and not as a
    // password dialog.
    handle(box("input-password-x", "Other"));
    EXPECT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Other")); })) << "types match whole";

    handle(box("re-input-password"));
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Retry")) != nullptr; }));
    // The list is compared as a whole, so an extra button or another order fails too.
    EXPECT_EQ(visibleButtons(), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Retry")}));
    shown<QPushButton>(QStringLiteral("Retry"))->click();
    EXPECT_TRUE(waitUntil([&] { return shown<QLineEdit>(QStringLiteral("password")) != nullptr; }));

    // The elevation notice leads to the request dialog, not just away.
    handle(box("on-uac", "Prompt"));
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Request Elevation")) != nullptr; }));
    shown<QPushButton>(QStringLiteral("Request Elevation"))->click();
    EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("modeLogon")) != nullptr; }));
    EXPECT_EQ(shown(QStringLiteral("Request Elevation")), nullptr);
}

// The peer's asks, in the order it asks them, each answered where a user would.
TEST_F(SessionHostTest, ThePeersAsksOpenTheirDialogsAndTheAnswersGetIn)
{
    // The asks are chained: the peer goes on to the next when the current one is answered, so a
    // step that fails here keeps the later dialogs from coming.
    answers(R"({"peer": {"platform": "Windows", "asks": ["os_login", "two_factor", "windows_sessions", "uac"]}})");
    open();

    // The OS login refuses a blank user name where it was typed and sends nothing.
    QLineEdit* user = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (user = shown<QLineEdit>(QStringLiteral("osUsername"))) != nullptr; }));
    user->setText(QStringLiteral("  "));
    // key() is handled before it returns, so the error label can be looked up in the next line
    // without a wait.
    key(user, Qt::Key_Return);
    auto* refused = shown<QLabel>(QStringLiteral("fieldError"));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text(), QStringLiteral("Empty Username"));
    user->setText(QStringLiteral("admin"));
    shown<QLineEdit>(QStringLiteral("osPassword"))->setText(QStringLiteral("secret"));
    key(user, Qt::Key_Return);
    // The count covers both presses of Enter: one call in all proves that the blank user name was
    // not sent.
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_login") == 1; }));
    EXPECT_TRUE(logged("session_login", R"("osUsername":"admin")"));

    // Two-factor: OK waits for six digits, Enter sends what was typed, and the peer asks again.
    QLineEdit* code = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (code = shown<QLineEdit>(QStringLiteral("code"))) != nullptr; }));
    code->setText(QStringLiteral("123"));
    EXPECT_FALSE(shown<QPushButton>(QStringLiteral("OK"))->isEnabled());
    key(code, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_send2fa") == 1; }));
    EXPECT_TRUE(logged("session_send2fa", R"("code":"123")"));
    // The field still holds 123 when the code is sent. Waiting for an empty one tells the new
    // question from the old dialog.
    ASSERT_TRUE(waitUntil([&] {
        code = shown<QLineEdit>(QStringLiteral("code"));
        return code && code->text().isEmpty();
    })) << "a wrong code is asked for again";
    code->setText(QStringLiteral("123456"));
    shown<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_send2fa") == 2; }));

    // Windows sessions: the first one chosen; Enter does nothing, Connect sends it.
    ComboBox* sessions = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sessions = shown<ComboBox>(QStringLiteral("windowsSessions"))) != nullptr; }));
    EXPECT_EQ(sessions->shownValue(), QStringLiteral("Console"));
    // Sent to the inner combo box, which is the widget that would have the focus.
    key(sessions->box(), Qt::Key_Return);
    EXPECT_EQ(test::coreCallCount("session_send_selected_session_id"), 0);
    shown<QPushButton>(QStringLiteral("Connect"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_send_selected_session_id") == 1; }));
    // The selected session travels as a string, hence the quotes around the 1 in the fragment.
    EXPECT_TRUE(logged("session_send_selected_session_id", R"("sid":"1")"));

    // UAC after the first frame: asking the remote user directly is refused by the test peer.
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Request Elevation")) != nullptr; }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Wait")), nullptr);
    shown<QPushButton>(QStringLiteral("Request Elevation"))->click();
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("modeAsk")) != nullptr; }));
    // No option is clicked first, so OK sends the preselected one. The direct elevation call below
    // shows that this is asking the remote user.
    shown<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_elevate_direct") == 1; }));
    // The error stands over the Wait box, which stays.
    CustomAlertDialog* error = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (error = box(QStringLiteral("Elevation Error"))) != nullptr; }));
    EXPECT_TRUE(boxTitled(QStringLiteral("Wait")));
    // Searched under the error dialog and not the window, because the Wait box below it is open
    // too and its widgets could be found first.
    EXPECT_EQ(error->findChild<QLabel*>(QStringLiteral("dialogContent"))->text(), QStringLiteral("No permission"));
    EXPECT_EQ(test::visibleButtonNames(error), QStringList{QStringLiteral("Cancel")});
    // Enter is sent to the only button. It leads back to the elevation request instead of just
    // closing the error.
    key(error->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("modeLogon")) != nullptr; })) << "Enter asks again";
}

TEST_F(SessionHostTest, ARetryableConnectionErrorCountsDownAndReconnects)
{
    // The first reconnect gets no answer, the second the hello.
    answers(R"({"peer": {"asks": [], "first_frame_ms": 60000, "on_reconnect": [[]], "events": [{"at_ms": 0, "event":
        {"name": "msgbox", "type": "error", "title": "Connection Error", "text": "Reset", "link": "", "hasRetry": "true"}}]}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Connection Error")); }));
    auto* countDown = shown<QPushButton>(QStringLiteral("Reconnect"));
    ASSERT_NE(countDown, nullptr);
    // The first failure waits one second. The text is read as soon as the box is seen, before the
    // count-down runs out.
    EXPECT_EQ(countDown->text(), QStringLiteral("Reconnect (1s)"));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    // Nobody has pressed the button: this call comes from the count-down reaching its end.
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_reconnect") == 1; }));
    EXPECT_TRUE(logged("session_reconnect", R"("forceRelay":false)"));
    QLabel* busy = nullptr;
    // The reconnect replaces the error with a busy box. As the first reconnect is scripted to
    // bring no events, that box stays until the next failure is handed in.
    ASSERT_TRUE(waitUntil([&] { return (busy = shown<QLabel>(QStringLiteral("loadingText"))) != nullptr; }));
    EXPECT_EQ(busy->text(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(boxTitled(QStringLiteral("Connection Error")));

    // Reconnected by hand after the next failure: the hello comes again and replaces the busy box.
    handle({{QStringLiteral("name"), QStringLiteral("msgbox")}, {QStringLiteral("type"), QStringLiteral("error")},
            {QStringLiteral("title"), QStringLiteral("Connection Error")}, {QStringLiteral("text"), QStringLiteral("Reset")},
            {QStringLiteral("link"), QString()}, {QStringLiteral("hasRetry"), QStringLiteral("true")}});
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Reconnect")) != nullptr; }));
    shown<QPushButton>(QStringLiteral("Reconnect"))->click();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
    // One reconnect from the count-down and one from the press.
    EXPECT_EQ(test::coreCallCount("session_reconnect"), 2);
    EXPECT_EQ(shown(QStringLiteral("loadingText")), nullptr);
}

TEST_F(SessionHostTest, FailuresInARowCountDownFromLongerDelaysUntilABoxWithoutRetry)
{
    // The two events differ in hasRetry, which is text and not a boolean: "true" offers a
    // reconnect, and an empty text ends the sequence.
    const char* retry = R"({"name": "msgbox", "type": "error", "title": "Connection Error", "text": "Reset",
                            "link": "", "hasRetry": "true"})";
    const char* final = R"({"name": "msgbox", "type": "error", "title": "Connection Error", "text": "Gone",
                            "link": "", "hasRetry": ""})";
    // Each entry of on_reconnect is the list of events for one reconnect: the first two fail with
    // a retry, the third without. The failure before them is handed in by the test.
    const std::string script = std::string(R"({"peer": {"asks": [], "first_frame_ms": 600000, "on_reconnect": [[)") +
                               retry + "], [" + retry + "], [" + final + "]]}}";
    answers(script.c_str());
    open();
    // The peer information starts the sequence over; the first failure comes after it.
    auto session = engine_->registry().get<SessionObjects>().find(QStringLiteral("123456789"));
    // Waits for the displays, which come with the peer information. A failure handed in earlier
    // would lose its place in the count when that information resets it.
    ASSERT_TRUE(waitUntil([&] { return !session->ffiModel().pi().displays.isEmpty(); }));
    handle(QJsonDocument::fromJson(retry).object().toVariantMap());
    // Each press reconnects at once; the next failure counts down from twice as long.
    QStringList countDowns;
    // Round 0 presses at 1 s and gets the second failure, round 1 at 2 s and gets the third, round
    // 2 at 4 s and gets the final box. Pressing at once saves waiting out the seven seconds.
    for (int i = 0; i < 3; ++i) {
        QPushButton* button = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (button = shown<QPushButton>(QStringLiteral("Reconnect"))) != nullptr; }))
            << i;
        countDowns << button->text();
        button->click();
        // The press must have reached the core before the next round looks for a button, so that
        // texts and reconnects stay paired.
        ASSERT_TRUE(waitUntil([&, i] { return test::coreCallCount("session_reconnect") == i + 1; }));
    }
    // Joined into one string so that a failure prints the whole sequence of delays.
    EXPECT_EQ(countDowns.join(QStringLiteral(", ")).toStdString(), "Reconnect (1s), Reconnect (2s), Reconnect (4s)");
    // Waits for the text and not the title, because the final box has the same title as the
    // retryable ones.
    ASSERT_TRUE(waitUntil([&] {
        auto* text = shown<QLabel>(QStringLiteral("dialogContent"));
        return text && text->text() == QStringLiteral("Gone");
    }));
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("OK")}) << "no retry: no count-down";

    // A box without retry started the sequence over; another title reconnects by
    // itself, without the button.
    QVariantMap other = QJsonDocument::fromJson(retry).object().toVariantMap();
    // Only the title is changed. hasRetry is still "true", so the missing button comes from the
    // title alone.
    other[QStringLiteral("title")] = QStringLiteral("Other");
    handle(other);
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Other")); }));
    EXPECT_EQ(shown(QStringLiteral("Reconnect")), nullptr);
    // One second of a fresh sequence, far below the eight that a fourth failure in a row would wait.
    EXPECT_TRUE(waitUntil([] { return test::coreCallCount("session_reconnect") == 4; }, 5000));
}

TEST_F(SessionHostTest, AnUnpluggedDisplayIsReportedAndTheFirstOneShown)
{
    // The first frame comes once the peer information is applied, and the
    // display goes after it, as a real peer's would.
    answers(R"({"peer": {"asks": [], "current_display": 1, "first_frame_ms": 200,
        "displays": [{"x": 0, "y": 0, "width": 64, "height": 48}, {"x": 64, "y": 0, "width": 32, "height": 24}]}})");
    open();
    // The first image closes open boxes, so the unplugging must come after it or its notice could
    // be closed along with them.
    ASSERT_NE(shownSession(), nullptr);
    // The peer was showing display 1, the second of two. The new list keeps only the first, so the
    // display in use is gone. The list is passed as JSON text inside the event.
    handle({{QStringLiteral("name"), QStringLiteral("sync_peer_info")},
            {QStringLiteral("displays"), QStringLiteral(R"([{"x":0,"y":0,"width":64,"height":48}])")}});
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Prompt")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Close")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("Cancel")), nullptr);
    // The view moves by itself to display 0, the one that remains, without waiting for the user to
    // close the notice.
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_switch_display") == 1; }));
    EXPECT_TRUE(logged("session_switch_display", R"("value":[0])"));

    // The last display goes too.
    handle({{QStringLiteral("name"), QStringLiteral("sync_peer_info")}, {QStringLiteral("displays"), QStringLiteral("[]")}});
    // With an empty list there is nothing to switch to, so another message replaces the notice.
    // Its text is what tells the two apart, as both are titled Prompt.
    ASSERT_TRUE(waitUntil([&] {
        auto* text = shown<QLabel>(QStringLiteral("dialogContent"));
        return text && text->text() == QStringLiteral("No Displays");
    }));
    EXPECT_TRUE(boxTitled(QStringLiteral("Prompt")));
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("OK")});
}

TEST_F(SessionHostTest, ThePeersScreenshotPrintJobAndToastsReachTheUser)
{
    answers(R"({"peer": {"asks": [], "events": [
        {"at_ms": 300, "event": {"name": "toast", "type": "error", "text": "Disk full", "dur_msec": 60000}}]}})");
    open();
    takeScreenshotOnceShown();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Take screenshot")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Save as...")), nullptr);
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Copy to clipboard")), nullptr);
    shown<QPushButton>(QStringLiteral("Cancel"))->click();
    // Cancel is reported to the core as well, as action 2, so the peer's screenshot is not left
    // waiting for an answer.
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_handle_screenshot") == 1; }));
    EXPECT_TRUE(logged("session_handle_screenshot", R"("action":"2")"));
    EXPECT_FALSE(boxTitled(QStringLiteral("Take screenshot")));

    QLabel* toast = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (toast = shown<QLabel>(QStringLiteral("toast"))) != nullptr; }));
    EXPECT_EQ(toast->text(), QStringLiteral("Disk full"));
    // The event's type reaches the toast both as a property and as the red in its style sheet.
    EXPECT_TRUE(toast->property("error").toBool());
    EXPECT_TRUE(toast->styleSheet().contains(QStringLiteral("#ff0000")));
    // QPointer turns null when the label is deleted, so the wait below can follow the toast's end
    // without touching a dead widget.
    QPointer<QLabel> gone(toast);
    // A left-button release at a point inside the label is enough to close it; no press is sent.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(toast, &release);
    EXPECT_TRUE(waitUntil([&] { return gone.isNull(); })) << "a click closes it long before its minute";
}

TEST_F(SessionHostTest, SaveAsWritesThePeersScreenshotWhereTheUserChose)
{
    answers(R"({"peer": {"asks": []}})");
    // The save chooser of a session window, as the host shell gives it one.
    engine::FileSelectorPlugin::registerWith(engine_->registrarForPlugin(QLatin1String(engine::FileSelectorPlugin::kPluginKey)));
    open();
    takeScreenshotOnceShown();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Take screenshot")); }));
    shown<QPushButton>(QStringLiteral("Save as..."))->click();
    QFileDialog* chooser = nullptr;
    // The chooser is a window of its own, so it is searched for among the application's top-level
    // widgets and not under window_.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                chooser = d;
            }
        }
        return chooser != nullptr;
    }));
    EXPECT_FALSE(boxTitled(QStringLiteral("Take screenshot"))) << "the box goes first";
    // One file is already chosen before the user does anything: the suggested name, whose
    // beginning and ending are checked next.
    ASSERT_EQ(chooser->selectedFiles().size(), 1);
    const QString suggested = QFileInfo(chooser->selectedFiles().first()).fileName();
    EXPECT_TRUE(suggested.startsWith(QStringLiteral("screenshot_")) && suggested.endsWith(QStringLiteral(".png")))
        << suggested.toStdString();
    const std::filesystem::path target = home_.path() / "shot.png";
    // The name field has the keyboard, so selectFile() would leave its text alone: type where a user would.
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(target.string()));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object
    // system, where access does not count.
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_handle_screenshot") == 1; }));
    // Saving is action 0 with the chosen path after a colon, so for /tmp/shot.png the argument
    // would read 0:/tmp/shot.png.
    EXPECT_TRUE(logged("session_handle_screenshot", "\"action\":\"0:" + target.string() + "\""));
    // The file may exist before it has content. A PNG signature is 8 bytes long, so a larger size
    // means that more than the signature has been written.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(target) && std::filesystem::file_size(target) > 8; }));
    std::ifstream png(target, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // The first byte of a PNG file is not a letter, and the letters PNG are bytes 2 to 4, hence
    // the offset of one. If nothing could be read, the zeroed buffer makes the comparison fail.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(SessionHostTest, APrintJobIsAnsweredWithTheJobAndTheDefaultPrinter)
{
    answers(R"({"peer": {"asks": []}})");
    open();
    // As with the screenshot, the request is handed in after the first image, which would
    // otherwise close its dialog.
    ASSERT_NE(shownSession(), nullptr);
    handle({{QStringLiteral("name"), QStringLiteral("printer_request")},
            {QStringLiteral("id"), 7},
            {QStringLiteral("path"), QStringLiteral("/jobs/a.pdf")}});
    // This dialog's title label is named dialogTitle and not msgboxTitle, so boxTitled() would not
    // find it.
    ASSERT_TRUE(waitUntil([&] {
        auto* title = shown<QLabel>(QStringLiteral("dialogTitle"));
        return title && title->text() == QStringLiteral("Incoming Print Job");
    }));
    shown<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_printer_response") == 1; }));
    const auto log = core::readCallLog();
    // The wait above has shown that the call was made, so the search finds a line and the iterator
    // can be read.
    const auto it = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("session_printer_response") != std::string::npos;
    });
    // The fragment spans three neighbouring arguments, so it checks their order as well as the id
    // and path, which must come back as the request gave them. On a failure the whole line is
    // printed.
    EXPECT_NE(it->find(R"("id":7,"path":"/jobs/a.pdf","printerName":"")"), std::string::npos) << *it;
}

} // namespace
} // namespace app
