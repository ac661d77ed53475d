#pragma once

#include "models/model/observable.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace app {

class FFI;

// One incoming connection, as the core reports it.
struct Client {
    int id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    QString portForward;
    QString name;
    QString peerId;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;

    // Every member but "is_terminal" must be present with its type; throws
    // std::runtime_error naming the first one that is not.
    static Client fromJson(const QJsonObject& json);
};

// The clients of a clients-state text; none when it is no JSON list.
// Records that do not read are printed and skipped.
std::optional<QList<Client>> parseClientsState(const QString& text);

// The local service and its incoming connections, held by the window's
// global session object.
class ServerModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit ServerModel(FFI& owner);

    bool serviceStarted() const { return serviceStarted_; }
    const QList<Client>& clients() const { return clients_; }
    // Set by the connection-manager window's start-up from "hide_cm": the
    // window stays hidden while clients come and go.
    bool hideCm() const { return hideCm_; }
    void setHideCm(bool hide) { hideCm_ = hide; }

    // Marks the service started, takes over the window's unhandled global
    // events for the owner, starts the service in the core and then reloads
    // the clients. Completes when the core has started the service; when it
    // could not, fails, and the failure is kept in serviceError.
    QFuture<void> startService();
    // Why the service could not be started; empty when it was.
    ObservableText& serviceError() { return serviceError_; }
    // Replaces the client list with the core's; notifies when the count changed.
    QFuture<void> updateClientState();

    // Events of the connection manager, kept until its page reads them.
    void addConnection(const QVariantMap& event);
    void onClientRemove(const QVariantMap& event);
    void updateVoiceCallState(const QVariantMap& event);
    const QList<QVariantMap>& clientEvents() const { return clientEvents_; }
    bool showElevation() const { return showElevation_; }
    void setShowElevation(bool show);

private:
    QPointer<FFI> owner_;
    bool serviceStarted_ = false;
    bool hideCm_ = false;
    QList<Client> clients_;
    ObservableText serviceError_;
    QList<QVariantMap> clientEvents_;
    bool showElevation_ = false;
};

} // namespace app
