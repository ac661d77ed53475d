// The session's message boxes and dialogs: which dialog a "msgbox" event
// opens, the automatic reconnect, the waiting-for-image box, toasts,
// screenshots and incoming print jobs.

#include "models/session/ffi_model.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/settings/printer_model.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/base/future_coroutine.h"

#include <QPointer>
#include <QTimer>

namespace app {
namespace {

// Turns session events into dialogs and keeps the timers that follow them. handleMsgBox picks a
// dialog from the event's type, text or title; plain boxes end in showMsgBox, which also arms or
// cancels the automatic reconnect. The reconnect timer, a retry button and the relay hint all lead
// to reconnect. Timers live as handles in the model's fields, so resetting or reassigning a field
// cancels a pending LoopTimer. Callbacks hold QPointers and check them when they run, because the
// model or dialog manager may be gone by then.
class LoopTimer : public SessionTimers::Handle {
public:
    LoopTimer(int milliseconds, std::function<void()> fire) : timer_(new QTimer)
    {
        timer_->setSingleShot(true);
        // The timer is also the context object, so deleting it drops the connection and the
        // callback stored in it.
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
        timer_->start(milliseconds);
    }
    // The timer may be the one firing right now: it goes once the loop turns.
    ~LoopTimer() override
    {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }

private:
    // The QTimer has no parent, so this handle is what stops and deletes it; the QPointer turns
    // null if it has been destroyed elsewhere.
    QPointer<QTimer> timer_;
};

class LoopTimers : public SessionTimers {
public:
    std::unique_ptr<Handle> start(int milliseconds, std::function<void()> fire) override
    {
        return std::make_unique<LoopTimer>(milliseconds, std::move(fire));
    }
};

// Callers pass a QPointer that may have cleared, hence the null check; a window without a tab
// controller is left as it is.
void closeConnectionOf(engine::Engine* engine)
{
    if (!engine) {
        return;
    }
    if (auto tabs = engine->registry().find<DesktopTabController>()) {
        tabs->closeBy();
    }
}

QString tagOf(const QUuid& sessionId)
{
    return sessionId.toString(QUuid::WithoutBraces);
}

} // namespace

std::shared_ptr<SessionTimers> loopTimers()
{
    // LoopTimers holds no state of its own, so one shared instance can serve every caller.
    static const auto timers = std::make_shared<LoopTimers>();
    return timers;
}

// Branch order matters: the types are compared first, then the exact text, then the title, and
// whatever matches none of them becomes a plain message box. A new type that needs its own dialog
// has to be tested before the text and title checks.
void FfiModel::handleMsgBox(const QVariantMap& event, const QUuid& sessionId)
{
    auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr;
    OverlayDialogManager* dm = dialogManager();
    if (!dm) {
        return;
    }
    // Every dialog here needs the four texts; an event without them shows nothing.
    for (const char* key : {"type", "title", "text", "link"}) {
        // A missing key yields an invalid QVariant, so this one check rejects both absent and
        // non-string values. An empty string passes, as with the link that handleCachedPeerData
        // sends.
        if (event.value(QLatin1String(key)).typeId() != QMetaType::QString) {
            qCWarning(lcSession).noquote() << QStringLiteral("msgbox without \"%1\" ignored").arg(QLatin1String(key));
            return;
        }
    }
    const QString type = event.value(QStringLiteral("type")).toString();
    const QString title = event.value(QStringLiteral("title")).toString();
    const QString text = event.value(QStringLiteral("text")).toString();
    const QString link = event.value(QStringLiteral("link")).toString();
    const bool hasRetry = event.value(QStringLiteral("hasRetry")).toString() == QLatin1String("true");
    // Checked only after the fields are read, so that the log can name the type that was dropped.
    if (!shown) {
        qCWarning(lcSession).noquote() << QStringLiteral("msgbox \"%1\" not shown: the window shows no dialogs").arg(type);
        return;
    }
    if (type == QLatin1String("re-input-password")) {
        shown->wrongPasswordDialog(sessionId, *dm, type, title, text);
    } else if (type == QLatin1String("input-2fa")) {
        shown->enter2FaDialog(sessionId, *dm);
    } else if (type == QLatin1String("input-password")) {
        shown->enterPasswordDialog(sessionId, *dm);
    } else if (type == QLatin1String("session-login") || type == QLatin1String("session-re-login")) {
        shown->enterUserLoginDialog(sessionId, *dm, QStringLiteral("login_linux_tip"), true);
    } else if (type == QLatin1String("session-login-password")) {
        shown->enterUserLoginAndPasswordDialog(sessionId, *dm, QStringLiteral("login_linux_tip"), true);
    } else if (type == QLatin1String("terminal-admin-login")) {
        shown->enterUserLoginDialog(sessionId, *dm, QStringLiteral("terminal-admin-login-tip"), false);
    } else if (type == QLatin1String("terminal-admin-login-password")) {
        shown->enterUserLoginAndPasswordDialog(sessionId, *dm, QStringLiteral("terminal-admin-login-tip"), false);
    } else if (type == QLatin1String("restarting")) {
        // The event's hasRetry is ignored here: passing false makes showMsgBox cancel a pending
        // reconnect and zero the attempt count. The last false is hasCancel.
        showMsgBox(sessionId, type, title, text, link, false, *dm, false);
    } else if (type == QLatin1String("wait-remote-accept-nook")) {
        shown->showWaitAcceptDialog(type, title, text, *dm);
    } else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
        shown->showOnBlockDialog(sessionId, type, title, text, *dm);
    } else if (type == QLatin1String("wait-uac")) {
        shown->showWaitUacDialog(sessionId, *dm, type);
    } else if (type == QLatin1String("elevation-error")) {
        shown->showElevationError(sessionId, type, title, text, *dm);
    } else if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
        showRelayHint(sessionId, type, title, text);
    } else if (text == QLatin1String("Connected, waiting for image...")) {
        showConnectedWaitingForImage(*dm, sessionId, type, title, text);
    } else if (title == QLatin1String("Privacy mode")) {
        showPrivacyFailed(sessionId, type, title, text, link, hasRetry);
    } else {
        showMsgBox(sessionId, type, title, text, link, hasRetry, *dm);
    }
}

