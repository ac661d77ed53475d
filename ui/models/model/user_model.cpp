/*
 * Keeps the signed-in user in step with the server and with the copy in the core's local options.
 * refreshCurrentUser shows the stored name first, then asks the core for server address, device ID
 * and UUID, posts them with the access token and either takes over the user from the reply,
 * records an error or calls reset. requestRunning_ lets one check at a time reach the server; it
 * is set just before sending and cleared through finishRefresh. reset clears the token, the stored
 * user, optionally the address book and groups, and last the name. Callbacks test a QPointer
 * before touching the model.
 */
#include "models/model/user_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/ab_model.h"
#include "models/model/async_util.h"
#include "models/model/group_model.h"
#include "models/model/http_service.h"
#include "models/platform_model/platform_ffi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace app {
namespace {

using model_async::errorText;
using model_async::whenFinished;

// Absent and null both read as an empty text; a value of another type throws, which
// refreshCurrentUser turns into a refresh error.
QString optionalText(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull()) {
        return {};
    }
    if (!v.isString()) {
        throw std::runtime_error(QStringLiteral("type error: \"%1\" is not a text").arg(key).toStdString());
    }
    return v.toString();
}

void print(const QString& line)
{
    qCWarning(lcAccount).noquote() << line;
}

} // namespace

UserPayload UserPayload::fromJson(const QJsonObject& json)
{
    UserPayload user;
    user.name = optionalText(json, QStringLiteral("name"));
    user.email = optionalText(json, QStringLiteral("email"));
    user.note = optionalText(json, QStringLiteral("note"));
    const QJsonValue verifier = json.value(QStringLiteral("verifier"));
    // Absent or null leaves the member at its default instead of assigning an empty text.
    if (!verifier.isUndefined() && !verifier.isNull()) {
        user.verifier = optionalText(json, QStringLiteral("verifier"));
    }
    // Only the numbers 0 and -1 are special. Anything else is normal: a missing status, 7, or the
    // text "0", which is no number.
    const QJsonValue status = json.value(QStringLiteral("status"));
    if (status.isDouble() && status.toDouble() == 0) {
        user.status = UserStatus::kDisabled;
    } else if (status.isDouble() && status.toDouble() == -1) {
        user.status = UserStatus::kUnverified;
    } else {
        user.status = UserStatus::kNormal;
    }
    // Only the JSON value true grants admin; 1, "true" and a missing key all give false.
    user.isAdmin = json.value(QStringLiteral("is_admin")) == QJsonValue(true);
    return user;
}

// Writes just name and status, so email, note, verifier and the admin flag are not in the stored
// copy. An unverified user goes out as -1 and reads back as unverified; a status of 7 was read as
// normal and goes out as 1.
QJsonObject UserPayload::toJson() const
{
    int code = 1;
    if (status == UserStatus::kDisabled) {
        code = 0;
    } else if (status == UserStatus::kUnverified) {
        code = -1;
    }
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("status"), code}};
}

UserModel::UserModel(engine::Engine* engine, QObject* parent) : QObject(parent), engine_(engine)
{
    // A different user (or none) makes the last user's error meaningless.
    connect(&userName_, &ObservableText::changed, this, [this] {
        networkError_.setValue(QString());
        refreshError_.setValue(QString());
    });
}

// None stands for nothing stored, broken JSON and JSON that is no object alike; the last two are
// also logged.
std::optional<QJsonObject> UserModel::getLocalUserInfo(engine::Engine& engine)
{
    const QString stored =
        engine.registry().get<PlatformFFI>().ffiBind().mainGetLocalOption(QStringLiteral("user_info"));
    if (stored.isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        print(QStringLiteral("Failed to get local user info \"%1\": %2")
                  .arg(stored, error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("not a JSON object")));
        return std::nullopt;
    }
    return doc.object();
}

void UserModel::updateLocalUserInfo()
{
    if (!engine_) {
        return;
    }
    // Unreadable or absent info keeps the current name, but an object without a "name" text sets
    // it to empty. The admin flag is not touched, since the stored copy does not hold it.
    if (const auto info = getLocalUserInfo(*engine_)) {
        userName_.setValue(info->value(QStringLiteral("name")).toString());
    }
}

// The stored copy written here is what updateLocalUserInfo reads at the next refresh, before the
// server has answered.
void UserModel::parseAndUpdateUser(const UserPayload& user)
{
    userName_.setValue(user.name);
    isAdmin_.setValue(user.isAdmin);
    if (engine_) {
        const QString info = QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
        engine_->registry().get<PlatformFFI>().ffiBind().mainSetLocalOption(QStringLiteral("user_info"), info);
    }
}

