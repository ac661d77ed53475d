#pragma once

#include "engine/engine.h"
#include "models/base/observable.h"
#include "models/session/peer_info.h"
#include "models/session/session_dialogs.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace bridge {
class PelloraImpl;
}

namespace app {

class FFI;

// A session's state and the switch that routes its events: the peer's
// information and displays, its permissions, the waiting-for-first-image
// state, the automatic reconnect and the hand-over state.
class FfiModel : public ChangeNotifier {
    Q_OBJECT
public:
    using EventSwitch = std::function<QFuture<void>(const QVariantMap&)>;

    // `parent` may be null: a model that belongs to no session object.
    explicit FfiModel(engine::Engine* engine, FFI* parent = nullptr);
    ~FfiModel() override;

    const PeerInfo& pi() const { return pi_; }
    PeerInfo& pi() { return pi_; }
    const CachedPeerData& cachedPeerData() const { return cachedPeerData_; }
    const std::map<QString, bool>& permissions() const { return cachedPeerData_.permissions; }
    // A missing name counts as granted.
    bool permission(const QString& name) const;
    bool keyboard() const { return permission(QStringLiteral("keyboard")); }
    bool isPeerAndroid() const { return pi_.platform == QLatin1String("Android"); }
    bool viewOnly() const { return viewOnly_; }
    bool showMyCursor() const { return showMyCursor_; }
    bool touchMode() const { return touchMode_; }
    const std::optional<DisplayRect>& rect() const { return rect_; }
    ObservableBool& waitingDialogShown() { return waitingDialogShown_; }
    ObservableBool& awaitingFirstImage() { return awaitingFirstImage_; }
    bool renderSwitching() const { return renderSwitching_; }
    // Seconds before the next automatic reconnect.
    int reconnectDelay() const;
    bool reconnectPending() const { return static_cast<bool>(reconnectTimer_); }

    void clear();
    void clearPermissions() { cachedPeerData_.permissions.clear(); }
    void setPermissions(const std::map<QString, bool>& permissions);

    // The switch bound to a session id and a peer id.
    EventSwitch startEventListener(const QUuid& sessionId, const QString& peerId);
    // Makes that switch the window's fallback for unhandled global events.
    void updateEventListener(const QUuid& sessionId, const QString& peerId);
    // The switch of the last listener (the session's own ids once started).
    QFuture<void> handleEvent(const QVariantMap& event);
    const QUuid& listeningSessionId() const { return listeningSessionId_; }
    const QString& listeningPeerId() const { return listeningPeerId_; }

    // Session state handlers.
    void updatePermission(const QVariantMap& event, const QString& peerId);
    void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
    QFuture<void> updatePrivacyMode(const QUuid& sessionId, const QString& peerId);
    void setViewOnly(const QString& peerId, bool value);
    void setShowMyCursor(bool value);

    // Peer information and displays.
    QFuture<void> handlePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache);
    QFuture<void> handleSyncPeerInfo(const QVariantMap& event, const QUuid& sessionId, const QString& peerId);
    void handlePlatformAdditions(const QVariantMap& event);
    void handleSwitchDisplay(const QVariantMap& event, const QUuid& sessionId, const QString& peerId);
    void handleResolutions(const QString& json);
    void updateCurDisplay(const QUuid& sessionId, bool updateCursorPos = false);
    void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos = false);
    // Asks the core to show these displays; a failure is logged.
    void sessionSwitchDisplay(const QUuid& sessionId, const QList<qint32>& displays);
    std::optional<DisplayRect> displaysRect() const;
    std::optional<DisplayRect> globalDisplaysRect() const;
    bool isOriginalResolution() const;
    bool isOriginalResolutionSet() const;
    bool isVirtualDisplayResolution() const;
    QFuture<void> checkDesktopKeyboardMode();
    QFuture<void> handleCachedPeerData(CachedPeerData data, QString peerId);

    // Message boxes and dialogs.
    void handleMsgBox(const QVariantMap& event, const QUuid& sessionId);
    void showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                    const QString& link, bool hasRetry, OverlayDialogManager& dialogManager,
                    std::optional<bool> hasCancel = std::nullopt);
    void reconnect(OverlayDialogManager& dialogManager, const QUuid& sessionId, bool forceRelay);
    void showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                      const QString& type, const QString& title, const QString& text);
    void handleToast(const QVariantMap& event);
    void cancelMsgBox(const QVariantMap& event, const QUuid& sessionId);
    // Started by the toolbar's screenshot request; the "screenshot" event cancels it.
    void setScreenshotTimer(std::unique_ptr<SessionTimers::Handle> timer) { screenshotTimer_ = std::move(timer); }
    bool screenshotPending() const { return screenshotTimer_ != nullptr; }
    // The toolbar's screenshot request: pending until its answer comes, for at most 30 s.
    void startScreenshotWait();
    void clearWaitingTimer() { waitingTimer_.reset(); }

    // Timers of this model; the window's loop unless replaced (tests).
    void setTimers(std::shared_ptr<SessionTimers> timers) { timers_ = std::move(timers); }

signals:
    void displaysChanged(int count);
    // Every event the switch is handed, before it acts on it.
    void sessionEvent(const QVariantMap& event);

