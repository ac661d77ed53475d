/*
 * Drives one remote session from registration with the core to its end and owns the models that
 * show it. start() registers or re-attaches the session, then subscribes to the core's stream.
 * Each stream item enters through onStreamItem(), which sends JSON events to the event listener,
 * frames to the image model and textures to the texture model. The first picture dismisses the
 * waiting dialogs, and a session taken over from another window also asks that window for its
 * cached peer data. After closed_ is set, by close() or by a "close" item, later items are
 * dropped, apart from handing lent frames back.
 */
#include "models/session/ffi.h"

#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/base/future_coroutine.h"
#include "models/account/group_model.h"
#include "models/input/input_model.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/files/file_model.h"
#include "models/terminal/terminal_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/peers/peers.h"
#include "models/cm/server_model.h"
#include "models/session/session_notifiers.h"
#include "models/account/user_model.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/connect_requests.h"
#include "models/shell/window_calls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

namespace app {
namespace {

// Without an engine the answer is null, so the peer lists of a session outside any window are
// built with no dispatcher.
PlatformFFI* dispatchOf(engine::Engine* engine)
{
    return engine ? &engine->registry().get<PlatformFFI>() : nullptr;
}

// Starts at the object itself and climbs the parent chain, so the nearest engine wins; null when
// the chain holds none or the object is null.
engine::Engine* enclosingEngine(QObject* object)
{
    for (QObject* o = object; o; o = o->parent()) {
        if (auto* engine = qobject_cast<engine::Engine*>(o)) {
            return engine;
        }
    }
    return nullptr;
}

// Hands the model to Qt's parent ownership, so it is deleted with its owner, and returns the
// concrete type so it fits in a member initializer.
template <class T>
T* owned(T* model, QObject* owner)
{
    model->setParent(owner);
    return model;
}

// The window kind a page's start flags stand for; none of them: a remote
// desktop.
WindowType windowTypeOf(const SessionStart& args)
{
    // The first flag set decides: with both isFileTransfer and isTerminal set the answer is
    // FileTransfer. isRdp plays no part here.
    if (args.isFileTransfer) {
        return WindowType::FileTransfer;
    }
    if (args.isViewCamera) {
        return WindowType::ViewCamera;
    }
    if (args.isPortForward) {
        return WindowType::PortForward;
    }
    if (args.isTerminal) {
        return WindowType::Terminal;
    }
    return WindowType::RemoteDesktop;
}

} // namespace

// Members are initialized in the order the header declares them, so sessionId_ and engine_ are
// ready before any model is made. A model's constructor receives `this` while the model pointers
// declared after its own still have no value, so it must not reach for those through the session.
// Moving engine_ below the models in the header would break ffiModel_ and the peer lists, which
// read it here.
FFI::FFI(const QUuid& sessionId, QObject* parent, engine::Engine* engine)
    : QObject(parent), sessionId_(sessionId.isNull() ? QUuid::createUuid() : sessionId),
      engine_(engine ? engine : enclosingEngine(parent)), dialogManager_(new OverlayDialogManager(this)),
      imageModel_(owned(new ImageModel(this), this)), ffiModel_(new FfiModel(engine_, this)),
      cursorModel_(owned(new CursorModel(this), this)), canvasModel_(owned(new CanvasModel(this), this)),
      serverModel_(new ServerModel(*this)), chatModel_(owned(new ChatModel(this), this)),
      fileModel_(owned(new FileModel(this), this)), peerTabModel_(new PeerTabModel(this)),
      qualityMonitorModel_(owned(new QualityMonitorModel(this), this)),
      recordingModel_(owned(new RecordingModel(this), this)), inputModel_(new InputModel(this)),
      elevationModel_(new ElevationModel(this)), cmFileModel_(new CmFileModel(this)),
      textureModel_(owned(new TextureModel(this), this)),
      recentPeersModel_(new Peers(QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"), {},
                                  dispatchOf(engine_), this)),
      favoritePeersModel_(
          new Peers(QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"), {}, dispatchOf(engine_), this)),
      lanPeersModel_(new Peers(QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"), {},
                               dispatchOf(engine_), this))
{
}

FFI::~FFI() = default;

// With an engine the window's shared model is answered; without one a private model is made on
// first use and kept, with this object as parent. engine_ is a QPointer, so if the engine is
// destroyed later calls turn to the private model. abModel() and groupModel() choose the same way.
UserModel& FFI::userModel()
{
    if (engine_) {
        return engine_->registry().get<UserModel>();
    }
    if (!ownUserModel_) {
        ownUserModel_ = new UserModel(nullptr, this);
    }
    return *ownUserModel_;
}

AbModel& FFI::abModel()
{
    if (engine_) {
        return engine_->registry().get<AbModel>();
    }
    if (!ownAbModel_) {
        ownAbModel_ = new AbModel(nullptr, this);
    }
    return *ownAbModel_;
}

GroupModel& FFI::groupModel()
{
    if (engine_) {
        return engine_->registry().get<GroupModel>();
    }
    if (!ownGroupModel_) {
        ownGroupModel_ = new GroupModel(nullptr, this);
    }
    return *ownGroupModel_;
}

void FFI::log(const QString& line) const
{
    qCDebug(lcSession).noquote() << line;
}

// The order matters: register with the core, open the stream, read the texture choice, then
// listen. A refused or failed registration leaves through showAddError() before any stream is
// opened, and id_ is then left as it was.
void FFI::start(const SessionStart& args)
{
    // Lets an object that was closed start again; with closed_ still true, onStreamItem() would
    // drop every event of the new stream.
    closed_ = false;
    refusal_.reset();
    kind_ = kindOf(windowTypeOf(args));
    if (kind_->type == WindowType::RemoteDesktop) {
        chatModel_->resetClientMode();
        canvasModel_->setPeerId(args.id);
        cursorModel_->setPeerId(args.id);
    }
    switchUuid_ = args.switchUuid.value_or(QString());
    tabWindowId_ = args.tabWindowId;
    display_ = args.display;
    // Here and when the core cannot be reached, the failure is only logged: no box appears and
    // refused() stays false.
    if (!engine_) {
        log(QStringLiteral("start: the session object belongs to no window"));
        return;
    }
    bridge::PelloraImpl* core = nullptr;
    try {
        core = &coreOf(*engine_);
    } catch (const std::exception& e) {
        log(QStringLiteral("start: ") + QString::fromUtf8(e.what()));
        return;
    }
    try {
        // Three cases. No tabWindowId: a new session is added. A tabWindowId with a display: this
        // object joins the existing session with the given displays. A tabWindowId without a
        // display: nothing is registered, and the session already in the core is simply started
        // again below.
        if (!args.tabWindowId) {
            const QString error =
                core->sessionAddSync(sessionId_, args.id, args.isFileTransfer, args.isViewCamera, args.isPortForward,
                                     args.isRdp, args.isTerminal, switchUuid_, args.forceRelay, args.password,
                                     args.isSharedPassword, args.connToken);
            // A session the core refused has no stream to open: say why
            // instead of waiting for events that never come.
            if (!error.isEmpty()) {
                showAddError(error);
                return;
            }
        } else if (args.display) {
            // The list is required here, even for display -1: display 1 with displays {1} goes on,
            // while display 1 without a list ends in the error box.
            if (!args.displays) {
                const QString why = QStringLiteral("Unreachable, failed to add existed session to %1, the displays is "
                                                   "null while display is %2")
                                        .arg(args.id)
                                        .arg(*args.display);
                log(why);
                showAddError(why);
                return;
            }
            const QString error = core->sessionAddExistedSync(args.id, sessionId_, *args.displays, args.isViewCamera);
            if (!error.isEmpty()) {
                log(QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(args.id, error));
                showAddError(error);
                return;
            }
            // Set only once the core has accepted the displays, and before the stream is listened
            // to, so events find the right display.
            ffiModel_->pi().currentDisplay = *args.display;
        }
    } catch (const std::exception& e) {
        showAddError(QString::fromUtf8(e.what()));
        return;
    }
    // Not waited for: the session starts whether or not the speed can be read.
    coro::onResult(this, inputModel_->updateTrackpadSpeed(sessionId_), [] {}, [this](const QString& failure) {
        log(QStringLiteral("reading the trackpad speed failed: ") + failure);
    });
    // The displays are named to the core only when both values were given; if either is missing
    // the plain start is used.
    bridge::Stream<bridge::EventToUI> stream =
        (!args.display || !args.displays) ? core->sessionStart(sessionId_, args.id)
                                          : core->sessionStartWithDisplays(sessionId_, args.id, *args.displays);
    // Done before listening because handleTexture() reads hasGpuTextureRender_. A failure keeps
    // the flag's former value and does not stop the session.
    try {
        imageModel_->updateUserTextureRender();
        hasGpuTextureRender_ = core->mainHasGpuTextureRender();
    } catch (const std::exception& e) {
        log(QStringLiteral("reading the texture render choice failed: ") + QString::fromUtf8(e.what()));
    }
    // Textures only where the user chose them: a texture registered with the
    // core takes the display's frames in place of lent ones.
    if ((kind_->type == WindowType::RemoteDesktop || kind_->type == WindowType::ViewCamera) &&
        imageModel_->useTextureRender()) {
        // Without a given display, display 0 is taken.
        textureModel_->updateCurrentDisplay(args.display.value_or(0));
    }
    // Rearmed for each start, so the first item of the new stream can ask the tab window again.
    cachedDataRequested_ = false;
    // Drops the subscription of an earlier start before the new one takes its place.
    stream_.cancel();
    // The callbacks hold a QPointer rather than `this`, so an item or error that arrives after the
    // session object is gone is ignored.
    QPointer<FFI> self(this);
    stream_ = stream.listen(
        [self](const bridge::EventToUI& item) {
            if (self) {
                self->onStreamItem(item);
            }
        },
        [self](const std::exception_ptr& error) {
            if (self) {
                self->log(QStringLiteral("session stream failed: ") + coro::errorText(error));
            }
        });
    // Set last, so an id means that start() got as far as listening to the stream.
    id_ = args.id;
}

// The text is stored before the box is shown because showRefusal() reads it from refusal_; from
// then on refused() answers true, until the next start().
void FFI::showAddError(const QString& error)
{
    log(QStringLiteral("session_add failed: ") + error);
    refusal_ = error;
    showRefusal();
}

void FFI::showRefusal()
{
    if (!refusal_) {
        return;
    }
    ffiModel_->showMsgBox(sessionId_, QStringLiteral("error"), QStringLiteral("Connection Error"), *refusal_, QString(),
                          false, *dialogManager_);
}

// Once past the closed_ check, the item's variant type picks the handler; a type not tested for
// here is ignored.
void FFI::onStreamItem(const bridge::EventToUI& item)
{
    if (closed_) {
        // A lent frame goes back even now, or the core holds it for good and
        // a window that took the session over never gets the next one. It is
        // not borrowed first: nothing here reads it.
        if (const auto* frame = std::get_if<bridge::EventToUI_Rgba>(&item); frame && engine_) {
            try {
                engine_->registry().get<PlatformFFI>().nextRgba(sessionId_, static_cast<int>(frame->field0));
            } catch (const std::exception& e) {
                log(QStringLiteral("session_next_rgba failed: ") + QString::fromUtf8(e.what()));
            }
        }
        return;
    }
    // The flag is set before the request is queued, so further items cannot queue a second one.
    // The zero timer postpones the request until control is back in the event loop, when start()
    // has set id_, and it is dropped if this object is destroyed first.
    if (tabWindowId_ && !cachedDataRequested_) {
        cachedDataRequested_ = true;
        QTimer::singleShot(0, this, &FFI::requestCachedData);
    }
    if (const auto* event = std::get_if<bridge::EventToUI_Event>(&item)) {
        // "close" comes as bare text, not JSON, so it must be tested before parsing or it would be
        // logged as a decode failure.
        if (event->field0 == QLatin1String("close")) {
            closed_ = true;
            log(QStringLiteral("Exit session event loop"));
            return;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(event->field0.toUtf8(), &error);
        // Valid JSON is not enough: `[1]` parses without an error but is no object, and is logged
        // as such and dropped.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            // The text may carry what the peer sent, secrets included: only
            // its length goes to the log.
            log(QStringLiteral("json.decode fail1(): %1, %2 characters")
                    .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                 : QStringLiteral("not a JSON object"))
                    .arg(event->field0.size()));
            return;
        }
        // The future is not awaited, so a handler that suspends may still be at work when the next
        // event comes in.
        const QFuture<void> done = ffiModel_->startEventListener(sessionId_, id_)(doc.object().toVariantMap());
        coro::onResult(this, done, [] {},
                       [this](const QString& failure) { log(QStringLiteral("session event failed: ") + failure); });
    } else if (const auto* frame = std::get_if<bridge::EventToUI_Rgba>(&item)) {
        handleFrame(static_cast<int>(frame->field0));
    } else if (const auto* texture = std::get_if<bridge::EventToUI_Texture>(&item)) {
        handleTexture(static_cast<int>(texture->field0), texture->field1);
    }
}

// Fetches the frame the core has announced for the display and passes it to the image model. When
// there is nothing to fetch, the turn is handed back with nextRgba() at once, so the core can go
// on to the next frame.
void FFI::handleFrame(int display)
{
    PlatformFFI& platform = engine_->registry().get<PlatformFFI>();
    try {
        const quint64 size = platform.getRgbaSize(sessionId_, display);
        // A size of 0 skips the fetch and is treated like a fetch that answered nothing.
        const auto rgba = size == 0 ? std::nullopt : platform.getRgba(sessionId_, display, size);
        if (!rgba) {
            platform.nextRgba(sessionId_, display);
            return;
        }
        // Its future is dropped on purpose of order: the frame goes on to the image model without
        // waiting for the view and scroll styles.
        onEvent2UIRgba();
        imageModel_->onRgba(display, *rgba);
    } catch (const std::exception& e) {
        log(QStringLiteral("frame of display %1 failed: %2").arg(display).arg(QString::fromUtf8(e.what())));
    }
}

void FFI::handleTexture(int display, bool gpuTexture)
{
    log(QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
            .arg(display)
            .arg(gpuTexture ? QStringLiteral("true") : QStringLiteral("false")));
    // A texture that is not a GPU one is accepted in any case; a GPU one needs
    // hasGpuTextureRender_. A rejected texture does not count as a first image, so the waiting
    // dialogs stay.
    if (!gpuTexture || hasGpuTextureRender_) {
        textureModel_->setTextureType(display, gpuTexture);
        onEvent2UIRgba();
    } else {
        log(QStringLiteral("the gpuTexture is not supported."));
    }
}

void FFI::requestCachedData()
{
    // Checked again because this runs from a timer, and the engine may have gone since it was
    // queued.
    if (!engine_ || !tabWindowId_) {
        return;
    }
    MultiWindowRequests* windows = engine_->registry().get<ConnectRequests>().multiWindow();
    if (!windows) {
        log(QStringLiteral("Unreachable, the cached data is empty."));
        return;
    }
    // A copy, since close() clears id_ and may do so while the answer is still awaited.
    const QString peerId = id_;
    // The ask's second field is true when start() was given no display, and false when a display
    // was opened from another window.
    const QFuture<std::optional<QString>> answer = calls::callWindow<calls::GetCachedSessionData>(
        *this, *windows, calls::WindowTarget::window(*tabWindowId_), calls::CachedSessionAsk{peerId, !display_.has_value()});
    applyCachedData(answer, peerId);
}

// Both parameters are taken by value: the coroutine keeps its own copies, while the caller's
// locals are gone after the first suspension.
QFuture<void> FFI::applyCachedData(QFuture<std::optional<QString>> answer, QString peerId)
{
    QString text;
    try {
        text = (co_await answer).value_or(QString());
    } catch (const std::exception& e) {
        log(QStringLiteral("get_cached_session_data failed: ") + coro::errorText(e));
    }
    // A failed call, a reply with no value and an empty text all end here, with nothing applied.
    if (text.isEmpty()) {
        log(QStringLiteral("Unreachable, the cached data is empty."));
        co_return;
    }
    const auto data = CachedPeerData::fromString(text);
    if (!data) {
        log(QStringLiteral("Unreachable, the cached data cannot be decoded."));
        co_return;
    }
    ffiModel_->setPermissions(data->permissions);
    // Each step goes on whatever the previous one's end.
    try {
        co_await ffiModel_->handleCachedPeerData(*data, peerId);
    } catch (const std::exception&) {
    }
    // Checked after each await: the window's engine can be destroyed while the coroutine is
    // suspended.
    if (!engine_) {
        co_return;
    }
    // Read after the cached peer data has been handled, which may have set the display.
    const int current = ffiModel_->pi().currentDisplay;
    try {
        co_await sessionRefreshVideo(*engine_, sessionId_, ffiModel_->pi());
    } catch (const std::exception&) {
    }
    if (!engine_) {
        co_return;
    }
    // A negative display becomes 0: for -1, the cast alone would give 18446744073709551615.
    try {
        coreOf(*engine_).sessionRequestNewDisplayInitMsgs(sessionId_,
                                                          static_cast<quint64>(current < 0 ? 0 : current));
    } catch (const std::exception& e) {
        log(QStringLiteral("session_request_new_display_init_msgs failed: ") + coro::errorText(e));
    }
}

// Called for each frame or accepted texture. After the first image both flags are false, so later
// calls return without touching dialogs or styles.
QFuture<void> FFI::onEvent2UIRgba()
{
    if (ffiModel_->waitingDialogShown().value()) {
        ffiModel_->waitingDialogShown().setValue(false);
        ffiModel_->clearWaitingTimer();
        // Has effect only on a box opened with this same tag: the session id without braces,
        // followed by the suffix.
        dialogManager_->dismissByTag(sessionId_.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
    }
    if (!ffiModel_->awaitingFirstImage().value()) {
        co_return;
    }
    // Cleared before the first await, so a frame that arrives while the styles are still being
    // updated returns above and the callbacks do not run twice.
    ffiModel_->awaitingFirstImage().setValue(false);
    dialogManager_->dismissAll();
    // The first image's callbacks run whatever the styles' end.
    try {
        co_await canvasModel_->updateViewStyle();
    } catch (const std::exception&) {
    }
    try {
        co_await canvasModel_->updateScrollStyle();
    } catch (const std::exception&) {
    }
    imageModel_->runCallbacksOnFirstImage(id_);
}

// Stops the models in order and, if asked, closes the core session. With closeSession false the
// core session is left running for another window. The stream is not cancelled here, so that
// onStreamItem() can still return lent frames.
QFuture<void> FFI::close(bool closeSession)
{
    // Set before the first await, so items that arrive while the close is suspended no longer
    // reach models being cleared.
    closed_ = true;
    serverModel_->stopStatusTick();
    chatModel_->close();
    for (auto& [terminalId, model] : terminalModels_) {
        // The models are shared, so another holder may have disposed of one already; the check
        // avoids doing it twice.
        if (!model->disposed()) {
            model->dispose();
        }
    }
    terminalModels_.clear();
    imageModel_->clearCallbacksOnFirstImage();
    // Each step goes on whatever the previous one's end.
    try {
        co_await imageModel_->dropImage();
    } catch (const std::exception&) {
    }
    cursorModel_->clear();
    ffiModel_->clear();
    canvasModel_->clear();
    inputModel_->resetModifiers();
    // engine_ is tested after the await above, since the window may have gone meanwhile.
    if (closeSession && engine_) {
        // Keeps two failures apart: a call that throws at once is logged and leaves this empty,
        // while a failure of the returned future is passed over. Either way the close runs to its
        // end.
        std::optional<QFuture<void>> closing;
        try {
            closing = coreOf(*engine_).sessionClose(sessionId_);
        } catch (const std::exception& e) {
            log(QStringLiteral("session_close failed: ") + coro::errorText(e));
        }
        if (closing) {
            try {
                co_await *closing;
            } catch (const std::exception&) {
            }
        }
    }
    // id_ is kept until here so the log can name the peer; an empty id() then tells that the close
    // has finished.
    log(QStringLiteral("model %1 closed").arg(id_));
    id_.clear();
}

// Addresses the session id passed in, not this object's own. Without an engine nothing is sent,
// and the caller learns of neither that nor a failure.
void FFI::login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
                bool remember)
{
    if (!engine_) {
        return;
    }
    try {
        coreOf(*engine_).sessionLogin(sessionId, osUsername, osPassword, password, remember);
    } catch (const std::exception& e) {
        log(QStringLiteral("session_login failed: ") + QString::fromUtf8(e.what()));
    }
}

void FFI::send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice)
{
    if (!engine_) {
        return;
    }
    try {
        coreOf(*engine_).sessionSend2Fa(sessionId, code, trustThisDevice);
    } catch (const std::exception& e) {
        log(QStringLiteral("session_send2fa failed: ") + QString::fromUtf8(e.what()));
    }
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model)
{
    log(QStringLiteral("[FFI] Registering terminal model for terminal %1").arg(terminalId));
    // A model already registered under this id is replaced without being disposed of; close()
    // disposes only of models still in the map.
    terminalModels_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId)
{
    log(QStringLiteral("[FFI] Unregistering terminal model for terminal %1").arg(terminalId));
    // Releases the map's share without disposing of the model; an unknown id changes nothing.
    terminalModels_.erase(terminalId);
}

void FFI::routeTerminalResponse(const QVariantMap& event)
{
    // A response for a terminal that is not registered, such as one arriving after its model was
    // unregistered, is dropped.
    const auto it = terminalModels_.find(TerminalModel::getTerminalIdFromEvt(event));
    if (it != terminalModels_.end()) {
        it->second->handleTerminalResponse(event);
    }
}

namespace {

// Owned by the session, which it holds until it has closed.
QFuture<void> heldUntilClosed(FFI* owner, std::shared_ptr<FFI> session, QFuture<void> closed)
{
    Q_UNUSED(owner); // owns the coroutine
    // As a parameter it lives in the coroutine's frame, which keeps the session object alive while
    // close() is suspended and still using it.
    Q_UNUSED(session);
    try {
        co_await closed;
    } catch (const std::exception&) {
    }
}

} // namespace

void FFI::closeAndHold(std::shared_ptr<FFI> session, bool closeSession)
{
    // The session must not be null. The raw pointer is taken first because the shared pointer is
    // moved away below, and arguments of one call have no fixed order of evaluation.
    FFI* owner = session.get();
    QFuture<void> closed = owner->close(closeSession);
    heldUntilClosed(owner, std::move(session), std::move(closed));
}

} // namespace app