QFuture<void> UserModel::updateOtherModels()
{
    // The address-book and group pulls arrive with the account pages; until
    // then there is nothing to pull.
    return model_async::ready();
}

QFuture<void> UserModel::finishRefresh()
{
    // Cleared before the pulls begin, so a new check may start while they are still running.
    requestRunning_ = false;
    return updateOtherModels();
}

// Covers every kind of failed refresh; networkError_ is set apart from it, only when the HTTP
// request itself fails.
void UserModel::refreshFailed(const QString& error)
{
    print(QStringLiteral("Failed to refreshCurrentUser: ") + error);
    refreshError_.setValue(error);
}

QFuture<void> UserModel::refreshCurrentUser()
{
    if (!engine_) {
        return model_async::ready();
    }
    bridge::PelloraImpl* core = nullptr;
    // The registry lookup may throw. The failure goes into refreshError_ and the returned future
    // still completes normally, so callers need no handler for it.
    try {
        core = &engine_->registry().get<PlatformFFI>().ffiBind();
    } catch (...) {
        refreshFailed(errorText(std::current_exception()));
        return model_async::ready();
    }
    // Returns before the old errors are cleared and before the token is read.
    if (core->isDisableAccount()) {
        return model_async::ready();
    }
    networkError_.setValue(QString());
    refreshError_.setValue(QString());
    // Read once and copied into the send step; the lookups in between do not read it again.
    const QString token = core->mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) {
        return updateOtherModels();
    }
    // Puts the stored name in place at once, so it is there while the server is being asked and
    // stays if the request fails.
    updateLocalUserInfo();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<UserModel> self(this);
    // Completes the caller's future once the pulls after the check are done.
    auto finish = [self, promise] {
        if (!self) {
            promise->finish();
            return;
        }
        // The error of the pulls is ignored here: the caller's future finishes without an
        // exception either way.
        whenFinished(self->finishRefresh(), [promise](QFuture<void>, std::exception_ptr) { promise->finish(); });
    };
    // For failures of the three lookups, before this call has set requestRunning_. It must not go
    // through finish, which would clear a flag that belongs to another check.
    auto logged = [self, promise](std::exception_ptr error) {
        if (self) {
            self->refreshFailed(errorText(error));
        }
        promise->finish();
    };
    // Runs with requestRunning_ already set, so each way out has to call finish; a return without
    // it would leave the flag set and block later checks, as well as the caller's future.
    auto send = [self, token, finish](const QString& apiServer, const QString& id, const QString& uuid) {
        if (!self || !self->engine_) {
            finish();
            return;
        }
        const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                  {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
        const QString body = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}})
                .toJson(QJsonDocument::Compact));
        whenFinished(HttpService::sendRequest(*self->engine_, apiServer + QStringLiteral("/api/currentUser"),
                                              HttpMethod::post, headers, body),
                     [self, finish](QFuture<HttpReply> f, std::exception_ptr error) {
                         if (!self) {
                             finish();
                             return;
                         }
                         if (error) {
                             const QString text = errorText(error);
                             self->networkError_.setValue(text);
                             self->refreshFailed(text);
                             finish();
                             return;
                         }
                         self->requestRunning_ = false;
                         const HttpReply reply = f.result();
                         // 401 resets the address book and groups too, 400 only the token, stored
                         // user and name. Other codes are not looked at: a 500 is judged by its
                         // body below. The future of reset is not awaited, so the refresh may
                         // complete first.
                         if (reply.statusCode == 401 || reply.statusCode == 400) {
                             self->reset(reply.statusCode == 401);
                             finish();
                             return;
                         }
                         QJsonParseError parseError{};
                         const QJsonDocument doc =
                             QJsonDocument::fromJson(decodeHttpResponse(reply).toUtf8(), &parseError);
                         if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
                             self->refreshFailed(parseError.error != QJsonParseError::NoError
                                                     ? parseError.errorString()
                                                     : QStringLiteral("not a JSON object"));
                             finish();
                             return;
                         }
                         const QJsonObject object = doc.object();
                         const QJsonValue serverError = object.value(QStringLiteral("error"));
                         // A null error counts as none. A text is shown as it is; other values are
                         // wrapped in an array because a JSON document needs one as its root, and
                         // the brackets stay: 5 is reported as [5].
                         if (!serverError.isUndefined() && !serverError.isNull()) {
                             self->refreshFailed(serverError.isString()
                                                     ? serverError.toString()
                                                     : QString::fromUtf8(QJsonDocument(QJsonArray{serverError})
                                                                             .toJson(QJsonDocument::Compact)));
                             finish();
                             return;
                         }
                         // fromJson decodes the whole payload before parseAndUpdateUser runs, so a
                         // field of the wrong type leaves the current user as it was.
                         try {
                             self->parseAndUpdateUser(UserPayload::fromJson(object));
                         } catch (...) {
                             self->refreshFailed(errorText(std::current_exception()));
                         }
                         finish();
                     });
    };
    // Server address, device ID and UUID are asked in this order.
    whenFinished(core->mainGetApiServer(), [self, send, logged, promise](QFuture<QString> server,
                                                                        std::exception_ptr e1) {
        // The error is tested first, so it is passed to logged even when the model is gone; logged
        // then just completes the promise.
        if (e1 || !self || !self->engine_) {
            return e1 ? logged(e1) : promise->finish();
        }
        // Fetched anew after the check, because the engine may have gone during the wait; the core
        // pointer from the start of the call must not be used in these callbacks.
        auto& c = self->engine_->registry().get<PlatformFFI>().ffiBind();
        whenFinished(c.mainGetMyId(), [self, send, logged, promise, server](QFuture<QString> id, std::exception_ptr e2) {
            if (e2 || !self || !self->engine_) {
                return e2 ? logged(e2) : promise->finish();
            }
            auto& c2 = self->engine_->registry().get<PlatformFFI>().ffiBind();
            whenFinished(c2.mainGetUuid(), [self, send, logged, promise, server, id](QFuture<QString> uuid,
                                                                                      std::exception_ptr e3) {
                // The engine is not tested here since send does so itself, and ends through
                // finish.
                if (e3 || !self) {
                    return e3 ? logged(e3) : promise->finish();
                }
                // Tested only after the lookups, so two overlapping calls may both ask the core,
                // but the later one to arrive here sends nothing. Test and set stand together with
                // no wait between them.
                if (self->requestRunning_) {
                    // Another check is under way; it pulls when it ends.
                    promise->finish();
                    return;
                }
                self->requestRunning_ = true;
                // All three futures have finished without error by now, so result() does not
                // block.
                send(server.result(), id.result(), uuid.result());
            });
        });
    });
    return promise->future();
}