private:
    struct Context {
        QUuid sessionId;
        QString peerId;
    };
    using Handler = QFuture<void> (FfiModel::*)(const QVariantMap&, const Context&);
    struct Route {
        const char* name;
        bool awaited;
        Handler handler;
    };
    static const std::vector<Route>& routes();
    QFuture<void> dispatch(const QVariantMap& event, const Context& context);

    // The switch's rows that are not methods of their own above.
    QFuture<void> onMsgBox(const QVariantMap& e, const Context& c);
    QFuture<void> onToast(const QVariantMap& e, const Context& c);
    QFuture<void> onMultipleWindowsSession(const QVariantMap& e, const Context& c);
    QFuture<void> onPeerInfo(const QVariantMap& e, const Context& c);
    QFuture<void> onSyncPeerInfo(const QVariantMap& e, const Context& c);
    QFuture<void> onPlatformAdditions(const QVariantMap& e, const Context& c);
    QFuture<void> onConnectionReady(const QVariantMap& e, const Context& c);
    QFuture<void> onSwitchDisplay(const QVariantMap& e, const Context& c);
    QFuture<void> onCursorData(const QVariantMap& e, const Context& c);
    QFuture<void> onCursorId(const QVariantMap& e, const Context& c);
    QFuture<void> onCursorPosition(const QVariantMap& e, const Context& c);
    QFuture<void> onClipboard(const QVariantMap& e, const Context& c);
    QFuture<void> onPermission(const QVariantMap& e, const Context& c);
    QFuture<void> onChatClientMode(const QVariantMap& e, const Context& c);
    QFuture<void> onChatServerMode(const QVariantMap& e, const Context& c);
    QFuture<void> onTerminalResponse(const QVariantMap& e, const Context& c);
    QFuture<void> onFileEvent(const QVariantMap& e, const Context& c);
    QFuture<void> onJobDone(const QVariantMap& e, const Context& c);
    QFuture<void> onServerEvent(const QVariantMap& e, const Context& c);
    QFuture<void> onQualityStatus(const QVariantMap& e, const Context& c);
    QFuture<void> onBlockInputState(const QVariantMap& e, const Context& c);
    QFuture<void> onPrivacyMode(const QVariantMap& e, const Context& c);
    QFuture<void> onShowElevation(const QVariantMap& e, const Context& c);
    QFuture<void> onCancelMsgBox(const QVariantMap& e, const Context& c);
    QFuture<void> onSwitchBack(const QVariantMap& e, const Context& c);
    QFuture<void> onPortableServiceRunning(const QVariantMap& e, const Context& c);
    QFuture<void> onUrlSchemeReceived(const QVariantMap& e, const Context& c);
    QFuture<void> onVoiceCall(const QVariantMap& e, const Context& c);
    QFuture<void> onFingerprint(const QVariantMap& e, const Context& c);
    QFuture<void> onPluginEvent(const QVariantMap& e, const Context& c);
    QFuture<void> onSyncPeerHashPassword(const QVariantMap& e, const Context& c);
    QFuture<void> onCmFileTransferLog(const QVariantMap& e, const Context& c);
    QFuture<void> onSyncPeerOption(const QVariantMap& e, const Context& c);
    QFuture<void> onFollowCurrentDisplay(const QVariantMap& e, const Context& c);
    QFuture<void> onUseTextureRender(const QVariantMap& e, const Context& c);
    QFuture<void> onSilent(const QVariantMap& e, const Context& c);
    QFuture<void> onRecordStatus(const QVariantMap& e, const Context& c);
    QFuture<void> onPrinterRequest(const QVariantMap& e, const Context& c);
    QFuture<void> onScreenshot(const QVariantMap& e, const Context& c);

    void showRelayHint(const QUuid& sessionId, const QString& type, const QString& title, const QString& text);
    void showPrivacyFailed(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                           const QString& link, bool hasRetry);
    void startWaitingTimer(const QUuid& sessionId);
    void updateSessionWidthHeight(const QUuid& sessionId);
    // With the session's setting on, a peer of several displays gets one
    // local screen per display: this window takes display 0 full screen on
    // the first screen, windows of their own the rest.
    QFuture<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
    void applyDisplays(const QList<Display>& displays);
    int sessionsOfThisKind(const QString& peerId);
    // Reads the touch mode the core answered, then starts the rest.
    QFuture<void> continueAfterTouchMode(QFuture<std::optional<QString>> asked, QVariantMap event, QString peerId,
                                         bool fromCache);
    QFuture<void> continuePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache);

    bridge::PelloraImpl* core() const;
    SessionDialogs* dialogs() const;
    OverlayDialogManager* dialogManager() const;
    // Logs a failure of a handler nobody waits for.
    void logFailure(const QString& what, const QFuture<void>& future);

    QPointer<engine::Engine> engine_;
    QPointer<FFI> parent_;
    QUuid sessionId_;
    PeerInfo pi_;
    CachedPeerData cachedPeerData_;
    std::optional<DisplayRect> rect_;
    bool touchMode_ = false;
    std::unique_ptr<SessionTimers::Handle> reconnectTimer_;
    // Tries of the automatic reconnect in a row; the delay follows from it.
    int reconnectAttempts_ = 0;
    bool viewOnly_ = false;
    bool showMyCursor_ = false;
    ObservableBool waitingDialogShown_{true};
    std::unique_ptr<SessionTimers::Handle> waitingTimer_;
    ObservableBool awaitingFirstImage_{true};
    bool renderSwitching_ = false;
    std::unique_ptr<SessionTimers::Handle> screenshotTimer_;
    std::unique_ptr<SessionTimers::Handle> privacyTimer_;
    std::shared_ptr<SessionTimers> timers_;
    QUuid listeningSessionId_;
    QString listeningPeerId_;
};

// Asks the core for a fresh picture: every display one after another when the
// session shows all of them, else the current one.
QFuture<void> sessionRefreshVideo(engine::Engine& engine, const QUuid& sessionId, const PeerInfo& pi);

// Switches the session in its own tab to one display of the peer (-1: all
// of them). Leaving all displays for one drops the picture of all first, so
// it is never shown stretched over the one display.
void openMonitorInTheSameTab(int display, FFI& session, const PeerInfo& peerInfo, bool updateCursorPos = true);

} // namespace app
