#pragma once

#include "bridge/bridge_stream.h"
#include "models/session/ffi_model.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace engine {
class Engine;
}

namespace app {

class FFI;

// A session with the stand-in core's test peer, as far as the session object
// goes today: the object is made and kept in the window's registry under its
// session id, the peer's connection record is kept as a tab keeps it, the
// core's session is added and started, its events reach the object's event
// switch, and the peer's password prompt is answered with the test peer's
// password. Other prompts (operating-system login, two-factor code) are not
// answered yet and end the session as failed.
class TestSession : public QObject {
    Q_OBJECT
public:
    TestSession(engine::Engine& engine, QString peerId, QString password);
    ~TestSession() override;

    // The test peer's password as the stand-in core takes it.
    static QString peerPassword();

    void start();
    const QUuid& id() const { return id_; }
    const QString& peerId() const { return peerId_; }
    FFI& session() const { return session_; }

signals:
    // The peer has sent its information: the session is logged in.
    void loggedIn();
    void failed(const QString& why);

private:
    void handleEvent(const QString& json);
    void fail(const QString& why);

    engine::Engine& engine_;
    const QUuid id_;
    const QString peerId_;
    const QString password_;
    FFI& session_;
    FfiModel::EventSwitch eventSwitch_;
    bridge::StreamSubscription events_;
    bool loggedIn_ = false;
    bool ended_ = false;
};

} // namespace app
