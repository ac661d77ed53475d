#pragma once

#include "engine/engine.h"
#include "models/shell/overlay_dialog_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

namespace app {

class AbModel;
class CanvasModel;
class CursorModel;
class FfiModel;
class GroupModel;
class ImageModel;
class InputModel;
class PeerTabModel;
class Peers;
class ServerModel;
class UserModel;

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
    OverlayDialogManager& dialogManager() { return *dialogManager_; }
    bool closed() const { return closed_; }
    void markClosed() { closed_ = true; }

    FfiModel& ffiModel() { return *ffiModel_; }
    InputModel& inputModel() { return *inputModel_; }
    ImageModel& imageModel() { return *imageModel_; }
    CursorModel& cursorModel() { return *cursorModel_; }
    CanvasModel& canvasModel() { return *canvasModel_; }
    ServerModel& serverModel() { return *serverModel_; }
    PeerTabModel& peerTabModel() { return *peerTabModel_; }
    // The window's account models, shared by all session objects of the window.
    UserModel& userModel();
    AbModel& abModel();
    GroupModel& groupModel();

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
    QUuid sessionId_;
    QPointer<engine::Engine> engine_;
    OverlayDialogManager* dialogManager_;
    FfiModel* ffiModel_;
    InputModel* inputModel_;
    ImageModel* imageModel_;
    CursorModel* cursorModel_;
    CanvasModel* canvasModel_;
    ServerModel* serverModel_;
    PeerTabModel* peerTabModel_;
    Peers* recentPeersModel_;
    Peers* favoritePeersModel_;
    Peers* lanPeersModel_;
    // Only for a session object outside any window (tests of dialogs).
    UserModel* ownUserModel_ = nullptr;
    AbModel* ownAbModel_ = nullptr;
    GroupModel* ownGroupModel_ = nullptr;
    QString note_;
    bool closed_ = false;
};

} // namespace app
