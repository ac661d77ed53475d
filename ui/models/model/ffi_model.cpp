/*
 * Turns the events the core sends for a session into changes of the session object's models, of
 * the states registered per peer and of the dialogs on screen. A callback bound to one session id
 * and peer id hands each event to a dispatcher, which picks a handler from a table by the event's
 * "name" and either returns the handler's future or logs its failure. Peer information fills pi_
 * and, beside it, a cached copy that another session object can replay in place of live events.
 * Changes to the display list lead to a new rectangle, which goes to the cursor and canvas models
 * and as sizes to the core. The model may be destroyed while the core still works, so later steps
 * hold weak pointers and test them.
 */
#include "models/model/ffi_model.h"

#include "bridge/pellora_impl.h"
#include "common/shared_state.h"
#include "engine/engine.h"
#include "models/logging/log_categories.h"
#include "models/model/ab_model.h"
#include "models/model/async_util.h"
#include "models/model/ffi.h"
#include "models/model/input_model.h"
#include "models/model/neighbour_models.h"
#include "models/model/server_model.h"
#include "models/model/session_notifiers.h"
#include "models/platform_model/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/shell_env.h"
#include "models/state_model/state_global.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <memory>
#include <stdexcept>
#include <vector>

namespace app {
namespace {

// A missing key and an empty text both come back as an empty string. Handlers that must tell them
// apart use contains() or requireText() instead.
QString text(const QVariantMap& event, const char* key)
{
    return event.value(QLatin1String(key)).toString();
}

// Just the exact text "true" counts, so "1", "True" and a missing key all read as false. A bool in
// the map also works, because QVariant turns it into "true" or "false".
bool isTrue(const QVariantMap& event, const char* key)
{
    return text(event, key) == QLatin1String("true");
}

// A key the handler cannot do without.
QString requireText(const QVariantMap& event, const char* key)
{
    // The stored type is tested, not the converted text: a number is refused although QVariant
    // could convert it, while an empty string passes. The throw ends up as a failed future in
    // dispatch() or in handleCachedPeerData().
    const QVariant v = event.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) {
        throw std::runtime_error(std::string("\"") + key + "\" is missing or no text");
    }
    return v.toString();
}

// Gives the fallback for text that is no whole number or does not fit an int: with fallback 0, " 2
// " gives 2 and "2.5" gives 0. Callers for whom the fallback could be mistaken for a real value
// pass ok.
int parseIntText(const QString& value, int fallback, bool* ok = nullptr)
{
    bool parsed = false;
    const int n = value.trimmed().toInt(&parsed);
    if (ok) {
        *ok = parsed;
    }
    return parsed ? n : fallback;
}

} // namespace

// With a parent, the model becomes its QObject child and copies its session id once, so the
// parent's id must be set before its models are made. Without one the id stays null and handlers
// that need the other models do nothing.
FfiModel::FfiModel(engine::Engine* engine, FFI* parent)
    : ChangeNotifier(nullptr), engine_(engine), parent_(parent), timers_(loopTimers())
{
    if (parent) {
        setParent(parent);
        sessionId_ = parent->sessionId();
    }
    clear();
}

FfiModel::~FfiModel() = default;

// Null when there is no engine, or when the window's PlatformFFI has no binding yet. Callers test
// the result each time instead of keeping it, since either can change between two events.
bridge::PelloraImpl* FfiModel::core() const
{
    if (!engine_) {
        return nullptr;
    }
    PlatformFFI& platform = engine_->registry().get<PlatformFFI>();
    return platform.hasBinding() ? &platform.ffiBind() : nullptr;
}

// Null without an engine or when no SessionDialogs is registered. A result that is not null
// therefore also proves that engine_ is set.
SessionDialogs* FfiModel::dialogs() const
{
    return engine_ ? engine_->registry().find<SessionDialogs>().get() : nullptr;
}

OverlayDialogManager* FfiModel::dialogManager() const
{
    return parent_ ? &parent_->dialogManager() : nullptr;
}

// For calls whose result nobody waits for. The continuation captures the text and not the model,
// so it can still run after the model is destroyed; success leaves no trace in the log.
void FfiModel::logFailure(const QString& what, const QFuture<void>& future)
{
    model_async::whenFinished(future, [what](QFuture<void>, std::exception_ptr error) {
        if (error) {
            qCWarning(lcSession).noquote() << what + QStringLiteral(" failed: ") + model_async::errorText(error);
        }
    });
}

// A permission the core has not mentioned counts as granted. With {"keyboard": false} stored,
// "keyboard" gives false and any other name gives true, and after clear() every name gives true
// again.
bool FfiModel::permission(const QString& name) const
{
    const auto it = cachedPeerData_.permissions.find(name);
    return it == cachedPeerData_.permissions.end() || it->second;
}

// Follows from the count of failed attempts, which continuePeerInfo() puts back to 0 as soon as
// the peer reports at least one display.
int FfiModel::reconnectDelay() const
{
    return reconnectDelaySeconds(reconnectAttempts_);
}

// Resets the peer information and drops the three timers. Of the cached data just the permissions
// go; the connection type and the cursors stay until new events replace them.
void FfiModel::clear()
{
    pi_ = PeerInfo();
    reconnectTimer_.reset();
    cachedPeerData_.permissions.clear();
    waitingTimer_.reset();
    screenshotTimer_.reset();
}

// Replaces the whole map, unlike updatePermission(), which merges into it, and does not notify
// listeners.
void FfiModel::setPermissions(const std::map<QString, bool>& permissions)
{
    cachedPeerData_.permissions = permissions;
}

// Binds the ids at the time of the call, so later changes to the model do not redirect a callback
// already handed out. The weak pointer turns events that arrive after the model's end into
// finished futures.
FfiModel::EventSwitch FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId)
{
    QPointer<FfiModel> self(this);
    const Context context{sessionId, peerId};
    return [self, context](const QVariantMap& event) {
        return self ? self->dispatch(event, context) : model_async::ready();
    };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId)
{
    if (!engine_) {
        qCWarning(lcModels) << "updateEventListener: the session object belongs to no window";
        return;
    }
    // Kept so that handleEvent() dispatches with the same ids as the callback installed below.
    listeningSessionId_ = sessionId;
    listeningPeerId_ = peerId;
    engine_->registry().get<PlatformFFI>().setEventCallback(startEventListener(sessionId, peerId));
}

