#include "pages/session/remote_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/session/shared_state.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/session/session_dialogs_view.h"
#include "widgets/session/blockable_overlay.h"
#include "widgets/session/draggable_mobile_actions.h"
#include "widgets/input/raw_touch_gesture_region.h"
#include "widgets/input/remote_input_region.h"
#include "pages/session/remote_page_cursor_paint.h"
#include "pages/session/remote_page_frame_view.h"
#include "pages/session/remote_page_quality_monitor.h"
#include "pages/session/session_start.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/session/texture_model.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/base/channel_call.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/input/input_model.h"
#include "models/session/keep_awake.h"
#include "models/session/session_dialogs.h"
#include "models/session/session_notifiers.h"
#include "models/session/session_objects.h"
#include "models/shell/app_options.h"
#include "models/shell/debouncer.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/state_model/state_global.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/remote_window_coords.h"
#include "widgets/session/draggable_positions.h"

#include <QEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>

namespace app {
namespace {

template <class State>
ObservableBool* peerBool(engine::Engine& engine, const QString& id)
{
    return State::find(engine, id);
}

} // namespace

SessionPage::SessionPage(engine::Engine& engine, const QVariantMap& request, bool viewCamera, QWidget* parent)
    : QWidget(parent), engine_(engine), peerId_(request.value(QStringLiteral("id")).toString()), viewCamera_(viewCamera)
{
    setObjectName(viewCamera ? QStringLiteral("ViewCameraPage") : QStringLiteral("RemotePage"));
    // The peer's states exist (or start over) before anything reads them.
    initSharedStates(engine, peerId_);
    ConnectionTypeState::init(engine, peerId_);
    if (!viewCamera) {
        RemoteCountState::init(engine);
    }
    provideSessionDialogs(engine);
    if (!engine.registry().find<RemoteWindows>()) {
        engine.registry().put<RemoteWindows>(std::make_shared<SessionRemoteWindows>(engine));
    }

    const QUuid given = QUuid::fromString(request.value(QStringLiteral("session_id")).toString().toLower());
    session_ = std::make_shared<FFI>(given, nullptr, &engine);
    engine.registry().get<SessionObjects>().put(peerId_, session_);

    overlayState_ = new BlockableOverlayState(this);

    // The body: the black view stack with the toolbar's layer above it, all
    // under the session overlay's middle layer once the image shows.
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("RemotePageBody"));
    body_->setAutoFillBackground(true);
    QPalette black = body_->palette();
    black.setColor(QPalette::Window, Qt::black);
    body_->setPalette(black);
    viewStack_ = new QWidget(body_);
    viewStack_->setObjectName(QStringLiteral("RemotePageViewStack"));
    toolbarLayer_ = new QWidget(body_);
    toolbarLayer_->setObjectName(QStringLiteral("RemoteToolbarLayer"));
    toolbarLayer_->resize(0, 0);
    overlay_ = new BlockableOverlay(body_, *overlayState_, &engine.registry().get<BackInterceptorStack>(), this);

    DesktopTabController& tabs = engine.registry().get<DesktopTabController>();
    connect(&tabs, &DesktopTabController::tabRemoved, this, [this](const QString& key, int) {
        if (key == peerId_) {
            dispose();
        }
    });
    FfiModel& ffi = session_->ffiModel();
    connect(&ffi, &ChangeNotifier::changed, this, &SessionPage::updateLayers);
    connect(&ffi.awaitingFirstImage(), &ObservableBool::changed, this, &SessionPage::updateLayers);
    OverlayDialogManager& dialogs = session_->dialogManager();
    connect(&dialogs, &OverlayDialogManager::mobileActionsOverlayVisibleChanged, this,
            &SessionPage::updateMobileActions);

    start(request);
    buildToolbar();
    updateLayers();
}

SessionPage::~SessionPage()
{
    // The toolbar lets go of its hover callback while this page still holds it.
    delete remoteToolbar_;
    dispose();
}

