// Which dialog a session's message box event opens, the automatic reconnect
// on a fake clock, the waiting-for-image box, toasts and print jobs.

#include "session_fixture.h"

#include "models/session/ffi_model.h"
#include "models/session/session_notifiers.h"
#include "models/settings/printer_model.h"

namespace app::session_test {
namespace {

using test_support::waitUntil;

// Builds a msgbox event as the session receives it. The retry flag travels as text, "true" or an
// empty string, and the link key is present even though it holds nothing, because a box that lacks
// one of its text keys is not shown.
QVariantMap box(const QString& type, const QString& title, const QString& text, bool retry = false)
{
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("msgbox")},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("link"), QString()},
                       {QStringLiteral("hasRetry"), retry ? QStringLiteral("true") : QString()}};
}

TEST_F(SessionTest, EachMessageBoxTypeOpensItsDialog)
{
    // The dialog column is the method name that RecordingDialogs notes down, and args are the
    // texts it records for that method in the same order. Dialogs that receive no texts have an
    // empty list.
    struct Row {
        const char* type;
        const char* title;
        const char* text;
        const char* dialog;
        QStringList args;
    };
    // A msgBox row ends in an extra empty string because the recorder adds the link as a fourth
    // text. The tips and the "true" or "false" beside them are not in the event: the model picks
    // them by type.
    const Row rows[] = {
        {"re-input-password", "Wrong Password", "Again?", "wrongPasswordDialog",
         {"re-input-password", "Wrong Password", "Again?"}},
        {"input-2fa", "t", "x", "enter2FaDialog", {}},
        {"input-password", "Password Required", "", "enterPasswordDialog", {}},
        {"session-login", "t", "x", "enterUserLoginDialog", {"login_linux_tip", "true"}},
        {"session-re-login", "t", "x", "enterUserLoginDialog", {"login_linux_tip", "true"}},
        {"session-login-password", "t", "x", "enterUserLoginAndPasswordDialog", {"login_linux_tip", "true"}},
        {"terminal-admin-login", "t", "x", "enterUserLoginDialog", {"terminal-admin-login-tip", "false"}},
        {"terminal-admin-login-password", "t", "x", "enterUserLoginAndPasswordDialog",
         {"terminal-admin-login-tip", "false"}},
        {"restarting", "Restarting", "x", "msgBox", {"restarting", "Restarting", "x", ""}},
        {"wait-remote-accept-nook", "Prompt", "wait", "showWaitAcceptDialog", {"wait-remote-accept-nook", "Prompt", "wait"}},
        {"on-uac", "t", "x", "showOnBlockDialog", {"on-uac", "t", "x"}},
        {"on-foreground-elevated", "t", "x", "showOnBlockDialog", {"on-foreground-elevated", "t", "x"}},
        {"wait-uac", "t", "x", "showWaitUacDialog", {"wait-uac"}},
        {"elevation-error", "t", "x", "showElevationError", {"elevation-error", "t", "x"}},
        {"relay-hint", "t", "x", "showRelayHintDialog", {"relay-hint", "t", "x"}},
        {"relay-hint2", "t", "x", "showRelayHintDialog", {"relay-hint2", "t", "x"}},
        {"success", "Successful", "Connected, waiting for image...", "showWaitingForImage",
         {"success", "Successful", "Connected, waiting for image..."}},
        {"error", "Connection Error", "Reset by the peer", "msgBox", {"error", "Connection Error", "Reset by the peer", ""}},
        // Types match whole: a longer one is the session's own box.
        {"input-password-x", "t", "x", "msgBox", {"input-password-x", "t", "x", ""}},
    };
    // Each row gets its own session, so what one box type leaves in a model cannot change the next
    // row. The recorder is shared by all rows and has to be cleared by hand.
    for (const Row& row : rows) {
        auto ffi = session();
        dialogs_->opened.clear();
        send(*ffi, box(QString::fromLatin1(row.type), QString::fromLatin1(row.title), QString::fromLatin1(row.text)));
        // Must stay an ASSERT, since front() on an empty vector is undefined. Only the first
        // dialog is compared, so a box that opened a second one would still pass.
        ASSERT_FALSE(dialogs_->opened.empty()) << row.type;
        EXPECT_EQ(dialogs_->opened.front().dialog, QString::fromLatin1(row.dialog)) << row.type;
        EXPECT_EQ(dialogs_->opened.front().args, row.args) << row.type;
    }
    auto ffi = session();
    // The recorded args hold only texts, so whether a box has a Cancel button has to be read from
    // the stored SessionMsgBox. Comparing with an optional holding false also tells an explicit
    // "no" from a value that was never set.
    dialogs_->boxes.clear();
    send(*ffi, box(QStringLiteral("restarting"), QStringLiteral("t"), QStringLiteral("x")));
    EXPECT_EQ(dialogs_->boxes.back().hasCancel, std::optional<bool>(false)) << "restarting has no Cancel";

    dialogs_->opened.clear();
    QVariantMap noLink = box(QStringLiteral("error"), QStringLiteral("t"), QStringLiteral("x"));
    // The key itself goes, not just its value: the rows above all carry an empty link and still
    // open their dialogs.
    noLink.remove(QStringLiteral("link"));
    send(*ffi, noLink);
    EXPECT_TRUE(dialogs_->opened.empty()) << "a box without all its texts is not shown";
}