// Shows the box if the window has dialogs and, independently of that, decides about the automatic
// reconnect. With hasRetry a timer is armed even when no box could be shown; without it the
// pending timer is dropped and the attempt count starts over.
void FfiModel::showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                          const QString& link, bool hasRetry, OverlayDialogManager& dialogManager,
                          std::optional<bool> hasCancel)
{
    QPointer<FfiModel> self(this);
    if (auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr) {
        SessionMsgBox box{sessionId, type, title, text, link, hasCancel, {}, std::nullopt};
        if (hasRetry) {
            box.reconnect = [self](OverlayDialogManager& dm, const QUuid& sid, bool forceRelay) {
                if (self) {
                    self->reconnect(dm, sid, forceRelay);
                }
            };
            // In seconds, as the timer below multiplies the same call by 1000. Both reads come
            // before the attempt count goes up, so the box and the timer work with the same delay.
            box.reconnectTimeout = reconnectDelay();
        }
        shown->msgBox(dialogManager, box);
    }
    // Dropped before hasRetry is looked at: a newer box without retry must also stop the reconnect
    // that an older box had scheduled.
    reconnectTimer_.reset();
    if (!hasRetry) {
        reconnectAttempts_ = 0;
        return;
    }
    QPointer<OverlayDialogManager> dm(&dialogManager);
    reconnectTimer_ = timers_->start(reconnectDelay() * 1000, [self, dm, sessionId] {
        if (self && dm) {
            self->reconnect(*dm, sessionId, false);
        }
    });
    // Capped in reconnectDelaySeconds, so a long run of failures neither
    // overflows nor waits for hours.
    if (reconnectDelaySeconds(reconnectAttempts_) < kMaxReconnectDelaySeconds) {
        // Counted per retry box, not per reconnect. The count returns to zero with a box that
        // offers no retry, or in continuePeerInfo once the peer lists at least one display.
        ++reconnectAttempts_;
    }
}

// When the timer calls this, sessionId refers to a value captured in the timer's own callback. It
// stays valid after the reset below because LoopTimer deletes its QTimer later, not at once.
void FfiModel::reconnect(OverlayDialogManager& dialogManager, const QUuid& sessionId, bool forceRelay)
{
    // One reconnect at a time: whoever asks now (a button, or the timer
    // itself) replaces the pending automatic one.
    reconnectTimer_.reset();
    if (bridge::PelloraImpl* api = core()) {
        logFailure(QStringLiteral("session_reconnect"), api->sessionReconnect(sessionId, forceRelay));
    }
    clearPermissions();
    // Must come before showLoading, or the new "Connecting..." box would be dismissed together
    // with the old dialogs.
    dialogManager.dismissAll();
    if (auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr) {
        QPointer<engine::Engine> engine(engine_);
        // The cancel action closes the tab and needs only the engine, so it still works if this
        // model has gone in the meantime.
        shown->showLoading(dialogManager, QStringLiteral("Connecting..."), [engine] { closeConnectionOf(engine); });
    }
}

// The dialog hands back the user's choice as forceRelay, which goes on to reconnect unchanged.
// Without dialogs or a dialog manager nothing is shown and no reconnect starts.
void FfiModel::showRelayHint(const QUuid& sessionId, const QString& type, const QString& title, const QString& text)
{
    auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr;
    OverlayDialogManager* dm = dialogManager();
    if (!shown || !dm) {
        return;
    }
    QPointer<FfiModel> self(this);
    QPointer<OverlayDialogManager> dmPtr(dm);
    shown->showRelayHintDialog(sessionId, type, title, text, *dm, [self, dmPtr, sessionId](bool forceRelay) {
        if (self && dmPtr) {
            self->reconnect(*dmPtr, sessionId, forceRelay);
        }
    });
}