QFuture<void> FfiModel::handleEvent(const QVariantMap& event)
{
    // A null listening id means updateEventListener() has not run yet; the model's own session id
    // then stands in for it.
    return dispatch(event, Context{listeningSessionId_.isNull() ? sessionId_ : listeningSessionId_, listeningPeerId_});
}

// Each row holds the event name, whether the caller gets the handler's future, and the handler.
// Names that share a handler are told apart there by reading "name" again, so a new row for a
// shared handler usually needs a new branch in it too. The table is built once, on first use.
const std::vector<FfiModel::Route>& FfiModel::routes()
{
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
    // Sent before the lookup, so listeners of the signal also see events that have no row or whose
    // handler fails.
    emit sessionEvent(event);
    const QString name = text(event, "name");
    for (const Route& route : routes()) {
        if (name != QLatin1String(route.name)) {
            continue;
        }
        QFuture<void> done;
        // A handler can fail by throwing at once, as requireText() does, or later through its
        // future. Turning the throw into a failed future gives both cases the same way out below.
        try {
            done = (this->*route.handler)(event, context);
        } catch (...) {
            done = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        // The caller of an awaited row receives the future itself, failure included, and can hold
        // back its next event until it is done. Nothing is logged here for such a row.
        if (route.awaited) {
            return done;
        }
        // Handlers nobody waits for report their own failures; the next
        // event is handled all the same.
        logFailure(QStringLiteral("handling \"") + name + QLatin1Char('"'), done);
        return model_async::ready();
    }
    // An unknown name is no error; it leaves a debug line and a finished future.
    qCDebug(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
    return model_async::ready();
}

// --- rows of the switch ---------------------------------------------------

QFuture<void> FfiModel::onMsgBox(const QVariantMap& e, const Context& c)
{
    handleMsgBox(e, c.sessionId);
    return model_async::ready();
}

QFuture<void> FfiModel::onToast(const QVariantMap& e, const Context&)
{
    handleToast(e);
    return model_async::ready();
}

QFuture<void> FfiModel::onMultipleWindowsSession(const QVariantMap& e, const Context& c)
{
    auto shown = dialogs();
    if (!parent_ || !shown) {
        return model_async::ready();
    }
    // dialogs() returned something, so engine_ is set here and needs no test of its own.
    ShellEnv& env = engine_->registry().get<ShellEnv>();
    shown->showWindowsSessionsDialog(env.translate(QStringLiteral("Multiple Windows sessions found")),
                                     env.translate(QStringLiteral("Please select the session you want to connect to")),
                                     parent_->dialogManager(), c.sessionId, text(e, "windows_sessions"));
    return model_async::ready();
}

QFuture<void> FfiModel::onPeerInfo(const QVariantMap& e, const Context& c)
{
    // False marks a live event: the resolutions in it are then read, which a replay from the cache
    // skips.
    return handlePeerInfo(e, c.peerId, false);
}

QFuture<void> FfiModel::onSyncPeerInfo(const QVariantMap& e, const Context& c)
{
    return handleSyncPeerInfo(e, c.sessionId, c.peerId);
}

QFuture<void> FfiModel::onPlatformAdditions(const QVariantMap& e, const Context&)
{
    handlePlatformAdditions(e);
    return model_async::ready();
}

QFuture<void> FfiModel::onConnectionReady(const QVariantMap& e, const Context& c)
{
    // A missing flag reads as false, so a connection is reported as secure or direct just when the
    // event says so.
    setConnectionType(c.peerId, isTrue(e, "secure"), isTrue(e, "direct"), text(e, "stream_type"));
    return model_async::ready();
}

QFuture<void> FfiModel::onSwitchDisplay(const QVariantMap& e, const Context& c)
{
    handleSwitchDisplay(e, c.sessionId, c.peerId);
    return model_async::ready();
}

QFuture<void> FfiModel::onCursorData(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
    }
    parent_->cursorModel().setCurrentCursorId(e.value(QStringLiteral("id")));
    // Stored before the cursor model works on it, so that handleCachedPeerData() of another
    // session object can replay the cursor shapes without asking the peer again.
    cachedPeerData_.addCursorData(toJson(e));
    // The row is awaited, so the caller learns when the model has finished with this cursor.
    return parent_->cursorModel().updateCursorData(e);
}

QFuture<void> FfiModel::onCursorId(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
    }
    parent_->cursorModel().setCurrentCursorId(e.value(QStringLiteral("id")));
    // One id is enough, since a replay needs just the latest; it overwrites the one before, while
    // cursor data is added to a list.
    cachedPeerData_.lastCursorId = toJson(e);
    parent_->cursorModel().updateCursorId(e);
    return model_async::ready();
}

QFuture<void> FfiModel::onCursorPosition(const QVariantMap& e, const Context& c)
{
    return parent_ ? parent_->cursorModel().updateCursorPosition(e, c.peerId) : model_async::ready();
}