TEST_F(SessionTest, PrivacyModeBoxesWaitThreeSeconds)
{
    auto ffi = session();
    // An "error" box titled "Connection Error" opens at once in the table test, while this one is
    // held back. It has no retry, so the single pending timer below is the display delay and not a
    // reconnect.
    send(*ffi, box(QStringLiteral("error"), QStringLiteral("Privacy mode"), QStringLiteral("failed")));
    EXPECT_TRUE(dialogs_->opened.empty());
    ASSERT_EQ(timers_->pending().size(), 1u);
    EXPECT_EQ(timers_->pending()[0]->ms, 3000);
    // The fake timer runs its callback inside this call, so the box can be checked on the next
    // line without waiting.
    FakeTimers::fire(timers_->pending()[0]);
    ASSERT_EQ(dialogs_->boxes.size(), 1u);
    EXPECT_EQ(dialogs_->boxes[0].title, QStringLiteral("Privacy mode"));
}

TEST_F(SessionTest, RetryableBoxesReconnectAfterDoublingDelaysUpToAMinute)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    std::vector<int> delays;
    std::vector<int> countDowns;
    // Eight failures in a row show both the doubling and the limit: 1, 2, 4, 8, 16, 32, then 60
    // instead of 64, and 60 again. No timer is fired here, so the delay grows with each box and
    // not with each reconnect made.
    for (int i = 0; i < 8; ++i) {
        send(*ffi, box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), true));
        // From the second round on this also proves that the new box cancelled the timer of the
        // one before, because a timer left alone would still be counted.
        ASSERT_EQ(timers_->pending().size(), 1u) << "one automatic reconnect at a time";
        delays.push_back(timers_->pending()[0]->ms / 1000);
        // The timer runs in milliseconds and the box counts in seconds, hence the division above.
        // A box without a count-down gives -1, which matches no delay and fails the comparison
        // instead of throwing.
        countDowns.push_back(dialogs_->boxes.back().reconnectTimeout.value_or(-1));
    }
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(countDowns, delays) << "the count-down starts from the delay in force";

    // The same box without retry ends the run of failures: the waiting timer goes and the delay
    // falls from 60 back to 1 second, which the 1000 ms of the next box confirms.
    send(*ffi, box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x")));
    EXPECT_TRUE(timers_->pending().empty()) << "a box without retry cancels the pending reconnect";
    EXPECT_EQ(model.reconnectDelay(), 1);
    EXPECT_FALSE(dialogs_->boxes.back().reconnect) << "and offers no count-down";

    // Any title reconnects by itself; the timer asks the core without relay.
    send(*ffi, box(QStringLiteral("error"), QStringLiteral("Other"), QStringLiteral("x"), true));
    ASSERT_EQ(timers_->pending().size(), 1u);
    EXPECT_EQ(timers_->pending()[0]->ms, 1000);
    // The error box has already been recorded, so it is cleared to leave only what the firing
    // timer opens.
    dialogs_->opened.clear();
    FakeTimers::fire(timers_->pending()[0]);
    // The reconnect reaches the core asynchronously, so the test waits for it. Exactly one call is
    // expected, which means none of the timers cancelled earlier got through.
    ASSERT_TRUE(waitUntil([] { return calls("session_reconnect").size() == 1; }));
    EXPECT_FALSE(argsOf(calls("session_reconnect")[0]).value(QStringLiteral("forceRelay")).toBool());
    EXPECT_EQ(dialogs_->names(), QStringList{QStringLiteral("showLoading")});
    EXPECT_EQ(dialogs_->opened[0].args, QStringList{QStringLiteral("Connecting...")});
    // The delay was 1 second when this box scheduled its timer and stands at 2 now, so firing the
    // timer does not reset it.
    EXPECT_EQ(model.reconnectDelay(), 2) << "the next failure in a row waits longer";
}

