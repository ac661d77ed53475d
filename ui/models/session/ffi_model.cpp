/*
 * Routes a session's events, which arrive as maps with a "name" entry, to handlers that update
 * this model or pass the event on to the file, chat, cursor, server and plugin models. An event
 * enters through the function made by startEventListener or through handleEvent, and dispatch
 * looks its name up in a static table and runs the handler with the session and peer ids bound to
 * that listener. Handlers share the peer info and the cached peer data, and publish per-peer
 * values through observables looked up in the window by peer id. The engine and the parent session
 * are weak pointers, so handlers test them before use.
 */
#include "models/session/ffi_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/session/texture_model.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/event_fields.h"
#include "models/session/ffi.h"
#include "models/files/file_model.h"
#include "models/input/input_model.h"
#include "models/cm/server_model.h"
#include "models/session/session_notifiers.h"
#include "models/terminal/terminal_model.h"
#include "models/platform/platform_ffi.h"
#include "models/plugin/plugin_manager.h"
#include "models/plugin/plugin_ui_models.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <memory>
#include <stdexcept>
#include <vector>

namespace app {
using namespace event_fields;

namespace {

// The session's folder views are read again once a job that asks for it is done.
QFuture<void> refreshWhenJobDone(FFI* session, QFuture<bool> done)
{
    // A false result leaves the folder views alone, and a failed job throws at the await, so the
    // refresh is skipped then too.
    if (co_await done) {
        session->fileModel().refreshAll();
    }
}

// Owned by the window: once the sides are switched, its tab of the peer closes.
QFuture<void> closeTabAfterSwitch(engine::Engine* window, QFuture<void> switched, QString peerId)
{
    // A failed switch throws here, before the tab lookup, so the tab stays open and the failure
    // travels on through the returned future.
    co_await switched;
    if (auto tabs = window->registry().find<DesktopTabController>()) {
        tabs->closeBy(peerId);
    }
}

// Closes every session window, then this one even when a session window would not.
QFuture<void> closeAllWindows(engine::Engine* window, MultiWindowRequests* windows)
{
    // Cancellation is passed over in silence while other failures are logged. Either way control
    // goes on to the second half, which closes this window.
    try {
        co_await windows->closeAllSubWindows();
    } catch (const coro::Canceled&) {
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("closing the session windows failed: ") + coro::errorText(e);
    }
    // The request object is looked up afresh because the await above may have let it go in the
    // meantime, and the pointer passed in must not be used after it. Without one there is nothing
    // left to close through.
    MultiWindowRequests* still = window->registry().get<ConnectRequests>().multiWindow();
    if (!still) {
        co_return;
    }
    try {
        co_await still->closeThisWindow();
    } catch (const std::exception&) {
    }
}

// Owned by the window: the privacy mode's implementation once the peer told it.
QFuture<void> showPrivacyModeImpl(engine::Engine* /*window*/, QFuture<std::optional<QString>> key,
                                  std::function<void(const QString&)> setState)
{
    try {
        // An absent answer shows the default implementation's key instead. If the request fails,
        // the throw comes before setState, so the text shown until now stays.
        const std::optional<QString> impl = co_await key;
        setState(impl.value_or(QStringLiteral("privacy_mode_impl_mag")));
    } catch (const std::exception&) {
    }
}

} // namespace

FfiModel::FfiModel(engine::Engine* engine, FFI* parent)
    : ChangeNotifier(nullptr), engine_(engine), parent_(parent), timers_(loopTimers())
{
    // Without a parent the session id stays null and the object has no Qt owner from here. With
    // one, the id is copied once, so it must already be set on the parent when this model is
    // built.
    if (parent) {
        setParent(parent);
        sessionId_ = parent->sessionId();
    }
    clear();
}

FfiModel::~FfiModel() = default;

bridge::PelloraImpl* FfiModel::core() const
{
    // The weak pointer reads as null once the window's engine is destroyed. Callers therefore
    // treat a null core as an ordinary case and leave their work undone.
    if (!engine_) {
        return nullptr;
    }
    return boundCoreOf(*engine_);
}

SessionDialogs* FfiModel::dialogs() const
{
    return engine_ ? engine_->registry().find<SessionDialogs>().get() : nullptr;
}

OverlayDialogManager* FfiModel::dialogManager() const
{
    return parent_ ? &parent_->dialogManager() : nullptr;
}

void FfiModel::logFailure(const QString& what, const QFuture<void>& future)
{
    // The name of the action is captured by value because the error may be reported long after the
    // caller's string is gone. Success needs no action, hence the empty first callback.
    coro::onResult(this, future, [] {}, [what](const QString& error) {
        qCWarning(lcSession).noquote() << what + QStringLiteral(" failed: ") + error;
    });
}

bool FfiModel::permission(const QString& name) const
{
    // A lookup with find keeps the map unchanged. Indexing would insert false for a missing name
    // and so turn a permission that counts as granted into a denied one. With only keyboard=false
    // stored, "keyboard" gives false and "audio" gives true.
    const auto it = cachedPeerData_.permissions.find(name);
    return it == cachedPeerData_.permissions.end() || it->second;
}

int FfiModel::reconnectDelay() const
{
    return reconnectDelaySeconds(reconnectAttempts_);
}

void FfiModel::clear()
{
    // This is a partial reset: peer info, permissions and three timer handles go, while the count
    // of reconnect tries, the view-only flag, the cached cursor data and the listener's ids stay.
    // With the permission map empty, each permission reads as granted until the peer sends its
    // own. Listeners are not notified here.
    pi_ = PeerInfo();
    reconnectTimer_.reset();
    cachedPeerData_.permissions.clear();
    waitingTimer_.reset();
    screenshotTimer_.reset();
}

void FfiModel::startScreenshotWait()
{
    // The timer's handle goes on the next turn, not while it fires, and only
    // when no newer request replaced it.
    auto self = std::make_shared<SessionTimers::Handle*>(nullptr);
    // The callback needs the handle's address to recognise its own request, but that address
    // exists only once start has returned. The shared cell is filled in afterwards and read when
    // the 30000 ms are over. If request A has fired and request B replaces the handle before A's
    // posted step runs, the addresses differ and B keeps waiting.
    screenshotTimer_ = timers_->start(30000, [this, self] {
        // The model is the context of the posted call, so Qt drops the call if the model is
        // destroyed before the next turn of the loop.
        QMetaObject::invokeMethod(
            this,
            [this, self] {
                if (screenshotTimer_.get() == *self) {
                    screenshotTimer_.reset();
                    notifyListeners();
                }
            },
            Qt::QueuedConnection);
    });
    *self = screenshotTimer_.get();
    notifyListeners();
}

void FfiModel::setPermissions(const std::map<QString, bool>& permissions)
{
    // Replaces the whole map, so names absent from the new one count as granted again.
    // updatePermission, by contrast, merges into the map and notifies listeners, which this method
    // leaves to its caller.
    cachedPeerData_.permissions = permissions;
}

FfiModel::EventSwitch FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId)
{
    // The returned function can outlive the model, so it holds a weak pointer and its own copies
    // of the ids. Once the model is gone, calls do nothing and return a finished future. A later
    // call with other ids makes a new function and leaves the earlier one bound to its old ids.
    QPointer<FfiModel> self(this);
    const Context context{sessionId, peerId};
    return [self, context](const QVariantMap& event) {
        return self ? self->dispatch(event, context) : coro::ready();
    };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId)
{
    if (!engine_) {
        qCWarning(lcModels) << "updateEventListener: the session object belongs to no window";
        return;
    }
    // The ids are kept as well as bound into the callback, so that handleEvent works with the same
    // session and peer as the window's fallback.
    listeningSessionId_ = sessionId;
    listeningPeerId_ = peerId;
    engine_->registry().get<PlatformFFI>().setEventCallback(startEventListener(sessionId, peerId));
}