void SessionPage::buildToolbar()
{
    if (coreBound(engine_)) {
        toolbar_.loadPin(coreOf(engine_));
    }
    remoteToolbar_ = new RemoteToolbar(*session_, toolbar_, *this, loopTimers(), toolbarLayer_);
    connect(remoteToolbar_, &RemoteToolbar::placed, this, &SessionPage::fitToolbarLayer);
    remoteToolbar_->show();
    fitToolbarLayer();
}

// The layer takes the toolbar's size and shape: a click beside the row or
// the handle falls through to the view under it.
void SessionPage::fitToolbarLayer()
{
    if (!remoteToolbar_) {
        return;
    }
    toolbarLayer_->setGeometry(0, 0, width(), remoteToolbar_->height());
    toolbarLayer_->setMask(remoteToolbar_->mask());
}

MobileActionsOverlay* SessionPage::mobileActions() const
{
    return mobile_;
}

void SessionPage::start(const QVariantMap& request)
{
    FFI& session = *session_;
    QPointer<SessionPage> self(this);
    std::weak_ptr<FFI> weak = session_;
    session.imageModel().addCallbackOnFirstImage([weak](const QString&) {
        auto s = weak.lock();
        if (!s || !s->engine()) {
            return;
        }
        // The layout question is asked only under a local platform name for
        // the peer's, and this side never has one, so only the recording flag
        // is read here.
        engine::Engine& engine = *s->engine();
        if (coreBound(engine)) {
            s->recordingModel().updateStatus(coreOf(engine).sessionGetIsRecording(s->sessionId()));
        }
    });
    session.start(sessionStartOf(request, *kindOf(viewCamera_ ? WindowType::ViewCamera : WindowType::RemoteDesktop)));
    QTimer::singleShot(0, this, &SessionPage::afterFirstLayout);
    keepAwake(true);
    session.ffiModel().updateEventListener(session.sessionId(), peerId_);
    if (coreBound(engine_)) {
        // Started without waiting: their ends change nothing here.
        coreOf(engine_).pluginSyncUi(QStringLiteral("remote"));
        session.qualityMonitorModel().checkShowQualityMonitor(session.sessionId());
        engine_.registry().get<AppOptions>().loadMobileActionsOverlayVisible(session.dialogManager());
    }
    // The window's end of the multi-window plugin, where the window has one
    // (a session window's start-up makes it); a page never makes it itself.
    if (auto windows = engine_.registry().find<DesktopMultiWindow>()) {
        windows->addListener(this);
    }
    overlayState_->applyFfi(session);
}

void SessionPage::afterFirstLayout()
{
    if (disposed_) {
        return;
    }
    FFI& session = *session_;
    auto shown = engine_.registry().find<SessionDialogs>();
    if (session.refused()) {
        session.showRefusal();
    } else if (shown) {
        QPointer<engine::Engine> engine(&engine_);
        shown->showLoading(session.dialogManager(), QStringLiteral("Connecting..."), [engine] {
            if (engine) {
                closeConnection(*engine);
            }
        });
    }
    if (!viewCamera_ && coreBound(engine_)) {
        bridge::PelloraImpl& core = coreOf(engine_);
        if (auto* show = ShowRemoteCursorState::find(engine_, peerId_)) {
            show->setValue(core.sessionGetToggleOptionSync(session.sessionId(), QStringLiteral("show-remote-cursor")));
        }
        if (auto* zoom = ZoomCursorState::find(engine_, peerId_)) {
            zoom->setValue(core.sessionGetToggleOptionSync(session.sessionId(), QStringLiteral("zoom-cursor")));
        }
    }
    announceSelection();
    followWindow();
}

void SessionPage::announceSelection()
{
    // The page that fills a window (a new one, or a hidden one taken again
    // for another peer) runs the tab page's selection step once shown: the
    // title names this peer and its session is the core's current one. A
    // tab added beside others leaves the title, the current session and
    // the unread count as they were until the user selects it.
    auto tabs = engine_.registry().find<DesktopTabController>();
    if (tabs && tabs->onSelected && tabs->length() == 1 && tabs->indexOf(peerId_) == 0) {
        tabs->onSelected(peerId_);
    }
}