TEST_F(SessionTest, AReconnectByHandCancelsThePendingAutomaticOne)
{
    auto ffi = session();
    send(*ffi, box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), true));
    ASSERT_EQ(timers_->pending().size(), 1u);
    const SessionMsgBox shown = dialogs_->boxes.back();
    // Checked before the call because invoking an empty std::function throws. The callback does
    // what the Reconnect button of a real box would do.
    ASSERT_TRUE(shown.reconnect);
    shown.reconnect(ffi->dialogManager(), ffi->sessionId(), false);
    EXPECT_TRUE(timers_->pending().empty()) << "pressing Reconnect leaves no second reconnect pending";

    // The hint comes first because the recorder keeps its reconnect callback. The error box after
    // it puts a timer in the queue, which that callback then has to cancel.
    send(*ffi, box(QStringLiteral("relay-hint"), QStringLiteral("t"), QStringLiteral("x")));
    send(*ffi, box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), true));
    ASSERT_EQ(timers_->pending().size(), 1u);
    dialogs_->relayReconnect(true);
    EXPECT_TRUE(timers_->pending().empty()) << "so does Connect via relay";
    // The first of the two calls comes from the reconnect by hand above, so index 1 below is the
    // one made through the relay callback, and its true must arrive as forceRelay.
    ASSERT_TRUE(waitUntil([] { return calls("session_reconnect").size() == 2; }));
    EXPECT_TRUE(argsOf(calls("session_reconnect")[1]).value(QStringLiteral("forceRelay")).toBool());
}

TEST_F(SessionTest, TheWaitingBoxSendsAnEmptyPasswordOnlyWhenTheSessionMayType)
{
    // The sent column says whether session_input_os_password is expected once the timer fires. The
    // last row has the keyboard and is not view only, yet nothing is typed, because there the box
    // comes from a render switch and not from a new connection.
    struct Row {
        const char* name;
        bool keyboard;
        bool viewOnly;
        bool renderSwitching;
        bool sent;
    };
    const Row rows[] = {
        {"keyboard granted", true, false, false, true},
        {"keyboard denied", false, false, false, false},
        {"view only", true, true, false, false},
        {"render switch", true, false, true, false},
    };
    for (const Row& row : rows) {
        auto ffi = session();
        FfiModel& model = ffi->ffiModel();
        model.pi().version = QStringLiteral("1.3.0");
        model.setPermissions({{QStringLiteral("keyboard"), row.keyboard}});
        model.setViewOnly(QStringLiteral("123456789"), row.viewOnly);
        // Recorded calls add up over the rows, so each row compares with the counts taken before
        // it. After the first row has sent one password, the others must still find one.
        const size_t shownBefore = calls("session_on_waiting_for_image_dialog_show").size();
        const size_t sentBefore = calls("session_input_os_password").size();
        if (row.renderSwitching) {
            // Switching the renderer brings up the same waiting state by another event, with the
            // same 1500 ms timer, so the checks below serve both ways in.
            send(*ffi, event(R"({"name":"use_texture_render","v":"Y"})"));
        } else {
            send(*ffi, box(QStringLiteral("success"), QStringLiteral("Successful"),
                           QStringLiteral("Connected, waiting for image...")));
        }
        // The timers are shared by the rows too. One pending timer is right only because the row
        // before fired its own.
        ASSERT_EQ(timers_->pending().size(), 1u) << row.name;
        EXPECT_EQ(timers_->pending()[0]->ms, 1500) << row.name;
        EXPECT_TRUE(model.waitingDialogShown().value()) << row.name;
        FakeTimers::fire(timers_->pending()[0]);
        // This call is made in every row, with or without a password, so it marks the point where
        // the timer's work has reached the core.
        ASSERT_TRUE(waitUntil([&] {
            return calls("session_on_waiting_for_image_dialog_show").size() == shownBefore + 1;
        })) << row.name;
        // Lets queued core work finish before counting. Without it a row that expects no password
        // could pass just because the call had not arrived yet.
        core::drainCoreTasks(5000);
        EXPECT_EQ(calls("session_input_os_password").size(), sentBefore + (row.sent ? 1 : 0)) << row.name;
    }
}