QFuture<void> FfiModel::handleEvent(const QVariantMap& event)
{
    // Before updateEventListener has run, the listening id is null, so the model's own session id
    // is used, together with an empty peer id. Handlers that look up a per-peer state then search
    // under that empty id.
    return dispatch(event, Context{listeningSessionId_.isNull() ? sessionId_ : listeningSessionId_, listeningPeerId_});
}

const std::vector<FfiModel::Route>& FfiModel::routes()
{
    // Built once and searched from the top, so the first row with an exactly equal name wins. The
    // flag decides who gets the handler's future: true returns it to the sender of the event,
    // which can then wait for the end and sees a failure, while false has dispatch log the failure
    // and return at once. Several names may share one handler, which then reads the name again to
    // tell them apart.
    static const std::vector<Route> table{
        {"msgbox", false, &FfiModel::onMsgBox},
        {"toast", false, &FfiModel::onToast},
        {"set_multiple_windows_session", false, &FfiModel::onMultipleWindowsSession},
        {"peer_info", false, &FfiModel::onPeerInfo},
        {"sync_peer_info", false, &FfiModel::onSyncPeerInfo},
        {"sync_platform_additions", false, &FfiModel::onPlatformAdditions},
        {"connection_ready", false, &FfiModel::onConnectionReady},
        {"switch_display", false, &FfiModel::onSwitchDisplay},
        {"cursor_data", true, &FfiModel::onCursorData},
        {"cursor_id", false, &FfiModel::onCursorId},
        {"cursor_position", true, &FfiModel::onCursorPosition},
        {"clipboard", false, &FfiModel::onClipboard},
        {"permission", false, &FfiModel::onPermission},
        {"chat_client_mode", false, &FfiModel::onChatClientMode},
        {"chat_server_mode", false, &FfiModel::onChatServerMode},
        {"terminal_response", false, &FfiModel::onTerminalResponse},
        {"file_dir", false, &FfiModel::onFileEvent},
        {"empty_dirs", false, &FfiModel::onFileEvent},
        {"job_progress", false, &FfiModel::onFileEvent},
        {"job_done", true, &FfiModel::onJobDone},
        {"job_error", false, &FfiModel::onFileEvent},
        {"override_file_confirm", false, &FfiModel::onFileEvent},
        {"load_last_job", false, &FfiModel::onFileEvent},
        {"update_folder_files", false, &FfiModel::onFileEvent},
        {"add_connection", false, &FfiModel::onServerEvent},
        {"on_client_remove", false, &FfiModel::onServerEvent},
        {"update_quality_status", false, &FfiModel::onQualityStatus},
        {"update_block_input_state", false, &FfiModel::onBlockInputState},
        {"update_privacy_mode", false, &FfiModel::onPrivacyMode},
        {"show_elevation", false, &FfiModel::onShowElevation},
        {"cancel_msgbox", false, &FfiModel::onCancelMsgBox},
        {"switch_back", true, &FfiModel::onSwitchBack},
        {"portable_service_running", false, &FfiModel::onPortableServiceRunning},
        {"on_url_scheme_received", false, &FfiModel::onUrlSchemeReceived},
        {"on_voice_call_waiting", false, &FfiModel::onVoiceCall},
        {"on_voice_call_started", false, &FfiModel::onVoiceCall},
        {"on_voice_call_closed", false, &FfiModel::onVoiceCall},
        {"on_voice_call_incoming", false, &FfiModel::onVoiceCall},
        {"update_voice_call_state", false, &FfiModel::onServerEvent},
        {"fingerprint", false, &FfiModel::onFingerprint},
        {"plugin_manager", false, &FfiModel::onPluginEvent},
        {"plugin_event", false, &FfiModel::onPluginEvent},
        {"plugin_reload", false, &FfiModel::onPluginEvent},
        {"plugin_option", false, &FfiModel::onPluginEvent},
        {"sync_peer_hash_password_to_personal_ab", false, &FfiModel::onSyncPeerHashPassword},
        {"cm_file_transfer_log", false, &FfiModel::onCmFileTransferLog},
        {"sync_peer_option", false, &FfiModel::onSyncPeerOption},
        {"follow_current_display", false, &FfiModel::onFollowCurrentDisplay},
        {"use_texture_render", false, &FfiModel::onUseTextureRender},
        {"selected_files", false, &FfiModel::onSilent},
        {"send_emptry_dirs", false, &FfiModel::onSilent},
        {"record_status", false, &FfiModel::onRecordStatus},
        {"printer_request", false, &FfiModel::onPrinterRequest},
        {"screenshot", false, &FfiModel::onScreenshot},
    };
    return table;
}