void SessionPage::followWindow()
{
    // The window's close button hides it; that ends the session then.
    if (window() != window_) {
        if (window_) {
            window_->removeEventFilter(this);
        }
        window_ = window();
        if (window_ != this) {
            window_->installEventFilter(this);
        }
    }
}

bool SessionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Hide && !event->spontaneous() && !disposed_) {
        engine_.registry().get<DesktopTabController>().closeBy(peerId_);
    }
    if (watched == frameView_ && event->type() == QEvent::Resize) {
        updateCursorPaint();
    }
    return QWidget::eventFilter(watched, event);
}

void SessionPage::resizeEvent(QResizeEvent* event)
{
    overlay_->setGeometry(QRect(QPoint(0, 0), event->size()));
    viewStack_->setGeometry(QRect(QPoint(0, 0), event->size()));
    toolbarLayer_->setGeometry(0, 0, event->size().width(), toolbarLayer_->height());
    QWidget::resizeEvent(event);
}

void SessionPage::updateLayers()
{
    if (disposed_) {
        return;
    }
    const FfiModel& ffi = session_->ffiModel();
    DialogPlace next = DialogPlace::aboveToolbar;
    if (ffi.pi().isSet) {
        next = session_->ffiModel().awaitingFirstImage().value() ? DialogPlace::belowToolbar : DialogPlace::wholeView;
        buildFrameView();
    }
    if (next == DialogPlace::wholeView && place_ != DialogPlace::wholeView) {
        // The first image closes what the start left open, unless the
        // privacy mode was just switched: that switch reopens the image and
        // its dialogs must stay.
        if (engine_.registry().get<TogglePrivacyModeTime>().dialogsMayClose()) {
            session_->dialogManager().dismissAll();
            renewOverlayState();
        }
    }
    const bool moved = place_ != next;
    place_ = next;
    switch (place_) {
    case DialogPlace::aboveToolbar:
        overlay_->placeDialogs(body_, nullptr);
        break;
    case DialogPlace::belowToolbar:
        overlay_->placeDialogs(body_, toolbarLayer_);
        break;
    case DialogPlace::wholeView:
        overlay_->placeDialogs(nullptr);
        break;
    }
    updateMobileActions();
    updateCursorPaint();
    if (moved) {
        emit dialogPlaceChanged(place_);
    }
}

void SessionPage::renewOverlayState()
{
    BlockableOverlayState* old = overlayState_;
    overlayState_ = new BlockableOverlayState(this);
    overlayState_->applyFfi(*session_);
    overlay_->setState(*overlayState_);
    old->deleteLater();
}