TEST_F(SessionTest, TheFirstFrameClosesTheWaitingBoxAndLaterOnesShowNothing)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    send(*ffi, box(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image...")));
    ASSERT_EQ(timers_->pending().size(), 1u);
    // Counts how often the first-image callback runs: once for the first frame, and still once
    // after the second.
    int firstImages = 0;
    ffi->imageModel().addCallbackOnFirstImage([&](const QString&) { ++firstImages; });
    // Plays the arrival of a frame. It returns a future, and the flags and the timer are checked
    // only after that has finished.
    ASSERT_TRUE(finished(ffi->onEvent2UIRgba()));
    EXPECT_FALSE(model.waitingDialogShown().value());
    EXPECT_FALSE(model.awaitingFirstImage().value());
    EXPECT_TRUE(timers_->pending().empty()) << "the empty password is not sent after the first frame";
    EXPECT_EQ(firstImages, 1);
    ASSERT_TRUE(finished(ffi->onEvent2UIRgba()));
    EXPECT_EQ(firstImages, 1);

    // Cleared so that the waiting box opened at the start is not mistaken for one opened by the
    // event below, which is the same event sent again.
    dialogs_->opened.clear();
    send(*ffi, box(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image...")));
    EXPECT_TRUE(dialogs_->opened.empty()) << "a waiting box after the first frame shows nothing";
}

TEST_F(SessionTest, ToastsTakeTheirDurationAndScreenshotsTheirDialog)
{
    auto ffi = session();
    send(*ffi, event(R"({"name":"toast","type":"error","text":"bad","dur_msec":500})"));
    // With neither type nor duration in the event the model fills in "info" and 2000 ms. The
    // recorder turns durations into text, hence "500" and "2000" below.
    send(*ffi, event(R"({"name":"toast","text":"hi"})"));
    ASSERT_EQ(dialogs_->opened.size(), 2u);
    EXPECT_EQ(dialogs_->opened[0].args, (QStringList{"error", "bad", "500"}));
    EXPECT_EQ(dialogs_->opened[1].args, (QStringList{"info", "hi", "2000"}));

    dialogs_->opened.clear();
    // An empty msg means the picture was taken and offers its actions, while any text is an error
    // and goes to a message box. That box's type and title come from the model, since the event
    // carries only "no display".
    send(*ffi, event(R"({"name":"screenshot","msg":""})"));
    send(*ffi, event(R"({"name":"screenshot","msg":"no display"})"));
    EXPECT_EQ(dialogs_->names(), (QStringList{"showScreenshotActions", "msgBox"}));
    EXPECT_EQ(dialogs_->opened[1].args,
              (QStringList{"custom-nook-nocancel-hasclose", "Take screenshot", "no display", ""}));
}

TEST_F(SessionTest, CancelMsgBoxClosesTheBoxItNames)
{
    auto ffi = session();
    OverlayDialogManager& dm = ffi->dialogManager();
    // A host that inserts nothing. It lets the manager keep its list of open tags without any
    // window, and the tags are all this test looks at.
    struct NullHost : OverlayHost {
        QObject* insert(const Entry&) override { return nullptr; }
        void remove(QObject*) override {}
        void pushBackInterceptor(const QString&, std::function<bool()>) override {}
        void removeBackInterceptor(const QString&) override {}
    } host;
    dm.setOverlayHost(&host);
    // The event names the box by its short tag, while the manager knows it under the session id, a
    // dash and that tag. The id has to be written without braces, or the two would not match.
    const QString id = ffi->sessionId().toString(QUuid::WithoutBraces);
    dm.show([](auto, auto) { return nullptr; }, id + QStringLiteral("-waiting-for-image"));
    dm.show([](auto, auto) { return nullptr; }, QStringLiteral("other"));
    // A tag that is not open must leave both dialogs alone, and the next event must close only the
    // one it names.
    send(*ffi, event(R"({"name":"cancel_msgbox","tag":"not-open"})"));
    EXPECT_EQ(dm.tags().size(), 2);
    send(*ffi, event(R"({"name":"cancel_msgbox","tag":"waiting-for-image"})"));
    EXPECT_EQ(dm.tags(), QStringList{QStringLiteral("other")});
    // The host is a local that is destroyed before the session, so the manager must let go of it
    // first or it would keep a dangling pointer.
    dm.setOverlayHost(nullptr);
}

TEST_F(SessionTest, APrintJobOfThePeerOpensItsDialogAndTheAnswerIsStored)
{
    auto ffi = session();
    send(*ffi, event(R"({"name":"printer_request","id":7,"path":"/tmp/job.pdf"})"));
    ASSERT_EQ(dialogs_->names(), QStringList{QStringLiteral("showPrinterRequest")});
    EXPECT_EQ(dialogs_->opened[0].args, (QStringList{"7", "/tmp/job.pdf"}));

    // An answer left at its defaults counts as Cancel, and only the wish not to be asked again is
    // set. The recorder never answers a dialog, so the test passes the answer on itself.
    PrinterAnswer cancel;
    cancel.dontShowAgain = true;
    answerPrinterRequest(engine_, ffi->sessionId(), 7, QStringLiteral("/tmp/job.pdf"), cancel);
    // Lets the option be written, and gives a response sent by mistake time to show up, before
    // both are checked.
    ASSERT_TRUE(core::drainCoreTasks(5000));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("printer-incomming-job-action")), QStringLiteral("dismiss"));
    EXPECT_TRUE(calls("session_printer_response").empty()) << "Cancel answers nothing";
}

TEST_F(SessionTest, AChosenPrinterThatIsGoneFallsBackToTheDefault)
{
    // The read columns are what load() returns, and storedAction is what the core holds
    // afterwards, as loading can write the option back.
    struct Row {
        const char* action;
        const char* name;
        const char* readAction;
        const char* readName;
        const char* storedAction;
    };
    // The stand-in core lists no printers.
    const Row rows[] = {
        {"selected", "Office", "", "", ""},
        {"dismiss", "Office", "dismiss", "Office", "dismiss"},
        {"print-it", "Office", "", "Office", "print-it"},
        {"", "", "", "", ""},
    };
    for (const Row& row : rows) {
        // Both options are waited for, so that load() cannot read a value left by the row before.
        ASSERT_TRUE(finished(core().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"),
                                                       QString::fromLatin1(row.action))));
        ASSERT_TRUE(finished(core().mainSetLocalOption(QStringLiteral("printer-selected-name"),
                                                       QString::fromLatin1(row.name))));
        const PrinterOptions o = PrinterOptions::load(engine_);
        EXPECT_EQ(o.action, QString::fromLatin1(row.readAction)) << row.action;
        EXPECT_EQ(o.printerName, QString::fromLatin1(row.readName)) << row.action;
        EXPECT_TRUE(o.printerNames.isEmpty());
        // The correction made by load() reaches the core as a task of its own, so the stored
        // action is read only after the queue is empty.
        ASSERT_TRUE(core::drainCoreTasks(5000));
        EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("printer-incomming-job-action")),
                  QString::fromLatin1(row.storedAction))
            << row.action;
    }
}

} // namespace
} // namespace app::session_test