// Runs strictly in sequence, each step started by the success of the one before: token, stored
// user, address book, groups, name. The first failure ends the chain and fails the future, leaving
// the name as it was. Without an engine it changes nothing and succeeds.
QFuture<void> UserModel::reset(bool resetOtherModels)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (!engine_) {
        promise->finish();
        return promise->future();
    }
    QPointer<UserModel> self(this);
    auto failed = [promise](std::exception_ptr error) {
        print(QStringLiteral("reset user model: ") + errorText(error));
        promise->setException(error);
        promise->finish();
    };
    // The last step of a successful reset. A change of name also empties both error texts, through
    // the connection made in the constructor.
    auto clearName = [self, promise] {
        if (self) {
            self->userName_.setValue(QString());
        }
        promise->finish();
    };
    auto resetOthers = [self, resetOtherModels, failed, clearName] {
        // With resetOtherModels false, or the engine gone meanwhile, the other models are skipped
        // and the name is still cleared.
        if (!resetOtherModels || !self || !self->engine_) {
            clearName();
            return;
        }
        AbModel& books = self->engine_->registry().get<AbModel>();
        whenFinished(books.reset(), [self, failed, clearName](QFuture<void>, std::exception_ptr e) {
            if (e) {
                return failed(e);
            }
            if (!self || !self->engine_) {
                return clearName();
            }
            GroupModel& groups = self->engine_->registry().get<GroupModel>();
            whenFinished(groups.reset(), [failed, clearName](QFuture<void>, std::exception_ptr e2) {
                return e2 ? failed(e2) : clearName();
            });
        });
    };
    QFuture<void> tokenCleared;
    // Guards the first core call, which may throw at once instead of returning a failed future;
    // either way the caller gets the error through the future.
    try {
        tokenCleared =
            engine_->registry().get<PlatformFFI>().ffiBind().mainSetLocalOption(QStringLiteral("access_token"), QString());
    } catch (...) {
        failed(std::current_exception());
        return promise->future();
    }
    whenFinished(tokenCleared,
                 [self, failed, resetOthers, promise](QFuture<void>, std::exception_ptr e) {
                     if (e) {
                         return failed(e);
                     }
                     // With the model or engine gone there is nothing left to reset, and the
                     // future completes as a success.
                     if (!self || !self->engine_) {
                         return promise->finish();
                     }
                     bridge::PelloraImpl& core = self->engine_->registry().get<PlatformFFI>().ffiBind();
                     whenFinished(core.mainSetLocalOption(QStringLiteral("user_info"), QString()),
                                  [failed, resetOthers](QFuture<void>, std::exception_ptr e2) {
                                      return e2 ? failed(e2) : resetOthers();
                                  });
                 });
    return promise->future();
}

} // namespace app