void SessionPage::buildFrameView()
{
    if (frameView_) {
        return;
    }
    FFI& session = *session_;
    if (coreBound(engine_)) {
        // The toolbar opens as the peer's stored toggle says.
        toolbar_.initShow(coreOf(engine_), session.sessionId());
    }
    ImagePaint::Observables obs;
    obs.cursorOverImage = &cursorOverImage_;
    if (!viewCamera_) {
        obs.zoomCursor = ZoomCursorState::find(engine_, peerId_);
        obs.keyboardEnabled = KeyboardEnabledState::find(engine_, peerId_);
        obs.remoteCursorMoved = RemoteCursorMovedState::find(engine_, peerId_);
    }
    frameView_ = new ImagePaint(session, obs, viewStack_);
    if (auto* display = CurrentDisplayState::find(engine_, peerId_)) {
        followDisplay(display->value());
        connect(display, &ObservableInt::changed, this, &SessionPage::followDisplay);
    }
    const auto toWindow = [this](QPointF local) {
        const CanvasModel& canvas = session_->canvasModel();
        return local + QPointF(canvas.leftToEdge(), canvas.topToEdge());
    };
    PointerRegionCallbacks callbacks;
    callbacks.onEnter = [this] { enterView(); };
    callbacks.onExit = [this](QPointF at) { leaveView(at); };
    callbacks.toWindow = toWindow;
    new RawTouchGestureRegion(session, frameView_, viewCamera_, loopScheduler());
    if (viewCamera_) {
        new CameraRawPointerMouseRegion(session.inputModel(), frameView_, callbacks);
    } else {
        callbacks.onPointerDown = [this] {
            if (frameView_ && !frameView_->hasFocus()) {
                frameView_->setFocus(Qt::MouseFocusReason);
            }
        };
        new RawPointerMouseRegion(session.inputModel(), frameView_, callbacks);
        new RawKeyFocusScope(session.inputModel(), &engine_, frameView_, [](bool focused) {
            qCDebug(lcSession).noquote() << QStringLiteral("onFocusChange(window active:true) ") +
                                                (focused ? QStringLiteral("true") : QStringLiteral("false"));
        });
        // Only a display that does not draw the cursor into its video gets
        // the peer's cursor painted over it.
        if (!session.canvasModel().cursorEmbedded()) {
            cursorPaint_ = new CursorPaint(session, obs.zoomCursor, frameView_);
            cursorPaint_->setGeometry(frameView_->rect());
            frameView_->installEventFilter(this);
            for (ObservableBool* o : {peerBool<ShowRemoteCursorState>(engine_, peerId_),
                                      peerBool<RemoteCursorMovedState>(engine_, peerId_)}) {
                if (o) {
                    connect(o, &ObservableBool::changed, this, &SessionPage::updateCursorPaint);
                }
            }
        }
    }
    quality_ = new QualityMonitor(session.qualityMonitorModel(), frameView_);
    frameView_->show();
    updateCursorPaint();
}

void SessionPage::followDisplay(int display)
{
    // Textures only where they are drawn (texture rendering, or all displays
    // at once): a texture registered with the core takes the display's frames
    // in place of lent ones.
    if (!disposed_ && (session_->imageModel().useTextureRender() || display == -1)) {
        session_->textureModel().updateCurrentDisplay(display);
    }
}

void SessionPage::updateCursorPaint()
{
    if (!cursorPaint_ || !frameView_) {
        return;
    }
    auto* show = ShowRemoteCursorState::find(engine_, peerId_);
    auto* moved = RemoteCursorMovedState::find(engine_, peerId_);
    cursorPaint_->setGeometry(frameView_->rect());
    cursorPaint_->setVisible(show && show->value() && moved && moved->value());
    cursorPaint_->raise();
    if (quality_) {
        quality_->raise();
    }
}

void SessionPage::updateMobileActions()
{
    const bool wanted = place_ == DialogPlace::wholeView && session_->ffiModel().isPeerAndroid();
    if (wanted && !mobile_) {
        OverlayDialogManager* dialogs = &session_->dialogManager();
        QPointer<engine::Engine> engine(&engine_);
        mobile_ = new MobileActionsOverlay(
            *session_, engine_.registry().get<DraggablePositions>().mobileActions,
            [engine, dialogs] {
                if (engine) {
                    engine->registry().get<AppOptions>().setMobileActionsOverlayVisible(*dialogs, false);
                }
            },
            body_);
    } else if (!wanted && mobile_) {
        delete mobile_;
    }
    if (mobile_) {
        mobile_->setVisible(session_->dialogManager().mobileActionsOverlayVisible());
        if (mobile_->bar()) {
            mobile_->bar()->stackUnder(toolbarLayer_);
        }
    }
}

void SessionPage::registerImageHoverCallback(int key, std::function<void(bool)> callback)
{
    imageHoverKey_ = key;
    imageHoverCallback_ = std::move(callback);
}

void SessionPage::removeImageHoverCallback(int key)
{
    if (imageHoverKey_ == key) {
        imageHoverKey_.reset();
        imageHoverCallback_ = {};
    }
}

void SessionPage::hover(bool entered)
{
    if (!imageHoverCallback_) {
        return;
    }
    // The toolbar's trouble is its own; entering and leaving go on.
    try {
        imageHoverCallback_(entered);
    } catch (const std::exception& e) {
        qCDebug(lcSession).noquote() << QStringLiteral("Image hover callback failed: ") + QString::fromUtf8(e.what());
    }
}

