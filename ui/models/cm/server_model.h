#pragma once

#include "models/session/shared_state.h"
#include "models/base/observable.h"
#include "models/shell/connect_logic.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/option_keys.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class FFI;
class Scheduler;

// Whether the one-time password is offered at all: not when sessions are
// only approved by a click, nor when only the permanent password counts.
bool oneTimePasswordShown(const QString& approveMode, const QString& verificationMethod);

enum class ClientType { remote, file, camera, terminal, portForward };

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
    // Unread chat messages and unseen file-log rows; shared by the copies of
    // one record, never read from or written to JSON.
    std::shared_ptr<ObservableInt> unreadChatMessageCount = std::make_shared<ObservableInt>(0);

    // Every member but "is_terminal" must be present with its type; throws
    // std::runtime_error naming the first one that is not.
    static Client fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    ClientType type() const;
    // The reported fields; the unread count takes no part.
    bool sameRecord(const Client& other) const;
};

// The clients of a clients-state text; none when it is no JSON list.
// Records that do not read are printed and skipped.
std::optional<QList<Client>> parseClientsState(const QString& text);

// What the connection-manager window's models ask of the window itself. The
// window's page implements it; without one the models change no window.
class CmWindowOps {
public:
    virtual ~CmWindowOps() = default;
    virtual void showCm() = 0;
    virtual void hideCm() = 0;
    // Closes every connection and ends the process.
    virtual void closeCm() = 0;
    virtual void minimizeCm() = 0;
    // Restores, shows and focuses the window.
    virtual void cmToFront() = 0;
    // Shows the window at `width` x 490 at the top-right corner.
    virtual QFuture<void> showCmAtTopRight(int width) = 0;
};

// The local service and its incoming connections, held by every session
// object; the connection-manager window's global one lists the clients.
class ServerModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit ServerModel(FFI& owner);
    ~ServerModel() override;

    bool serviceStarted() const { return serviceStarted_; }
    const QList<Client>& clients() const { return clients_; }
    // One tab per client, in the order of `clients`, keyed by the id.
    DesktopTabController& clientTabs() { return *clientTabs_; }
    // The client of a connection id; none when it is not listed.
    std::optional<Client> clientOf(int id) const;
    int indexOf(int id) const;
    // Set by the connection-manager window's start-up from "hide_cm": the
    // window stays hidden while clients come and go.
    bool hideCm() const { return hideCm_; }
    void setHideCm(bool hide) { hideCm_ = hide; }

    // The window these clients live in, and the page of each client's tab.
    // Both set by the connection-manager window's page.
    void setWindowOps(CmWindowOps* ops) { windowOps_ = ops; }
    CmWindowOps* windowOps() const { return windowOps_; }
    using CardFactory = std::function<QObject*(int id)>;
    void setCardFactory(CardFactory factory) { cardFactory_ = std::move(factory); }
    // The tick and the minimise wait run on it; the loop's timers by default.
    void setScheduler(Scheduler* scheduler);

    // Marks the service started, takes over the window's unhandled global
    // events for the owner, starts the service in the core and then reloads
    // the clients. Completes when the core has started the service; when it
    // could not, fails, and the failure is kept in serviceError.
    QFuture<void> startService();
    // Why the service could not be started; empty when it was.
    ObservableText& serviceError() { return serviceError_; }
    // Replaces the client list with the core's; notifies when it changed.
    QFuture<void> updateClientState();

    // Events of the connection manager.
    void addConnection(const QVariantMap& event);
    void onClientRemove(const QVariantMap& event);
    void updateVoiceCallState(const QVariantMap& event);
    bool showElevation() const { return showElevation_; }
    void setShowElevation(bool show);

    // Admits the waiting client, or refuses it and drops its tab.
    void sendLoginResponse(const Client& client, bool accepted);
    // Selects the client's tab; an unlisted id selects nothing.
    void jumpTo(int id);
    // Closes every connection, then empties the list.
    QFuture<void> closeAll();
    // Pointer activity in the window: the pending minimise is dropped.
    void cancelMinimize();
    bool minimizePending() const { return minimizePending_; }
    // Ticks in a row that saw no client.
    int emptyTickCount() const { return emptyTickCount_; }
    // Sets a client's permission in the core and in the list.
    void switchPermission(int id, const QString& name, bool enabled);

    // The own ID and the one-time password as the main window shows them.
    // Both start as the translated "Generating ...".
    IDTextEditingController& serverId() { return serverId_; }
    TextEditingController& passwordController() { return password_; }
    int serviceStatus() const { return serviceStatus_; }
    const QString& approveMode() const { return approveMode_; }
    bool numericOneTimePassword() const { return numericOneTimePassword_; }
    // The option "verification-method", "use-both-passwords" for anything unknown.
    QString verificationMethod() const;
    // The option "temporary-password-length", "6" for anything unknown.
    QString temporaryPasswordLength() const;

    // Every 500 ms: the service's status, the connection manager's clients,
    // then the password state. Started by the window that shows them and
    // stopped when the owner closes; a tick's failure ends that tick only.
    void startStatusTick();
    void stopStatusTick();
    bool ticking() const { return ticking_; }
    // One tick now, as the timer runs it.
    QFuture<void> statusTick();
    // Shows the core's own ID (grouped) when it is another than shown.
    QFuture<void> fetchID();
    // Reads the password, the verification method, its length, the approve
    // mode and the numeric switch, and notifies when any changed.
    QFuture<void> updatePasswordModel();
    // Each stores its option; the model follows at its next reading.
    QFuture<void> setApproveMode(const QString& mode);
    QFuture<void> setVerificationMethod(const QString& method);
    QFuture<void> setTemporaryPasswordLength(const QString& length);
    QFuture<void> switchAllowNumericOneTimePassword();

private:
    bool inConnectionManager() const;
    void scheduleTick();
    // `timer`: the generation of the timer that runs the tick, if one does.
    QFuture<void> checkClients(std::optional<unsigned> timer);
    QFuture<void> setOption(const TextOptionKey& key, const QString& value);
    // `page`: the connection's card from an earlier listing, else a new one is made.
    void addTab(const Client& client, QObject* page = nullptr);
    void removeAt(int index);
    void showWindow();
    void hideWindow();

    QPointer<FFI> owner_;
    bool serviceStarted_ = false;
    bool hideCm_ = false;
    QList<Client> clients_;
    DesktopTabController* clientTabs_;
    CmWindowOps* windowOps_ = nullptr;
    CardFactory cardFactory_;
    Scheduler* scheduler_;
    ObservableText serviceError_;
    bool showElevation_ = false;
    int emptyTickCount_ = 0;
    bool windowClosed_ = false;
    bool minimizePending_ = false;
    // Each minimise wait carries the generation it started in; a newer
    // wait or pointer activity moves the generation on.
    unsigned minimizeGeneration_ = 0;
    bool ticking_ = false;
    unsigned tickGeneration_ = 0;

    IDTextEditingController serverId_;
    TextEditingController password_;
    bool idKnown_ = false;
    int serviceStatus_ = 0;
    QString verificationMethod_;
    QString passwordLength_;
    bool numericOneTimePassword_ = false;
    QString approveMode_;
};

} // namespace app
