#pragma once

#include "engine/engine.h"
#include "models/model/observable.h"

#include <QFuture>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace app {

enum class UserStatus { kDisabled, kNormal, kUnverified };

// A user of the account server.
struct UserPayload {
    QString name;
    QString email;
    QString note;
    std::optional<QString> verifier;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;

    // Absent keys and null take the defaults; a value of the wrong type
    // throws std::runtime_error.
    static UserPayload fromJson(const QJsonObject& json);
    // The short form kept as "user_info": name and status only.
    QJsonObject toJson() const;
};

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

    // The stored "user_info" as an object, or none.
    static std::optional<QJsonObject> getLocalUserInfo(engine::Engine& engine);

private:
    void updateLocalUserInfo();
    void parseAndUpdateUser(const UserPayload& user);
    QFuture<void> finishRefresh();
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
