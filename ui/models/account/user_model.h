#pragma once

#include "engine/engine.h"
#include "models/account/account_payloads.h"
#include "models/base/observable.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace app {

struct HttpReply;

// The window's signed-in user. One per window engine: every session object
// of the window shares it.
class UserModel : public QObject {
    Q_OBJECT
public:
    // The window's own, made by its registry.
    explicit UserModel(engine::Engine& engine) : UserModel(&engine) {}
    // Without an engine: a model that belongs to no window asks no core.
    explicit UserModel(engine::Engine* engine, QObject* parent = nullptr);

    ObservableText& userName() { return userName_; }
    ObservableBool& isAdmin() { return isAdmin_; }
    // The network error that stopped the last current-user check; empty when none.
    ObservableText& networkError() { return networkError_; }
    // Whatever stopped the last check (the network, the core, the server's
    // answer); empty when it went through.
    ObservableText& refreshError() { return refreshError_; }
    bool isLogin() const { return !userName_.value().isEmpty(); }

    // Asks the account server who the stored token belongs to; see the
    // source for the steps. Never fails: problems are printed and kept in
    // refreshError (and networkError when the request failed).
    QFuture<void> refreshCurrentUser();
    // Forgets the user: token and stored user cleared, and with
    // `resetOtherModels` the address-book and group caches too.
    QFuture<void> reset(bool resetOtherModels);
    // Pulls of the address books and device groups after a check.
    QFuture<void> updateOtherModels();

    // Signs in with the request; fails with RequestException for the
    // server's error reply, with the decoding error for a body that is no
    // JSON object.
    QFuture<LoginResponse> login(const LoginRequest& request);
    // Reads a sign-in reply and, when it signed a user in, takes the user
    // over; throws for a reply that does not read. The token is the caller's
    // to store.
    LoginResponse getLoginResponseFromAuthBody(const QJsonObject& body);
    // The outside identity providers the account server offers, as objects
    // with "name" and maybe "icon"; empty when anything goes wrong.
    static QFuture<QJsonArray> queryOidcLoginOptions(engine::Engine& engine);

    // The stored "user_info" as an object, or none.
    static std::optional<QJsonObject> getLocalUserInfo(engine::Engine& engine);

private:
    void updateLocalUserInfo();
    void parseAndUpdateUser(const UserPayload& user);
    QFuture<void> finishRefresh();
    // Reads the account server's answer about the signed-in user.
    void takeCurrentUserReply(const HttpReply& reply);
    void refreshFailed(const QString& error);

    QPointer<engine::Engine> engine_;
    ObservableText userName_;
    ObservableBool isAdmin_;
    ObservableText networkError_;
    ObservableText refreshError_;
    // One current-user request per window at a time.
    bool requestRunning_ = false;
};

} // namespace app
