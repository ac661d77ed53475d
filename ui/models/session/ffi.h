#pragma once

#include "bridge/bridge_stream.h"
#include "bridge/event_to_ui.h"
#include "models/shell/window_kind.h"
#include "engine/engine.h"
#include "models/session/ffi_model.h"
#include "models/shell/overlay_dialog_manager.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

namespace app {

class AbModel;
class CanvasModel;
class ChatModel;
class CmFileModel;
class CursorModel;
class ElevationModel;
class FileModel;
class GroupModel;
class ImageModel;
class InputModel;
class PeerTabModel;
class Peers;
class QualityMonitorModel;
class RecordingModel;
class ServerModel;
class TerminalModel;
class TextureModel;
class UserModel;

// What a page starts its session with.
struct SessionStart {
    QString id;
    bool forceRelay = false;
    bool isSharedPassword = false;
    QString password;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isPortForward = false;
    bool isRdp = false;
    bool isTerminal = false;
    std::optional<QString> switchUuid;
    std::optional<QString> connToken;
    // The window the session comes from; none for a new session.
    std::optional<qint64> tabWindowId;
    // A display opened from another window (-1 for all) and the displays it shows.
    std::optional<int> display;
    std::optional<QList<qint32>> displays;
};

// One session object: its id, its dialog manager and its models. It talks to
// the core of the window it belongs to: the engine given, else the engine
// among its parents.
class FFI : public QObject {
    Q_OBJECT
public:
    explicit FFI(const QUuid& sessionId = {}, QObject* parent = nullptr, engine::Engine* engine = nullptr);
    // The window's global session object, made by its registry.
    explicit FFI(engine::Engine& engine) : FFI(QUuid(), nullptr, &engine) {}
    ~FFI() override;

    const QUuid& sessionId() const { return sessionId_; }
    engine::Engine* engine() const { return engine_; }
    // The peer id once started; empty before and after.
    const QString& id() const { return id_; }
    // The kind of window the session was started for; a remote desktop
    // until it starts.
    const WindowKind& kind() const { return *kind_; }
    WindowType windowType() const { return kind_->type; }
    bool closed() const { return closed_; }
    void markClosed() { closed_ = true; }
    // The core refused the session at start: its error box stands in place
    // of the "Connecting..." box a page would show next.
    bool refused() const { return refusal_.has_value(); }
    // Shows the refusal's box again: a page that was not in its window when
    // the session started had nowhere to show it.
    void showRefusal();
    // The switch UUID the session was started with, empty without one.
    const QString& switchUuid() const { return switchUuid_; }
    OverlayDialogManager& dialogManager() { return *dialogManager_; }

    FfiModel& ffiModel() { return *ffiModel_; }
    InputModel& inputModel() { return *inputModel_; }
    ImageModel& imageModel() { return *imageModel_; }
    CursorModel& cursorModel() { return *cursorModel_; }
    CanvasModel& canvasModel() { return *canvasModel_; }
    ServerModel& serverModel() { return *serverModel_; }
    ChatModel& chatModel() { return *chatModel_; }
    FileModel& fileModel() { return *fileModel_; }
    PeerTabModel& peerTabModel() { return *peerTabModel_; }
    QualityMonitorModel& qualityMonitorModel() { return *qualityMonitorModel_; }
    RecordingModel& recordingModel() { return *recordingModel_; }
    ElevationModel& elevationModel() { return *elevationModel_; }
    CmFileModel& cmFileModel() { return *cmFileModel_; }
    TextureModel& textureModel() { return *textureModel_; }
    // The window's account models, shared by all session objects of the window.
    UserModel& userModel();
    AbModel& abModel();
    GroupModel& groupModel();

    // Registers the session with the core (or re-attaches it), opens its
    // stream and routes the stream's items.
    void start(const SessionStart& args);
    // Ends the session; with `closeSession` false the core session stays for
    // the window that took the tab over.
    QFuture<void> close(bool closeSession = true);
    // close() for a page that lets its session go: the object lives on until
    // the close has ended, however it ends.
    static void closeAndHold(std::shared_ptr<FFI> session, bool closeSession = true);
    // First-frame handling.
    QFuture<void> onEvent2UIRgba();

    void login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
               bool remember);
    void send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice);

    void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
    void unregisterTerminalModel(int terminalId);
    void routeTerminalResponse(const QVariantMap& event);
    const std::map<int, std::shared_ptr<TerminalModel>>& terminalModels() const { return terminalModels_; }

    QFuture<bool> invokeMethod() { return QtFuture::makeReadyFuture(false); }

    // One item of the session's stream, as the stream hands it over.
    void onStreamItem(const bridge::EventToUI& item);

    // The peer lists, fed by the core's "load_recent_peers",
    // "load_fav_peers" and "load_lan_peers". Only the first object of a
    // window to register a list's name is fed.
    Peers& recentPeersModel() { return *recentPeersModel_; }
    Peers& favoritePeersModel() { return *favoritePeersModel_; }
    Peers& lanPeersModel() { return *lanPeersModel_; }

    // The last note sent from the note dialog.
    const QString& note() const { return note_; }
    void setNote(const QString& note) { note_ = note; }

private:
    void handleFrame(int display);
    void handleTexture(int display, bool gpuTexture);
    void requestCachedData();
    // Takes what the tab window kept of the session (its answer to the ask).
    QFuture<void> applyCachedData(QFuture<std::optional<QString>> answer, QString peerId);
    // A failed registration: a box in place of the stream.
    void showAddError(const QString& error);
    void log(const QString& line) const;

    QUuid sessionId_;
    QPointer<engine::Engine> engine_;
    QString id_;
    const WindowKind* kind_ = kindOf(WindowType::RemoteDesktop);
    bool closed_ = false;
    std::optional<QString> refusal_;
    OverlayDialogManager* dialogManager_;
    ImageModel* imageModel_;
    FfiModel* ffiModel_;
    CursorModel* cursorModel_;
    CanvasModel* canvasModel_;
    ServerModel* serverModel_;
    ChatModel* chatModel_;
    FileModel* fileModel_;
    PeerTabModel* peerTabModel_;
    QualityMonitorModel* qualityMonitorModel_;
    RecordingModel* recordingModel_;
    InputModel* inputModel_;
    ElevationModel* elevationModel_;
    CmFileModel* cmFileModel_;
    TextureModel* textureModel_;
    Peers* recentPeersModel_;
    Peers* favoritePeersModel_;
    Peers* lanPeersModel_;
    std::map<int, std::shared_ptr<TerminalModel>> terminalModels_;
    // Only for a session object outside any window (tests of dialogs).
    UserModel* ownUserModel_ = nullptr;
    AbModel* ownAbModel_ = nullptr;
    GroupModel* ownGroupModel_ = nullptr;
    QString note_;
    QString switchUuid_;
    std::optional<qint64> tabWindowId_;
    std::optional<int> display_;
    bool cachedDataRequested_ = false;
    bool hasGpuTextureRender_ = false;
    bridge::StreamSubscription stream_;
};

} // namespace app