void SessionPage::enterView()
{
    if (disposed_) {
        return;
    }
    stopSystemKeyPropagate(false);
    cursorOverImage_.setValue(true);
    hover(true);
    if (!viewCamera_ && frameView_ && !frameView_->hasFocus()) {
        frameView_->setFocus(Qt::MouseFocusReason);
    }
    session_->inputModel().enterOrLeave(true);
}

void SessionPage::leaveView(QPointF position)
{
    if (disposed_) {
        return;
    }
    stopSystemKeyPropagate(true);
    if (session_->ffiModel().keyboard()) {
        session_->inputModel().tryMoveEdgeOnExit(position);
    }
    cursorOverImage_.setValue(false);
    hover(false);
    session_->inputModel().enterOrLeave(false);
}

void SessionPage::stopSystemKeyPropagate(bool stopped)
{
    if (coreBound(engine_)) {
        coreOf(engine_).hostStopSystemKeyPropagate(stopped);
    }
}

void SessionPage::keepAwake(bool enable)
{
    // One hold per page on the window's keep-awake, so a page that goes
    // never lets the computer sleep under another tab's session.
    if (enable == awake_) {
        return;
    }
    awake_ = enable;
    KeepAwake& awake = engine_.registry().get<KeepAwake>();
    if (enable) {
        awake.hold();
    } else {
        awake.release();
    }
}

void SessionPage::onWindowFocus()
{
    engine_.registry().get<StateGlobal>().isFocused.setValue(true);
}

void SessionPage::onWindowBlur()
{
    engine_.registry().get<StateGlobal>().isFocused.setValue(false);
}

void SessionPage::onWindowMinimize()
{
    keepAwake(false);
}

void SessionPage::onWindowMaximize()
{
    keepAwake(true);
}

void SessionPage::onWindowRestore()
{
    keepAwake(true);
}

void SessionPage::onWindowEnterFullScreen()
{
    engine_.registry().get<StateGlobal>().setFullscreen(true);
}

void SessionPage::onWindowLeaveFullScreen()
{
    engine_.registry().get<StateGlobal>().setFullscreen(false);
}

void SessionPage::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (window_) {
        window_->removeEventFilter(this);
    }
    auto& objects = engine_.registry().get<SessionObjects>();
    auto& marks = objects.closeOnDisposeOf(viewCamera_);
    const auto keep = marks.find(peerId_);
    const bool closeSession = keep == marks.end() || keep->second;
    if (keep != marks.end()) {
        marks.erase(keep);
    }
    std::shared_ptr<FFI> session = session_;
    qCDebug(lcSession).noquote() << (viewCamera_ ? QStringLiteral("VIEW CAMERA PAGE dispose session ")
                                                 : QStringLiteral("REMOTE PAGE dispose session ")) +
                                        session->sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + peerId_;
    // The textures are withdrawn before the session closes; a session handed
    // over keeps the core's side of them.
    TextureModel& textures = session->textureModel();
    if (viewCamera_) {
        textures.onViewCameraPageDispose(closeSession);
    } else {
        textures.onRemotePageDispose(closeSession);
    }
    if (closeSession) {
        session->inputModel().enterOrLeave(false);
    }
    if (auto windows = engine_.registry().find<DesktopMultiWindow>()) {
        windows->removeListener(this);
    }
    session->dialogManager().setMobileActionsOverlayVisibleValue(false);
    delete mobile_;
    session->imageModel().disposeImage();
    session->cursorModel().disposeImages();
    // The session object lives on until it has closed.
    FFI::closeAndHold(session, closeSession);
    session->dialogManager().dismissAll();
    session->dialogManager().setOverlayHost(nullptr);
    keepAwake(false);
    // A newer page of the same peer may have taken the registry entry and
    // the peer's states over; those stay.
    if (objects.remove(peerId_, session.get())) {
        removeSharedStates(engine_, peerId_);
        ConnectionTypeState::remove(engine_, peerId_);
    }
}

} // namespace app