void FfiModel::showPrivacyFailed(const QUuid& sessionId, const QString& type, const QString& title,
                                 const QString& text, const QString& link, bool hasRetry)
{
    QPointer<FfiModel> self(this);
    // Shown three seconds late. The strings are captured by value because the event is gone by
    // then, and the dialog manager is looked up anew when the timer fires. A second failure within
    // that time replaces the first, so only the later one appears.
    privacyTimer_ = timers_->start(3000, [self, sessionId, type, title, text, link, hasRetry] {
        if (self && self->dialogManager()) {
            self->showMsgBox(sessionId, type, title, text, link, hasRetry, *self->dialogManager());
        }
    });
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                            const QString& type, const QString& title, const QString& text)
{
    // Once the first image is no longer awaited, a late event must not put a waiting box over the
    // picture.
    if (!awaitingFirstImage_.value()) {
        return;
    }
    if (auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr) {
        shown->showWaitingForImage(sessionId, type, title, text, dialogManager);
    }
    // Set even when the window has no dialogs, and the timer and the core call below run in that
    // case too.
    waitingDialogShown_.setValue(true);
    startWaitingTimer(sessionId);
    if (bridge::PelloraImpl* api = core()) {
        logFailure(QStringLiteral("session_on_waiting_for_image_dialog_show"),
                   api->sessionOnWaitingForImageDialogShow(sessionId));
    }
}

// Assigning waitingTimer_ restarts the wait if it was already running. The conditions are tested
// when the timer fires, not when it starts, because an image or a permission change may arrive
// within the 1.5 seconds.
void FfiModel::startWaitingTimer(const QUuid& sessionId)
{
    QPointer<FfiModel> self(this);
    waitingTimer_ = timers_->start(1500, [self, sessionId] {
        if (!self || !self->awaitingFirstImage_.value() || self->renderSwitching_) {
            return;
        }
        // An empty password wakes a peer's login screen. It is input: only
        // with the keyboard granted and when the session may type.
        if (!self->keyboard() || self->viewOnly_) {
            return;
        }
        if (bridge::PelloraImpl* api = self->core()) {
            self->logFailure(QStringLiteral("session_input_os_password"),
                             api->sessionInputOsPassword(sessionId, QString()));
        }
    });
}

void FfiModel::handleToast(const QVariantMap& event)
{
    const QString type = event.value(QStringLiteral("type"), QStringLiteral("info")).toString();
    const QString text = event.value(QStringLiteral("text")).toString();
    bool ok = false;
    int duration = event.value(QStringLiteral("dur_msec")).toInt(&ok);
    // A missing or unreadable duration becomes 2000 ms: "500" gives 500 and "abc" gives 2000,
    // while a readable 0 is passed on as 0.
    if (!ok || !event.contains(QStringLiteral("dur_msec"))) {
        duration = 2000;
    }
    if (auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr) {
        shown->showToast(type, text, duration);
    }
}

void FfiModel::cancelMsgBox(const QVariantMap& event, const QUuid& sessionId)
{
    if (OverlayDialogManager* dm = dialogManager()) {
        // The tag is the session id without braces, a dash and the event's tag, for example
        // "<id>-wait". The id prefix limits the dismissal to this session's dialogs, even if the
        // manager holds others.
        dm->dismissByTag(tagOf(sessionId) + QLatin1Char('-') + event.value(QStringLiteral("tag")).toString());
    }
}

QFuture<void> FfiModel::onScreenshot(const QVariantMap& e, const Context& c)
{
    // An answer has arrived, so the timer is dropped first, even if no dialog can be shown.
    screenshotTimer_.reset();
    OverlayDialogManager* dm = dialogManager();
    auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr;
    if (!dm || !shown) {
        return coro::ready();
    }
    const QString message = e.value(QStringLiteral("msg")).toString();
    if (!message.isEmpty()) {
        // Calls msgBox directly instead of showMsgBox, so that a message about a screenshot
        // neither cancels a pending reconnect nor resets its attempt count.
        shown->msgBox(*dm, SessionMsgBox{c.sessionId, QStringLiteral("custom-nook-nocancel-hasclose"),
                                         QStringLiteral("Take screenshot"), message, QString(), std::nullopt, {},
                                         std::nullopt});
        return coro::ready();
    }
    dm->dismissAll();
    shown->showScreenshotActions(c.sessionId, *dm);
    return coro::ready();
}

// The printer options are loaded for each request, so a changed setting applies to the next job.
// An id that is missing or no number becomes 0.
QFuture<void> FfiModel::onPrinterRequest(const QVariantMap& e, const Context& c)
{
    OverlayDialogManager* dm = dialogManager();
    auto shown = engine_ ? engine_->registry().find<SessionDialogs>() : nullptr;
    if (!dm || !shown || !engine_) {
        return coro::ready();
    }
    const PrinterOptions options = PrinterOptions::load(*engine_);
    shown->showPrinterRequest(c.sessionId, *dm, e.value(QStringLiteral("id")).toInt(),
                              e.value(QStringLiteral("path")).toString(), options);
    return coro::ready();
}

} // namespace app