QFuture<void> FfiModel::dispatch(const QVariantMap& event, const Context& context)
{
    emit sessionEvent(event);
    const QString name = text(event, "name");
    for (const Route& route : routes()) {
        if (name != QLatin1String(route.name)) {
            continue;
        }
        QFuture<void> done;
        // A handler may throw before it has a future to return. Wrapping that exception in a
        // failed future gives both kinds of failure one path: returned for awaited rows, logged
        // for the others.
        try {
            done = (this->*route.handler)(event, context);
        } catch (...) {
            done = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        if (route.awaited) {
            return done;
        }
        // Handlers nobody waits for report their own failures; the next
        // event is handled all the same.
        logFailure(QStringLiteral("handling \"") + name + QLatin1Char('"'), done);
        return coro::ready();
    }
    // An unknown name is no error: it has already gone out through sessionEvent, so a listener of
    // that signal may still act on it.
    qCDebug(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
    return coro::ready();
}

// --- rows of the switch ---------------------------------------------------

QFuture<void> FfiModel::onMsgBox(const QVariantMap& e, const Context& c)
{
    handleMsgBox(e, c.sessionId);
    return coro::ready();
}

QFuture<void> FfiModel::onToast(const QVariantMap& e, const Context&)
{
    handleToast(e);
    return coro::ready();
}

QFuture<void> FfiModel::onMultipleWindowsSession(const QVariantMap& e, const Context& c)
{
    auto shown = dialogs();
    // dialogs() returns null when the engine is gone, so passing this check also proves that
    // engine_ can be dereferenced below.
    if (!parent_ || !shown) {
        return coro::ready();
    }
    engine::Engine& window = *engine_;
    shown->showWindowsSessionsDialog(translate(window, QStringLiteral("Multiple Windows sessions found")),
                                     translate(window, QStringLiteral("Please select the session you want to connect to")),
                                     parent_->dialogManager(), c.sessionId, text(e, "windows_sessions"));
    return coro::ready();
}

QFuture<void> FfiModel::onPeerInfo(const QVariantMap& e, const Context& c)
{
    // The false marks the information as coming from a live event rather than from the cached peer
    // data.
    return handlePeerInfo(e, c.peerId, false);
}

QFuture<void> FfiModel::onSyncPeerInfo(const QVariantMap& e, const Context& c)
{
    return handleSyncPeerInfo(e, c.sessionId, c.peerId);
}

QFuture<void> FfiModel::onPlatformAdditions(const QVariantMap& e, const Context&)
{
    handlePlatformAdditions(e);
    return coro::ready();
}

QFuture<void> FfiModel::onConnectionReady(const QVariantMap& e, const Context& c)
{
    setConnectionType(c.peerId, isTrue(e, "secure"), isTrue(e, "direct"), text(e, "stream_type"));
    return coro::ready();
}

QFuture<void> FfiModel::onSwitchDisplay(const QVariantMap& e, const Context& c)
{
    handleSwitchDisplay(e, c.sessionId, c.peerId);
    return coro::ready();
}

QFuture<void> FfiModel::onCursorData(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    // The current id is set before the image is handed over, and the event is also cached as JSON.
    // The update's future is returned because this row is awaited, so the sender can hold back
    // until the cursor is ready.
    parent_->cursorModel().setCurrentCursorId(e.value(QStringLiteral("id")));
    cachedPeerData_.addCursorData(toJson(e));
    return parent_->cursorModel().updateCursorData(e);
}

QFuture<void> FfiModel::onCursorId(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    parent_->cursorModel().setCurrentCursorId(e.value(QStringLiteral("id")));
    // Only the latest id is kept, each one overwriting the last, whereas cursor images are added
    // to the cache one by one.
    cachedPeerData_.lastCursorId = toJson(e);
    parent_->cursorModel().updateCursorId(e);
    return coro::ready();
}

QFuture<void> FfiModel::onCursorPosition(const QVariantMap& e, const Context& c)
{
    return parent_ ? parent_->cursorModel().updateCursorPosition(e, c.peerId) : coro::ready();
}

QFuture<void> FfiModel::onClipboard(const QVariantMap& e, const Context&)
{
    // If the window has no clipboard registered, the text is dropped without a message.
    if (auto clipboard = engine_ ? engine_->registry().find<LocalClipboard>() : nullptr) {
        clipboard->setText(text(e, "content"));
    }
    return coro::ready();
}

QFuture<void> FfiModel::onPermission(const QVariantMap& e, const Context& c)
{
    updatePermission(e, c.peerId);
    return coro::ready();
}

QFuture<void> FfiModel::onChatClientMode(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->chatModel().receive(ChatModel::clientModeID, text(e, "text"));
    }
    return coro::ready();
}

QFuture<void> FfiModel::onChatServerMode(const QVariantMap& e, const Context&)
{
    if (parent_) {
        // An id that is missing or not a number falls back to 0, so the message is still
        // delivered, under that id.
        parent_->chatModel().receive(parseIntText(text(e, "id"), 0), text(e, "text"));
    }
    return coro::ready();
}

QFuture<void> FfiModel::onTerminalResponse(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->routeTerminalResponse(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onFileEvent(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    FileModel& files = parent_->fileModel();
    // Directory listings and the overwrite question go to the file model, job events to its job
    // controller. The end of a job has a handler of its own because its row is awaited. A name
    // added to the table for this handler also needs a branch here, or it is silently dropped.
    const QString name = text(e, "name");
    if (name == QLatin1String("file_dir")) {
        files.receiveFileDir(e);
    } else if (name == QLatin1String("empty_dirs")) {
        files.receiveEmptyDirs(e);
    } else if (name == QLatin1String("override_file_confirm")) {
        files.postOverrideFileConfirm(e);
    } else if (name == QLatin1String("job_progress")) {
        files.jobController().tryUpdateJobProgress(e);
    } else if (name == QLatin1String("job_error")) {
        files.jobController().jobError(e);
    } else if (name == QLatin1String("load_last_job")) {
        files.jobController().loadLastJob(e);
    } else if (name == QLatin1String("update_folder_files")) {
        files.jobController().updateFolderFiles(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onJobDone(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    // The job's future is created now and the refresh follows it. The combined future goes back to
    // the sender, so waiting for the event includes the refresh being started.
    return refreshWhenJobDone(parent_, parent_->fileModel().jobController().jobDone(e));
}

QFuture<void> FfiModel::onServerEvent(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    ServerModel& server = parent_->serverModel();
    const QString name = text(e, "name");
    if (name == QLatin1String("add_connection")) {
        server.addConnection(e);
    } else if (name == QLatin1String("on_client_remove")) {
        server.onClientRemove(e);
    } else {
        // Reached by elimination: of the names the table sends here, only the voice call state is
        // left. A further name routed to this handler would land here unless it gets its own
        // branch.
        server.updateVoiceCallState(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onQualityStatus(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->qualityMonitorModel().updateQualityStatus(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onBlockInputState(const QVariantMap& e, const Context& c)
{
    notifyListeners();
    if (engine_) {
        // The state exists per peer and may not be registered yet, in which case the value is
        // skipped. Any input_state other than "on" counts as off.
        if (ObservableBool* state = BlockInputState::find(*engine_, c.peerId)) {
            state->setValue(text(e, "input_state") == QLatin1String("on"));
        }
    }
    return coro::ready();
}

QFuture<void> FfiModel::onPrivacyMode(const QVariantMap&, const Context& c)
{
    // The event only signals that something changed. Its contents are ignored and the mode is read
    // from the core.
    return updatePrivacyMode(c.sessionId, c.peerId);
}

QFuture<void> FfiModel::onShowElevation(const QVariantMap& e, const Context&)
{
    if (parent_) {
        // Comparing as text accepts both a boolean and a string, since a QVariant holding true
        // also converts to "true". A missing entry converts to an empty string and so counts as
        // false.
        parent_->serverModel().setShowElevation(e.value(QStringLiteral("show")).toString() == QLatin1String("true"));
    }
    return coro::ready();
}

QFuture<void> FfiModel::onCancelMsgBox(const QVariantMap& e, const Context& c)
{
    cancelMsgBox(e, c.sessionId);
    return coro::ready();
}

QFuture<void> FfiModel::onSwitchBack(const QVariantMap& e, const Context& c)
{
    // Only a session that a switch of sides started can switch back; any
    // other peer sending this would close a tab it has no say over.
    if (!parent_ || parent_->switchUuid().isEmpty()) {
        qCWarning(lcSession).noquote() << QStringLiteral("switch_back ignored: the session was not started by a "
                                                         "switch of sides");
        return coro::ready();
    }
    bridge::PelloraImpl* api = core();
    // A core can be had only through a live engine, so after this check engine_ is known to be set
    // for the coroutine below. The session that switches comes from the listener, while the tab to
    // close is named by the event.
    if (!api) {
        return coro::ready();
    }
    const QString peerId = text(e, "peer_id");
    return closeTabAfterSwitch(engine_.data(), api->sessionSwitchSides(c.sessionId), peerId);
}

QFuture<void> FfiModel::onPortableServiceRunning(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->elevationModel().onPortableServiceEvent(isTrue(e, "running"));
    }
    return coro::ready();
}

QFuture<void> FfiModel::onUrlSchemeReceived(const QVariantMap& e, const Context&)
{
    if (!engine_) {
        return coro::ready();
    }
    const QString url = text(e, "url").trimmed();
    ConnectRequests& connects = engine_->registry().get<ConnectRequests>();
    bridge::PelloraImpl* api = core();
    // The link handler runs only for a URL with the core's prefix, as the conditions are tested
    // from left to right. If it declines the link, control falls through to the checks below, so
    // an unhandled link still brings the window to the front.
    if (api && url.startsWith(api->mainUriPrefixSync()) && connects.handleUriLink({}, std::nullopt, url)) {
        return coro::ready();
    }
    // This word asks for the whole application to close, and it must match exactly after trimming.
    // It is tested before the last step, which would otherwise raise the window.
    if (url == QLatin1String("close")) {
        qCDebug(lcSession) << "closing all instances";
        MultiWindowRequests* windows = connects.multiWindow();
        if (!windows) {
            return coro::ready();
        }
        return closeAllWindows(engine_.data(), windows);
    }
    if (MultiWindowRequests* windows = connects.multiWindow()) {
        windows->windowOnTop(std::nullopt);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onVoiceCall(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return coro::ready();
    }
    ChatModel& chat = parent_->chatModel();
    const QString name = text(e, "name");
    if (name == QLatin1String("on_voice_call_waiting")) {
        chat.onVoiceCallWaiting();
    } else if (name == QLatin1String("on_voice_call_started")) {
        chat.onVoiceCallStarted();
    } else if (name == QLatin1String("on_voice_call_closed")) {
        chat.onVoiceCallClosed();
    } else {
        // Of the four names routed here, only the incoming call is left for this branch.
        chat.onVoiceCallIncoming();
    }
    return coro::ready();
}

QFuture<void> FfiModel::onFingerprint(const QVariantMap& e, const Context& c)
{
    if (engine_) {
        // A missing state means the fingerprint is not kept for later, since it is not stored in
        // this model either.
        if (ObservableText* state = FingerprintState::find(*engine_, c.peerId)) {
            state->setValue(text(e, "fingerprint"));
        }
    }
    return coro::ready();
}

QFuture<void> FfiModel::onPluginEvent(const QVariantMap& e, const Context& c)
{
    const QString name = text(e, "name");
    if (!engine_) {
        return coro::ready();
    }
    if (name == QLatin1String("plugin_manager")) {
        engine_->registry().get<PluginManager>().handleEvent(e);
    } else if (name == QLatin1String("plugin_event")) {
        QPointer<FfiModel> self(this);
        const QUuid sessionId = c.sessionId;
        // The callback may be kept beyond this call, so it holds a weak pointer to the model and a
        // copy of the session id rather than a reference to the context. Message boxes raised by a
        // plugin thus take the same path as those of the "msgbox" event.
        handlePluginEvent(e, [self, sessionId](const QVariantMap& box) {
            if (self) {
                self->handleMsgBox(box, sessionId);
            }
        });
    } else if (name == QLatin1String("plugin_reload")) {
        engine_->registry().get<PluginUiModels>().handleReloading(e);
    } else {
        engine_->registry().get<PluginUiModels>().handleOption(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onSyncPeerHashPassword(const QVariantMap& e, const Context&)
{
    // The engine test must stay first, since the role lookup dereferences it. Windows other than
    // the main one ignore the event, and so does the main one if either the id or the hash is
    // absent.
    if (!engine_ || !engine_->registry().get<WindowRole>().isMainWindow() || !e.contains(QStringLiteral("id")) ||
        !e.contains(QStringLiteral("hash"))) {
        return coro::ready();
    }
    engine_->registry().get<FFI>().abModel().changePersonalHashPassword(text(e, "id"), text(e, "hash"));
    return coro::ready();
}

QFuture<void> FfiModel::onCmFileTransferLog(const QVariantMap& e, const Context&)
{
    if (engine_) {
        // The session object comes from the window's registry, not from parent_, so this also
        // works for a model built without a parent.
        engine_->registry().get<FFI>().cmFileModel().onFileTransferLog(e);
    }
    return coro::ready();
}

QFuture<void> FfiModel::onSyncPeerOption(const QVariantMap& e, const Context& c)
{
    const QString key = text(e, "k");
    if (key == QLatin1String("view-only")) {
        const QVariant v = e.value(QStringLiteral("v"));
        // The value may arrive as a boolean or as text. True and "true" switch the mode on, while
        // other text such as "Y" switches it off.
        setViewOnly(c.peerId, v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QLatin1String("true"));
    } else if (key == QLatin1String("keyboard_mode")) {
        if (parent_) {
            // Reading the mode takes time and this handler returns a finished future, so its
            // failure has to be logged here. dispatch would not see it.
            logFailure(QStringLiteral("reading the keyboard mode"),
                       parent_->inputModel().updateKeyboardMode(c.sessionId));
        }
    } else if (key == QLatin1String("input_source")) {
        if (engine_) {
            engine_->registry().get<StateGlobal>().getInputSource(true);
        }
    }
    return coro::ready();
}

QFuture<void> FfiModel::onFollowCurrentDisplay(const QVariantMap& e, const Context& c)
{
    // Without an index there is no display to follow, and only the listeners are told.
    if (!e.contains(QStringLiteral("display_idx"))) {
        notifyListeners();
        return coro::ready();
    }
    // A session that shows all displays at once already has the one the peer moved to, so
    // following would wrongly narrow the view to it.
    if (pi_.currentDisplay == kAllDisplayValue) {
        return coro::ready();
    }
    // An index that cannot be read falls back to the display in use: with display 0 current, "2"
    // gives 2 and "x" gives 0. The model and the per-peer state take the new index before the core
    // is asked, and the request is sent even when the index did not change.
    const int display = parseIntText(e.value(QStringLiteral("display_idx")).toString(), pi_.currentDisplay);
    pi_.currentDisplay = display;
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, c.peerId)) {
            state->setValue(display);
        }
    }
    sessionSwitchDisplay(c.sessionId, {display});
    notifyListeners();
    return coro::ready();
}

QFuture<void> FfiModel::onUseTextureRender(const QVariantMap& e, const Context& c)
{
    if (!parent_) {
        return coro::ready();
    }
    const bool textures = text(e, "v") == QLatin1String("Y");
    parent_->imageModel().setUseTextureRender(textures);
    // A texture registered with the core takes the display's frames in place
    // of lent ones: the new path gets its textures, or the old path's go, or
    // the view waits for frames that never come. All displays at once are
    // always drawn through textures.
    if (parent_->windowType() == WindowType::RemoteDesktop || parent_->windowType() == WindowType::ViewCamera) {
        // With textures on, or with all displays shown, textures are set up for the current
        // choice. They are removed only when textures are off and a single display is shown: off
        // with display 1 removes them, off with all displays does not.
        if (textures || pi_.currentDisplay == kAllDisplayValue) {
            parent_->textureModel().updateCurrentDisplay(pi_.currentDisplay);
        } else {
            parent_->textureModel().removeAll();
        }
    }
    // The picture has to arrive again through the new path, so the session goes back to the state
    // of waiting for its first image, as after connecting. The separate flag records that a change
    // of renderer caused this wait.
    awaitingFirstImage_.setValue(true);
    renderSwitching_ = true;
    showConnectedWaitingForImage(parent_->dialogManager(), c.sessionId, QStringLiteral("success"),
                                 QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
    return coro::ready();
}

QFuture<void> FfiModel::onSilent(const QVariantMap&, const Context&)
{
    // These events need no action here. Their rows keep them from being logged as unhandled, and
    // sessionEvent has already passed them on.
    return coro::ready();
}

QFuture<void> FfiModel::onRecordStatus(const QVariantMap& e, const Context&)
{
    if (!parent_ || !engine_) {
        return coro::ready();
    }
    const auto role = engine_->registry().get<WindowRole>().role();
    // Recording concerns windows that show a peer's picture, so the window's role is checked and
    // other kinds of window ignore the event.
    if (role == DesktopType::remote || role == DesktopType::viewCamera) {
        parent_->recordingModel().updateStatus(isTrue(e, "start"));
    }
    return coro::ready();
}

// --- session state ----------------------------------------------------------

void FfiModel::updatePermission(const QVariantMap& event, const QString& peerId)
{
    // Each key except "name" is taken as a permission, and only the text "true" grants it. Names
    // the event leaves out keep their value: with audio=false stored, an event holding
    // keyboard="false" leaves both denied.
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() != QLatin1String("name") && !it.key().isEmpty()) {
            cachedPeerData_.permissions[it.key()] = it.value().toString() == QLatin1String("true");
        }
    }
    if (parent_ && parent_->windowType() == WindowType::RemoteDesktop && engine_) {
        // A page that has not registered the peer's states yet is skipped.
        if (ObservableBool* state = KeyboardEnabledState::find(*engine_, peerId)) {
            // Read after the merge above, so the state reflects this event. If no event ever named
            // the keyboard, this gives true.
            state->setValue(keyboard());
        }
    }
    QStringList entries;
    // The map is sorted by name, so the log lists permissions in a steady order, for example
    // {audio: true, keyboard: false}.
    for (const auto& [k, v] : cachedPeerData_.permissions) {
        entries << k + QStringLiteral(": ") + (v ? QStringLiteral("true") : QStringLiteral("false"));
    }
    qCDebug(lcSession).noquote() << QStringLiteral("updatePermission: {") + entries.join(QStringLiteral(", ")) +
                                        QLatin1Char('}');
    notifyListeners();
}

void FfiModel::setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType)
{
    // The values are cached before any lookup, so they are kept even when there is no engine or
    // the peer's page has not registered its connection state.
    cachedPeerData_.secure = secure;
    cachedPeerData_.direct = direct;
    cachedPeerData_.streamType = streamType;
    if (!engine_) {
        return;
    }
    if (ConnectionType* type = ConnectionTypeState::find(*engine_, peerId)) {
        type->setSecure(secure);
        type->setDirect(direct);
        type->setStreamType(streamType);
    }
}

QFuture<void> FfiModel::updatePrivacyMode(const QUuid& sessionId, const QString& peerId)
{
    notifyListeners();
    bridge::PelloraImpl* api = core();
    if (!api) {
        return coro::ready();
    }
    QPointer<engine::Engine> engine(engine_);
    // The coroutine calls this after the core has answered, when the window may be gone. It
    // therefore copies the peer id, watches the engine through a weak pointer and looks the state
    // up at the time of the call.
    const auto setState = [engine, peerId](const QString& value) {
        if (engine) {
            if (ObservableText* state = PrivacyModeState::find(*engine, peerId)) {
                state->setValue(value);
            }
        }
    };
    try {
        // With the mode off, the text is emptied at once. With it on, the implementation's key is
        // asked for and shown later. The surrounding try covers only the calls made directly here,
        // as failures of the awaited answer are caught in the coroutine. Either way the old text
        // stays.
        if (!api->sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
            setState(QString());
            return coro::ready();
        }
        return showPrivacyModeImpl(engine.data(), api->sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key")),
                                   setState);
    } catch (const std::exception&) {
        return coro::ready();
    }
}

void FfiModel::setViewOnly(const QString& peerId, bool value)
{
    bridge::PelloraImpl* api = core();
    // Older peers cannot watch only; the flag would promise what they don't do.
    if (!api || api->versionToNumber(pi_.version) < api->versionToNumber(QStringLiteral("1.2.0"))) {
        return;
    }
    if (engine_) {
        if (ObservableBool* state = ShowRemoteCursorState::find(*engine_, peerId)) {
            // Someone who only watches needs to see the peer's cursor, so turning the mode on
            // shows it whatever the saved option says. Turning it off goes back to that option,
            // and if it cannot be read the cursor state stays as it is.
            if (value) {
                state->setValue(true);
            } else {
                try {
                    state->setValue(api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-remote-cursor")));
                } catch (const std::exception&) {
                }
            }
        }
    }
    // The cursor state above is set on each call, but listeners hear only of a real change, so
    // repeated sync events with the same value cause no further updates.
    if (value != viewOnly_) {
        viewOnly_ = value;
        notifyListeners();
    }
}

void FfiModel::setShowMyCursor(bool value)
{
    // Setting the value it already has is silent, which spares listeners needless updates.
    if (value != showMyCursor_) {
        showMyCursor_ = value;
        notifyListeners();
    }
}

} // namespace app