QFuture<void> FfiModel::onClipboard(const QVariantMap& e, const Context&)
{
    // The clipboard is looked up as an optional service; a window that has none registered drops
    // the text.
    if (auto clipboard = engine_ ? engine_->registry().find<LocalClipboard>() : nullptr) {
        clipboard->setText(text(e, "content"));
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onPermission(const QVariantMap& e, const Context& c)
{
    updatePermission(e, c.peerId);
    return model_async::ready();
}

QFuture<void> FfiModel::onChatClientMode(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->chatModel().receive(ChatModel::clientModeID, text(e, "text"));
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onChatServerMode(const QVariantMap& e, const Context&)
{
    if (parent_) {
        // Messages are filed under the sender's numeric id; an id that is no number falls back to
        // 0. Messages in client mode use the fixed clientModeID instead.
        parent_->chatModel().receive(parseIntText(text(e, "id"), 0), text(e, "text"));
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onTerminalResponse(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->routeTerminalResponse(e);
    }
    return model_async::ready();
}

// Serves all file events except "job_done", which has its own handler because its caller waits for
// the result. A name without a branch here is dropped silently.
QFuture<void> FfiModel::onFileEvent(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
    }
    FileModel& files = parent_->fileModel();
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
    return model_async::ready();
}

QFuture<void> FfiModel::onJobDone(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
    }
    // Finishing the job may outlast the session object, so the continuation holds a weak pointer
    // and skips the refresh once the object is gone. The lists are reloaded just when jobDone()
    // answers true.
    QPointer<FFI> parent(parent_);
    return parent_->fileModel().jobController().jobDone(e).then([parent](bool refresh) {
        if (refresh && parent) {
            parent->fileModel().refreshAll();
        }
    });
}

QFuture<void> FfiModel::onServerEvent(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
    }
    ServerModel& server = parent_->serverModel();
    const QString name = text(e, "name");
    if (name == QLatin1String("add_connection")) {
        server.addConnection(e);
    } else if (name == QLatin1String("on_client_remove")) {
        server.onClientRemove(e);
    } else {
        // Takes "update_voice_call_state", the remaining name routed here. Another name added to
        // this handler would land here too unless it gets a branch above.
        server.updateVoiceCallState(e);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onQualityStatus(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->qualityMonitorModel().updateQualityStatus(e);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onBlockInputState(const QVariantMap& e, const Context& c)
{
    notifyListeners();
    if (engine_) {
        // The state exists while a page has registered it for this peer; without one there is
        // nothing to update.
        if (ObservableBool* state = BlockInputState::find(*engine_, c.peerId)) {
            state->setValue(text(e, "input_state") == QLatin1String("on"));
        }
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onPrivacyMode(const QVariantMap&, const Context& c)
{
    // The event's own content is not used. It is a signal to read the privacy option again from
    // the core.
    return updatePrivacyMode(c.sessionId, c.peerId);
}

QFuture<void> FfiModel::onShowElevation(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->serverModel().setShowElevation(e.value(QStringLiteral("show")).toString() == QLatin1String("true"));
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onCancelMsgBox(const QVariantMap& e, const Context& c)
{
    cancelMsgBox(e, c.sessionId);
    return model_async::ready();
}

QFuture<void> FfiModel::onSwitchBack(const QVariantMap& e, const Context& c)
{
    // Only a session that a switch of sides started can switch back; any
    // other peer sending this would close a tab it has no say over.
    if (!parent_ || parent_->switchUuid().isEmpty()) {
        qCWarning(lcSession).noquote() << QStringLiteral("switch_back ignored: the session was not started by a "
                                                         "switch of sides");
        return model_async::ready();
    }
    bridge::PelloraImpl* api = core();
    if (!api) {
        return model_async::ready();
    }
    const QString peerId = text(e, "peer_id");
    // The switch may finish after the window has closed, so the engine is held weakly and the peer
    // id by value.
    QPointer<engine::Engine> engine(engine_);
    // The tab closes after the core has reported success. If the call fails, the continuation is
    // skipped, the tab stays and the failure reaches the caller through the awaited row.
    return api->sessionSwitchSides(c.sessionId).then([engine, peerId] {
        if (engine) {
            if (auto tabs = engine->registry().find<DesktopTabController>()) {
                tabs->closeBy(peerId);
            }
        }
    });
}

QFuture<void> FfiModel::onPortableServiceRunning(const QVariantMap& e, const Context&)
{
    if (parent_) {
        parent_->elevationModel().onPortableServiceEvent(isTrue(e, "running"));
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onUrlSchemeReceived(const QVariantMap& e, const Context&)
{
    if (!engine_) {
        return model_async::ready();
    }
    const QString url = text(e, "url").trimmed();
    ShellEnv& env = engine_->registry().get<ShellEnv>();
    bridge::PelloraImpl* api = core();
    // Three conditions in order: a core to ask for the prefix, a text that starts with it, and a
    // handler that accepts the link. If one fails, the text is not lost but treated by the steps
    // below.
    if (api && url.startsWith(api->mainUriPrefixSync()) && env.handleUriLink({}, std::nullopt, url)) {
        return model_async::ready();
    }
    if (url == QLatin1String("close")) {
        qCDebug(lcSession) << "closing all instances";
        return model_async::ready();
    }
    // Text that was not taken as a link still asks for the window to come to the top, where this
    // window has a multi-window service.
    if (MultiWindowRequests* windows = env.multiWindow()) {
        windows->windowOnTop(std::nullopt);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onVoiceCall(const QVariantMap& e, const Context&)
{
    if (!parent_) {
        return model_async::ready();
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
        // Takes "on_voice_call_incoming", the last of the four names routed here.
        chat.onVoiceCallIncoming();
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onFingerprint(const QVariantMap& e, const Context& c)
{
    if (engine_) {
        if (ObservableText* state = FingerprintState::find(*engine_, c.peerId)) {
            state->setValue(text(e, "fingerprint"));
        }
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onPluginEvent(const QVariantMap& e, const Context& c)
{
    const QString name = text(e, "name");
    if (name == QLatin1String("plugin_manager")) {
        handlePluginManagerEvent(e);
    } else if (name == QLatin1String("plugin_event")) {
        // The plugin code may call back later, when the model and the context are gone. Hence the
        // weak pointer and the copied session id: c is a reference that need not outlive this
        // call.
        QPointer<FfiModel> self(this);
        const QUuid sessionId = c.sessionId;
        handlePluginEvent(e, [self, sessionId](const QVariantMap& box) {
            if (self) {
                self->handleMsgBox(box, sessionId);
            }
        });
    } else if (name == QLatin1String("plugin_reload")) {
        handlePluginReloading(e);
    } else {
        handlePluginOption(e);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onSyncPeerHashPassword(const QVariantMap& e, const Context&)
{
    // The account's address book is changed from the main window alone. The keys are tested for
    // presence and not for content, so an empty hash is passed on as well.
    if (!engine_ || !engine_->registry().get<ShellEnv>().isMainWindow() || !e.contains(QStringLiteral("id")) ||
        !e.contains(QStringLiteral("hash"))) {
        return model_async::ready();
    }
    // Uses the window's global session object and not parent_, because the account models belong
    // to the window and not to one session.
    engine_->registry().get<FFI>().abModel().changePersonalHashPassword(text(e, "id"), text(e, "hash"));
    return model_async::ready();
}

QFuture<void> FfiModel::onCmFileTransferLog(const QVariantMap& e, const Context&)
{
    if (engine_) {
        // Also the global session object, so the log arrives even when this model has no parent.
        engine_->registry().get<FFI>().cmFileModel().onFileTransferLog(e);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onSyncPeerOption(const QVariantMap& e, const Context& c)
{
    const QString key = text(e, "k");
    if (key == QLatin1String("view-only")) {
        const QVariant v = e.value(QStringLiteral("v"));
        // The value may be a bool or the text "true"; anything else, such as the number 1, turns
        // view-only off.
        setViewOnly(c.peerId, v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QLatin1String("true"));
    } else if (key == QLatin1String("keyboard_mode")) {
        if (parent_) {
            logFailure(QStringLiteral("reading the keyboard mode"),
                       parent_->inputModel().updateKeyboardMode(c.sessionId));
        }
    } else if (key == QLatin1String("input_source")) {
        if (engine_) {
            engine_->registry().get<StateGlobal>().getInputSource(true);
        }
    }
    return model_async::ready();
}

QFuture<void> FfiModel::onFollowCurrentDisplay(const QVariantMap& e, const Context& c)
{
    if (!e.contains(QStringLiteral("display_idx"))) {
        notifyListeners();
        return model_async::ready();
    }
    // While all displays are shown there is no single one to follow, so the peer's move is
    // ignored.
    if (pi_.currentDisplay == kAllDisplayValue) {
        return model_async::ready();
    }
    // An index that is no number leaves the current display as it is; the steps below then repeat
    // the present choice.
    const int display = parseIntText(e.value(QStringLiteral("display_idx")).toString(), pi_.currentDisplay);
    pi_.currentDisplay = display;
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, c.peerId)) {
            state->setValue(display);
        }
    }
    // Changing pi_ moves just this side; the core has to be told separately which display to send.
    sessionSwitchDisplay(c.sessionId, {display});
    notifyListeners();
    return model_async::ready();
}

QFuture<void> FfiModel::onUseTextureRender(const QVariantMap& e, const Context& c)
{
    if (!parent_) {
        return model_async::ready();
    }
    parent_->imageModel().setUseTextureRender(text(e, "v") == QLatin1String("Y"));
    // A change of renderer starts a new wait for the first image, as a new connection does.
    // renderSwitching_ tells the two apart: here it is true, while continuePeerInfo() sets it to
    // false.
    awaitingFirstImage_.setValue(true);
    renderSwitching_ = true;
    showConnectedWaitingForImage(parent_->dialogManager(), c.sessionId, QStringLiteral("success"),
                                 QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
    return model_async::ready();
}

// These events need no work here, but a row keeps them from being logged as unhandled. Listeners
// of sessionEvent have already received them.
QFuture<void> FfiModel::onSilent(const QVariantMap&, const Context&)
{
    return model_async::ready();
}

QFuture<void> FfiModel::onRecordStatus(const QVariantMap& e, const Context&)
{
    if (!parent_ || !engine_) {
        return model_async::ready();
    }
    // The recording state matters in windows that show a peer's picture; windows with another role
    // drop the event.
    const auto role = engine_->registry().get<ShellEnv>().role();
    if (role == DesktopType::remote || role == DesktopType::viewCamera) {
        parent_->recordingModel().updateStatus(isTrue(e, "start"));
    }
    return model_async::ready();
}

// --- session state ----------------------------------------------------------

void FfiModel::updatePermission(const QVariantMap& event, const QString& peerId)
{
    // Every key except "name" is taken as a permission. An event {"name": "permission",
    // "keyboard": "false"} thus changes "keyboard" alone, and permissions it does not mention keep
    // their value. Any text but "true" revokes.
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() != QLatin1String("name") && !it.key().isEmpty()) {
            cachedPeerData_.permissions[it.key()] = it.value().toString() == QLatin1String("true");
        }
    }
    if (parent_ && parent_->connType() == ConnType::defaultConn && engine_) {
        // A page that has not registered the peer's states yet is skipped.
        if (ObservableBool* state = KeyboardEnabledState::find(*engine_, peerId)) {
            state->setValue(keyboard());
        }
    }
    QStringList entries;
    // Logs the merged map and not the event, so the line shows the state that now applies.
    for (const auto& [k, v] : cachedPeerData_.permissions) {
        entries << k + QStringLiteral(": ") + (v ? QStringLiteral("true") : QStringLiteral("false"));
    }
    qCDebug(lcSession).noquote() << QStringLiteral("updatePermission: {") + entries.join(QStringLiteral(", ")) +
                                        QLatin1Char('}');
    notifyListeners();
}

void FfiModel::setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType)
{
    // Cached before the engine test, so a hand-over carries the values even when no state is
    // registered to show them.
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
        return model_async::ready();
    }
    QPointer<engine::Engine> engine(engine_);
    // Looks the state up when the value arrives and not now, because the core answers later and
    // the peer's page may have come or gone meanwhile.
    const auto setState = [engine, peerId](const QString& value) {
        if (engine) {
            if (ObservableText* state = PrivacyModeState::find(*engine, peerId)) {
                state->setValue(value);
            }
        }
    };
    // If the core throws or its answer fails, the state keeps its last value and the caller gets a
    // finished future; neither case is reported.
    try {
        if (!api->sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
            // An empty text stands for privacy mode being off; otherwise the state holds the key
            // of the method in use.
            setState(QString());
            return model_async::ready();
        }
        return api->sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key"))
            .then([setState](std::optional<QString> key) {
                // A session with no stored choice gets this default key, so the state is not empty
                // while the mode is on.
                setState(key.value_or(QStringLiteral("privacy_mode_impl_mag")));
            })
            .onFailed([](const std::exception&) {});
    } catch (const std::exception&) {
        return model_async::ready();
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
            if (value) {
                // Whoever just watches has to see the peer's cursor, so it is switched on
                // regardless of the option. Leaving the mode restores the stored option, and if
                // that cannot be read the state stays as it is.
                state->setValue(true);
            } else {
                try {
                    state->setValue(api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-remote-cursor")));
                } catch (const std::exception&) {
                }
            }
        }
    }
    // Listeners hear of real changes alone, whereas the cursor state above is written on each
    // call.
    if (value != viewOnly_) {
        viewOnly_ = value;
        notifyListeners();
    }
}

void FfiModel::setShowMyCursor(bool value)
{
    if (value != showMyCursor_) {
        showMyCursor_ = value;
        notifyListeners();
    }
}

// --- peer information and displays -----------------------------------------

int FfiModel::sessionsOfThisKind(const QString& peerId)
{
    bridge::PelloraImpl* api = core();
    if (!api) {
        return 0;
    }
    const ConnType kind = parent_ ? parent_->connType() : ConnType::defaultConn;
    // Counts sessions to this peer with the same connection type, so a file transfer does not
    // count beside a remote session. Without a core the answer is 0, which callers treat like a
    // single session.
    return static_cast<int>(api->peerGetSessionsCount(peerId, static_cast<qint32>(kind)));
}

// The display list is replaced through here so that displaysChanged goes out with each
// replacement, even when the new list equals the old one.
void FfiModel::applyDisplays(const QList<Display>& displays)
{
    pi_.displays = displays;
    emit displaysChanged(static_cast<int>(displays.size()));
}

void FfiModel::sessionSwitchDisplay(const QUuid& sessionId, const QList<qint32>& displays)
{
    if (bridge::PelloraImpl* api = core()) {
        // Callers do not wait for the switch; a failure shows up in the log and changes nothing in
        // the model.
        logFailure(QStringLiteral("session_switch_display"), api->sessionSwitchDisplay(true, sessionId, displays));
    }
}

QFuture<void> FfiModel::handlePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache)
{
    if (parent_) {
        parent_->chatModel().setVoiceCallStatus(VoiceCallStatus::notStarted);
        logFailure(QStringLiteral("reading the keyboard mode"), parent_->inputModel().updateKeyboardMode(sessionId_));
    }
    QVariantMap kept = event;
    // The resolutions are left out of the cached copy, and continuePeerInfo() accordingly does not
    // look for them when it replays one.
    kept.remove(QStringLiteral("resolutions"));
    cachedPeerData_.peerInfo = toJson(kept);
    bridge::PelloraImpl* api = core();
    if (api) {
        logFailure(QStringLiteral("main_load_recent_peers"), api->mainLoadRecentPeers());
    }
    if (parent_) {
        // Done before the required keys are read, so the dialogs are gone even if one of the reads
        // below throws.
        parent_->dialogManager().dismissAll();
    }
    pi_.version = requireText(event, "version");
    // Depends on the peer's version, which must be stored first. Without a core the session counts
    // as not supporting several windows.
    pi_.isSupportMultiUiSession = api && api->isSupportMultiUiSession(pi_.version);
    pi_.username = requireText(event, "username");
    pi_.hostname = requireText(event, "hostname");
    pi_.platform = requireText(event, "platform");
    pi_.sasEnabled = isTrue(event, "sas_enabled");
    const int display = parseIntText(requireText(event, "current_display"), 0);
    // -1 marks that no display has been recorded yet. Later peer information leaves the first one
    // in place, and handleSyncPeerInfo() falls back to it when the shown display is unplugged.
    if (pi_.initialDisplay == -1) {
        pi_.initialDisplay = display;
    }
    // With several sessions of one kind to the same peer, each window may show a display of its
    // own. If the peer reports 0 while a second session exists, this one keeps its choice; a lone
    // session follows the peer.
    if (sessionsOfThisKind(peerId) <= 1) {
        pi_.currentDisplay = display;
    }
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(pi_.currentDisplay);
        }
    }
    // An Android peer is always in touch mode, and without a core there is no option to read. In
    // both cases the work continues in this same call, and a failure is thrown straight to the
    // caller.
    if (isPeerAndroid() || !api) {
        touchMode_ = isPeerAndroid();
        return continuePeerInfo(event, peerId, fromCache);
    }
    // Otherwise the rest has to wait for the option. The promise is shared because the callback
    // must be copyable and QPromise can just be moved.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<FfiModel> self(this);
    model_async::onFinished(this, api->sessionGetOption(sessionId_, QStringLiteral("touch-mode")),
                            [self, event, peerId, fromCache, promise](QFuture<std::optional<QString>> f) {
                                if (!self) {
                                    // Finished even though the model is gone, so that nobody waits
                                    // on the future for ever.
                                    promise->finish();
                                    return;
                                }
                                std::optional<QString> answer;
                                try {
                                    answer = f.result();
                                } catch (const std::exception&) {
                                }
                                // Just an empty answer turns touch mode off. No stored option, a
                                // failed read and any non-empty text all turn it on.
                                self->touchMode_ = !answer || !answer->isEmpty();
                                QFuture<void> rest;
                                try {
                                    // The returned future is already finished, so nothing has to
                                    // be chained to it; a failure shows as a throw and is passed
                                    // on below.
                                    rest = self->continuePeerInfo(event, peerId, fromCache);
                                } catch (...) {
                                    promise->setException(std::current_exception());
                                }
                                promise->finish();
                            });
    return promise->future();
}

// The second half of handlePeerInfo(), run once touchMode_ is known. What it does depends on the
// connection type: file panes, terminals, or displays and features for sessions with a picture. It
// throws on missing or malformed required data.
QFuture<void> FfiModel::continuePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache)
{
    const ConnType kind = parent_ ? parent_->connType() : ConnType::defaultConn;
    if (kind == ConnType::fileTransfer && parent_) {
        logFailure(QStringLiteral("opening the file panes"), parent_->fileModel().onReady());
    } else if (kind == ConnType::terminal && parent_) {
        for (const auto& [id, terminal] : parent_->terminalModels()) {
            terminal->onReady();
        }
    } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
        const QList<Display> displays = parseDisplays(requireText(event, "displays"));
        applyDisplays(displays);
        // An index beyond the new list has no rectangle to compute, so the old one stays.
        if (pi_.currentDisplay < displays.size()) {
            updateCurDisplay(sessionId_);
        }
        // A list with at least one display counts as a successful connection: the reconnect delay
        // starts from the beginning next time and the wait for the first image begins. An empty
        // list leaves the count of attempts untouched.
        if (!displays.isEmpty()) {
            reconnectAttempts_ = 0;
            awaitingFirstImage_.setValue(true);
            renderSwitching_ = false;
        }
        const QJsonDocument features = QJsonDocument::fromJson(requireText(event, "features").toUtf8());
        // Features are required and a malformed text ends the handling here, before isSet; a
        // missing "privacy_mode" inside a valid object just reads as false.
        if (!features.isObject()) {
            throw std::runtime_error("\"features\" is no JSON object");
        }
        pi_.features.privacyMode = features.object().value(QStringLiteral("privacy_mode")).toBool();
        // The cached copy carries no resolutions, so a replay must not parse the absent text.
        if (!fromCache) {
            handleResolutions(text(event, "resolutions"));
        }
        if (parent_) {
            parent_->elevationModel().onPeerInfo(pi_);
        }
    }
    bridge::PelloraImpl* api = core();
    if (kind == ConnType::defaultConn && api) {
        // Has to come after pi_.version is stored, since setViewOnly() compares it and ignores
        // peers that are too old.
        setViewOnly(peerId, api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("view-only")));
        setShowMyCursor(api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-my-cursor")));
    }
    if ((kind == ConnType::defaultConn || kind == ConnType::viewCamera) &&
        !text(event, "platform_additions").isEmpty()) {
        const QJsonDocument additions = QJsonDocument::fromJson(text(event, "platform_additions").toUtf8());
        if (additions.isObject()) {
            // Replaces the whole map, while a later "sync_platform_additions" merges into it.
            // Malformed additions cost a warning and not the session, unlike malformed features.
            pi_.platformAdditions = additions.object().toVariantMap();
        } else {
            qCWarning(lcSession) << "Failed to decode platformAdditions not a JSON object";
        }
    }
    // Set after the steps that can throw on bad data, so a set flag means that the fields above
    // were read in full.
    pi_.isSet = true;
    if (engine_) {
        engine_->registry().get<StateGlobal>().resetLastResolutionGroupValues(peerId);
    }
    logFailure(QStringLiteral("checking the keyboard mode"), checkDesktopKeyboardMode());
    notifyListeners();
    if (!fromCache) {
        tryUseAllMyDisplaysForTheRemoteSession(peerId);
    }
    return model_async::ready();
}

QFuture<void> FfiModel::handleSyncPeerInfo(const QVariantMap& event, const QUuid& sessionId, const QString& peerId)
{
    if (event.contains(QStringLiteral("displays"))) {
        const QString json = text(event, "displays");
        // Kept as JSON text inside the cached object, the same form as in the "peer_info" event,
        // so that a replay parses the current list and not the first one.
        cachedPeerData_.peerInfo["displays"] = json.toStdString();
        const QList<Display> displays = parseDisplays(json);
        applyDisplays(displays);
        const int current = pi_.currentDisplay;
        // The shown display still exists, or all are shown, so just the rectangle may have
        // changed.
        if (current == kAllDisplayValue || (current >= 0 && current < displays.size())) {
            updateCurDisplay(sessionId);
        } else if (!displays.isEmpty()) {
            if (OverlayDialogManager* dm = dialogManager()) {
                showMsgBox(sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                           QStringLiteral("display_is_plugged_out_msg"), QString(), false, *dm);
            }
            // Prefers the display the session began with and otherwise takes the first. With a
            // start on 1 and two displays left the answer is 1; with one display left it is 0.
            const int next =
                pi_.initialDisplay >= 0 && pi_.initialDisplay < displays.size() ? pi_.initialDisplay : 0;
            sessionSwitchDisplay(sessionId, {next});
            // For peers with this support, handleSwitchDisplay() leaves currentDisplay alone, so
            // the move has to be made here. For the others the peer's "switch_display" event
            // brings it.
            if (pi_.isSupportMultiUiSession) {
                switchToNewDisplay(next, sessionId, peerId);
            }
        } else if (OverlayDialogManager* dm = dialogManager()) {
            showMsgBox(sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                       QStringLiteral("No Displays"), QString(), false, *dm);
        }
    }
    if (parent_) {
        parent_->canvasModel().tryUpdateScrollStyle(300);
    }
    notifyListeners();
    return model_async::ready();
}

void FfiModel::handlePlatformAdditions(const QVariantMap& event)
{
    if (!event.contains(QStringLiteral("platform_additions"))) {
        return;
    }
    const QString json = text(event, "platform_additions");
    // An empty text withdraws the two lists of virtual displays and leaves the other additions in
    // place.
    if (json.isEmpty()) {
        pi_.platformAdditions.remove(QStringLiteral("pellora_virtual_displays"));
        pi_.platformAdditions.remove(QStringLiteral("amyuni_virtual_displays"));
    } else {
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        if (!doc.isObject()) {
            qCWarning(lcSession) << "Failed to decode platformAdditions not a JSON object";
            return;
        }
        const QVariantMap update = doc.object().toVariantMap();
        for (auto it = update.begin(); it != update.end(); ++it) {
            pi_.platformAdditions.insert(it.key(), it.value());
        }
        // An update that does not mention one of these lists means that it is now empty, so the
        // stored list must go. Other keys missing from the update keep their value.
        for (const char* key : {"pellora_virtual_displays", "amyuni_virtual_displays"}) {
            if (!update.contains(QLatin1String(key))) {
                pi_.platformAdditions.remove(QLatin1String(key));
            }
        }
    }
    // The merged map is cached and not the update, so a replay yields the full state in one step.
    // A malformed update has returned above and leaves both map and cache unchanged.
    cachedPeerData_.peerInfo["platform_additions"] =
        QJsonDocument(QJsonObject::fromVariantMap(pi_.platformAdditions)).toJson(QJsonDocument::Compact).toStdString();
}

void FfiModel::handleSwitchDisplay(const QVariantMap& event, const QUuid& sessionId, const QString& peerId)
{
    bool ok = false;
    // The separate flag tells an unreadable number from a real one. With two displays, "0" and "1"
    // pass the test below, while "2", "-1" and "x" are refused.
    const int display = parseIntText(text(event, "display"), -1, &ok);
    // Checked before anything changes: a peer naming a display it never
    // listed would otherwise move the session to nothing.
    if (!ok || display < 0 || display >= pi_.displays.size()) {
        qCWarning(lcSession).noquote() << QStringLiteral("switch_display ignored: display %1 of %2")
                                              .arg(text(event, "display"))
                                              .arg(pi_.displays.size());
        return;
    }
    if (pi_.currentDisplay != kAllDisplayValue) {
        // Another session of this kind shows the same peer, so a switch to a different display is
        // probably its doing and must not move this window.
        if (sessionsOfThisKind(peerId) > 1 && display != pi_.currentDisplay) {
            return;
        }
        // Where each window can have its own display, the choice is made by switchToNewDisplay()
        // and not by the peer's event.
        if (!pi_.isSupportMultiUiSession) {
            pi_.currentDisplay = display;
        }
    }
    // Starts from the defaults, not from the old entry: a value that cannot be read falls back to
    // Display's default, not to what this display had before.
    Display d;
    bool numberOk = false;
    const double x = text(event, "x").toDouble(&numberOk);
    d.x = numberOk ? x : d.x;
    const double y = text(event, "y").toDouble(&numberOk);
    d.y = numberOk ? y : d.y;
    d.width = parseIntText(text(event, "width"), d.width);
    d.height = parseIntText(text(event, "height"), d.height);
    d.cursorEmbedded = parseIntText(text(event, "cursor_embedded"), 0) == 1;
    // -1 stands for an unknown size, the value isOriginalResolutionSet() tests for.
    d.originalWidth = parseIntText(event.value(QStringLiteral("original_width"), QStringLiteral("-1")).toString(), -1);
    d.originalHeight =
        parseIntText(event.value(QStringLiteral("original_height"), QStringLiteral("-1")).toString(), -1);
    // The event has no scale, so it is asked of pi_ while that still holds the old list;
    // applyDisplays() below replaces it.
    d.scale = pi_.scaleOfDisplay(display);
    QList<Display> displays = pi_.displays;
    displays[display] = d;
    applyDisplays(displays);
    // The list entry has been updated in any case. The rectangle follows just when this window
    // shows that display, and the same condition decides about the resolutions below.
    if (!pi_.isSupportMultiUiSession || display == pi_.currentDisplay) {
        updateCurDisplay(sessionId);
    }
    if (!pi_.isSupportMultiUiSession && engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(display);
        }
    }
    if (!pi_.isSupportMultiUiSession || pi_.currentDisplay == display) {
        handleResolutions(text(event, "resolutions"));
    }
    notifyListeners();
}

void FfiModel::handleResolutions(const QString& json)
{
    try {
        // A parse error throws before the assignment, so the previous resolutions stay in use and
        // the event is handled to its end.
        pi_.resolutions = parseResolutions(json);
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what());
    }
}

std::optional<DisplayRect> FfiModel::displaysRect() const
{
    // The app:: prefix is needed, as the member of the same name would hide the free function. It
    // covers the displays being shown, while globalDisplaysRect() covers all the peer has.
    return app::displaysRect(pi_.getCurDisplays(), false);
}

std::optional<DisplayRect> FfiModel::globalDisplaysRect() const
{
    return app::displaysRect(pi_.displays, true);
}

bool FfiModel::isOriginalResolution() const
{
    // Gives nothing while all displays are shown, so this test and the two below are then false.
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    return d && d->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const
{
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    // One unknown side is enough to count as not set, for instance 1920 by -1.
    return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const
{
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    // A size of 0 by 0 marks a virtual display, as distinct from -1, which means that no size was
    // reported.
    return d && d->originalWidth == 0 && d->originalHeight == 0;
}

void FfiModel::updateCurDisplay(const QUuid& sessionId, bool updateCursorPos)
{
    const auto r = displaysRect();
    // No rectangle, or the same one as before, ends the update here, so repeated events do not
    // send the sizes to the core again.
    if (!r || r == rect_) {
        return;
    }
    // The cursor model cares about the top left corner. Going from a display at 0,0 to one at
    // 1920,0 moves the origin; a new resolution at the same corner does not.
    if (parent_ && (!rect_ || rect_->left != r->left || rect_->top != r->top)) {
        parent_->cursorModel().updateDisplayOrigin(r->left, r->top, updateCursorPos);
    }
    // Must be stored before the steps below, because updateSessionWidthHeight() reads rect_.
    rect_ = r;
    if (parent_) {
        logFailure(QStringLiteral("updating the view style"), parent_->canvasModel().updateViewStyle(updateCursorPos));
    }
    updateSessionWidthHeight(sessionId);
}

void FfiModel::updateSessionWidthHeight(const QUuid& sessionId)
{
    // An empty or negative size is logged and not sent; it also must not reach the casts to
    // unsigned below.
    if (!rect_ || rect_->width() <= 0 || rect_->height() <= 0) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("invalid display size (%1,%2)").arg(rect_ ? rect_->width() : 0).arg(rect_ ? rect_->height() : 0);
        return;
    }
    bridge::PelloraImpl* api = core();
    if (!api) {
        return;
    }
    const QList<Display> shown = pi_.getCurDisplays();
    if (shown.size() == 1) {
        // "All displays" on a peer that has just one still shows a single display, and that one
        // has index 0.
        const int display = pi_.currentDisplay == kAllDisplayValue ? 0 : pi_.currentDisplay;
        logFailure(QStringLiteral("session_set_size"),
                   api->sessionSetSize(sessionId, static_cast<quint64>(display), static_cast<quint64>(rect_->width()),
                                       static_cast<quint64>(rect_->height())));
        return;
    }
    // Several displays are reported one by one with their own size. Two of 1920 by 1080 side by
    // side go out as two such sizes, not as one of 3840 by 1080.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        logFailure(QStringLiteral("session_set_size"),
                   api->sessionSetSize(sessionId, static_cast<quint64>(i), static_cast<quint64>(shown[i].width),
                                       static_cast<quint64>(shown[i].height)));
    }
}

void FfiModel::switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos)
{
    // Comes first because the rectangle is worked out from the current display. The core is not
    // asked for the new picture here; handleSyncPeerInfo() does that itself before calling.
    pi_.currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(display);
        }
    }
}

QFuture<void> FfiModel::checkDesktopKeyboardMode()
{
    bridge::PelloraImpl* api = core();
    if (!api || !engine_) {
        return model_async::ready();
    }
    const QUuid sessionId = sessionId_;
    // Tries the modes in the order given, so the lists below are orders of preference. It captures
    // by value, since it is also used after the core's answer.
    const auto firstSupported = [api, sessionId](const QStringList& modes) -> std::optional<QString> {
        for (const QString& mode : modes) {
            if (api->sessionIsKeyboardModeSupported(sessionId, mode)) {
                return mode;
            }
        }
        return std::nullopt;
    };
    // With this input source just two modes are candidates, and the first supported one is set
    // without looking at the mode in use.
    if (isInputSourceGui(*engine_)) {
        if (const auto mode = firstSupported({QStringLiteral("map"), QStringLiteral("legacy")})) {
            return api->sessionSetKeyboardMode(sessionId, *mode);
        }
        return model_async::ready();
    }
    QPointer<FfiModel> self(this);
    return api->sessionGetKeyboardMode(sessionId).then([self, api, sessionId, firstSupported](std::optional<QString> mode) {
        // The captured core pointer is raw. Asking the model again shows whether the window and
        // its binding are still there before it is used.
        if (!self || !self->core()) {
            return;
        }
        // A mode the peer supports is the user's choice and stays; the list below is for a missing
        // or unsupported one.
        if (mode && api->sessionIsKeyboardModeSupported(sessionId, *mode)) {
            return;
        }
        if (const auto chosen =
                firstSupported({QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")})) {
            // Not part of the returned future, which finishes without waiting for it, so a failure
            // is logged here.
            self->logFailure(QStringLiteral("session_set_keyboard_mode"), api->sessionSetKeyboardMode(sessionId, *chosen));
        }
    });
}

void FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString&)
{
    // Spreading the peer's displays over the local screens needs the screen
    // list and window placement of the session windows; until they exist the
    // session stays on its one window.
}

// Takes over a session from data collected elsewhere, replaying it through the same handlers as
// live events. The returned future finishes after the cursors have been replayed and does not
// carry a failure.
QFuture<void> FfiModel::handleCachedPeerData(const CachedPeerData& data, const QString& peerId)
{
    handleMsgBox(QVariantMap{{QStringLiteral("type"), QStringLiteral("success")},
                             {QStringLiteral("title"), QStringLiteral("Successful")},
                             {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                             {QStringLiteral("link"), QString()}},
                 sessionId_);
    logFailure(QStringLiteral("updating the privacy mode"), updatePrivacyMode(sessionId_, peerId));
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    QPointer<FfiModel> self(this);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> info;
    // handlePeerInfo() can also throw at once when a key is missing; as a failed future it takes
    // the same path as a late failure.
    try {
        info = handlePeerInfo(toVariantMap(data.peerInfo), peerId, true);
    } catch (...) {
        info = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // Waits for the peer information before the cursors are replayed. A failure is logged and the
    // cursors follow all the same.
    model_async::whenDone(this, info, [self, data, promise](QFuture<void> f) {
        const QString failure = model_async::failureOf(f);
        if (!failure.isEmpty()) {
            qCWarning(lcSession).noquote() << QStringLiteral("the handed-over peer information failed: ") + failure;
        }
        if (self && self->parent_) {
            // The shapes go before the last id, so that the id refers to a cursor the model has
            // already been given. The handlers also fill this model's own cache, which allows a
            // further hand-over.
            for (const auto& cursor : data.cursorDataList) {
                const QVariantMap map = toVariantMap(cursor);
                self->onCursorData(map, Context{});
            }
            if (!data.lastCursorId.empty()) {
                self->onCursorId(toVariantMap(data.lastCursorId), Context{});
            }
        }
        promise->finish();
    });
    return promise->future();
}

// --- helpers ------------------------------------------------------------------

namespace {

// Refreshes one display and calls itself for the next when that is done, so requests do not
// overlap. Each path that ends the chain finishes the promise once, and the list is shared to
// outlive the caller.
void refreshNext(QPointer<engine::Engine> engine, QUuid sessionId, std::shared_ptr<std::vector<quint64>> displays,
                 size_t index, std::shared_ptr<QPromise<void>> promise)
{
    if (index >= displays->size()) {
        promise->finish();
        return;
    }
    // The window can close between two steps, so the engine is tested again each time and the
    // waiter is told by an error.
    if (!engine) {
        promise->setException(std::make_exception_ptr(std::runtime_error("the window closed")));
        promise->finish();
        return;
    }
    QFuture<void> step;
    try {
        step = engine->registry().get<PlatformFFI>().ffiBind().sessionRefresh(sessionId, (*displays)[index]);
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return;
    }
    model_async::whenFinished(step, [engine, sessionId, displays, index, promise](QFuture<void>,
                                                                                  std::exception_ptr error) {
        // The first failure ends the chain: with displays 0, 1 and 2 and a failure at 1, display 2
        // is not asked for.
        if (error) {
            promise->setException(error);
            promise->finish();
            return;
        }
        refreshNext(engine, sessionId, displays, index + 1, promise);
    });
}

} // namespace

// The displays are listed before the first request, so later changes to pi do not affect a running
// refresh. The future fails with the first error met.
QFuture<void> sessionRefreshVideo(engine::Engine& engine, const QUuid& sessionId, const PeerInfo& pi)
{
    auto displays = std::make_shared<std::vector<quint64>>();
    if (pi.currentDisplay == kAllDisplayValue) {
        for (qsizetype i = 0; i < pi.displays.size(); ++i) {
            displays->push_back(static_cast<quint64>(i));
        }
    } else if (pi.currentDisplay >= 0) {
        displays->push_back(static_cast<quint64>(pi.currentDisplay));
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    refreshNext(QPointer<engine::Engine>(&engine), sessionId, displays, 0, promise);
    return promise->future();
}

} // namespace app
