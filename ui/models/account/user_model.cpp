#include "models/account/user_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/base/async_util.h"
#include "models/account/group_model.h"
#include "models/account/http_service.h"
#include "models/session/session_dialogs.h"
#include "models/platform/platform_ffi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace app {
namespace {

using model_async::errorText;
using model_async::whenFinished;

void print(const QString& line)
{
    qCWarning(lcAccount).noquote() << line;
}

template <class T>
void failPromise(const std::shared_ptr<QPromise<T>>& promise, std::exception_ptr error)
{
    promise->setException(error);
    promise->finish();
}

// A JSON value as text: a text as it is, anything else as JSON.
QString textForm(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString();
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

UserModel::UserModel(engine::Engine* engine, QObject* parent) : QObject(parent), engine_(engine)
{
    // A different user (or none) makes the last user's error meaningless.
    connect(&userName_, &ObservableText::changed, this, [this] {
        networkError_.setValue(QString());
        refreshError_.setValue(QString());
    });
}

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
    if (const auto info = getLocalUserInfo(*engine_)) {
        userName_.setValue(info->value(QStringLiteral("name")).toString());
    }
}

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
    if (!engine_) {
        return model_async::ready();
    }
    QList<QFuture<void>> both{engine_->registry().get<AbModel>().pullAb(ForcePullAb::listAndCurrent),
                              engine_->registry().get<GroupModel>().pull()};
    return QtFuture::whenAll(both.begin(), both.end()).then([](const QList<QFuture<void>>&) {});
}

QFuture<void> UserModel::finishRefresh()
{
    requestRunning_ = false;
    return updateOtherModels();
}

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
    try {
        core = &engine_->registry().get<PlatformFFI>().ffiBind();
    } catch (...) {
        refreshFailed(errorText(std::current_exception()));
        return model_async::ready();
    }
    if (core->isDisableAccount()) {
        return model_async::ready();
    }
    networkError_.setValue(QString());
    refreshError_.setValue(QString());
    const QString token = core->mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) {
        return updateOtherModels();
    }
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
        whenFinished(self->finishRefresh(), [promise](QFuture<void>, std::exception_ptr) { promise->finish(); });
    };
    auto logged = [self, promise](std::exception_ptr error) {
        if (self) {
            self->refreshFailed(errorText(error));
        }
        promise->finish();
    };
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
                         if (!serverError.isUndefined() && !serverError.isNull()) {
                             self->refreshFailed(serverError.isString()
                                                     ? serverError.toString()
                                                     : QString::fromUtf8(QJsonDocument(QJsonArray{serverError})
                                                                             .toJson(QJsonDocument::Compact)));
                             finish();
                             return;
                         }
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
        if (e1 || !self || !self->engine_) {
            return e1 ? logged(e1) : promise->finish();
        }
        auto& c = self->engine_->registry().get<PlatformFFI>().ffiBind();
        whenFinished(c.mainGetMyId(), [self, send, logged, promise, server](QFuture<QString> id, std::exception_ptr e2) {
            if (e2 || !self || !self->engine_) {
                return e2 ? logged(e2) : promise->finish();
            }
            auto& c2 = self->engine_->registry().get<PlatformFFI>().ffiBind();
            whenFinished(c2.mainGetUuid(), [self, send, logged, promise, server, id](QFuture<QString> uuid,
                                                                                      std::exception_ptr e3) {
                if (e3 || !self) {
                    return e3 ? logged(e3) : promise->finish();
                }
                if (self->requestRunning_) {
                    // Another check is under way; it pulls when it ends.
                    promise->finish();
                    return;
                }
                self->requestRunning_ = true;
                send(server.result(), id.result(), uuid.result());
            });
        });
    });
    return promise->future();
}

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
    auto clearName = [self, promise] {
        if (self) {
            self->userName_.setValue(QString());
        }
        promise->finish();
    };
    auto resetOthers = [self, resetOtherModels, failed, clearName] {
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

QFuture<LoginResponse> UserModel::login(const LoginRequest& request)
{
    auto promise = std::make_shared<QPromise<LoginResponse>>();
    promise->start();
    if (!engine_) {
        failPromise(promise, std::make_exception_ptr(std::runtime_error("no window")));
        return promise->future();
    }
    QPointer<UserModel> self(this);
    QFuture<QString> apiServer;
    QString body;
    try {
        bridge::PelloraImpl& core = engine_->registry().get<PlatformFFI>().ffiBind();
        body = QString::fromUtf8(request.toJson(core.mainGetLoginDeviceInfo()));
        apiServer = core.mainGetApiServer();
    } catch (...) {
        failPromise(promise, std::current_exception());
        return promise->future();
    }
    whenFinished(apiServer, [self, body, promise](QFuture<QString> server, std::exception_ptr error) {
        if (error || !self || !self->engine_) {
            failPromise(promise, error ? error : std::make_exception_ptr(std::runtime_error("no window")));
            return;
        }
        whenFinished(
            HttpService::sendRequest(*self->engine_, server.result() + QStringLiteral("/api/login"), HttpMethod::post,
                                     std::nullopt, body),
            [self, promise](QFuture<HttpReply> f, std::exception_ptr sendError) {
                if (sendError) {
                    failPromise(promise, sendError);
                    return;
                }
                const HttpReply reply = f.result();
                QJsonParseError parseError{};
                const QJsonDocument doc = QJsonDocument::fromJson(decodeHttpResponse(reply).toUtf8(), &parseError);
                if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
                    const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                                    : QStringLiteral("not a JSON object");
                    print(QStringLiteral("login: jsonDecode resp body failed: ") + why);
                    if (reply.statusCode != 200 && self && self->engine_) {
                        if (auto dialogs = self->engine_->registry().find<SessionDialogs>()) {
                            dialogs->showToast(QStringLiteral("error"),
                                               QStringLiteral("HTTP %1").arg(reply.statusCode), 2000);
                        }
                    }
                    failPromise(promise, std::make_exception_ptr(std::runtime_error(why.toStdString())));
                    return;
                }
                const QJsonObject object = doc.object();
                const QJsonValue serverError = object.value(QStringLiteral("error"));
                if (reply.statusCode != 200) {
                    const QString text = serverError.isUndefined() || serverError.isNull() ? QString() : textForm(serverError);
                    failPromise(promise, std::make_exception_ptr(RequestException(reply.statusCode, text)));
                    return;
                }
                if (!serverError.isUndefined() && !serverError.isNull()) {
                    failPromise(promise, std::make_exception_ptr(RequestException(0, textForm(serverError))));
                    return;
                }
                if (!self) {
                    failPromise(promise, std::make_exception_ptr(std::runtime_error("no window")));
                    return;
                }
                try {
                    promise->addResult(self->getLoginResponseFromAuthBody(object));
                    promise->finish();
                } catch (...) {
                    failPromise(promise, std::current_exception());
                }
            });
    });
    return promise->future();
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const QJsonObject& body)
{
    LoginResponse response;
    try {
        response = LoginResponse::fromJson(body);
    } catch (const std::exception& e) {
        print(QStringLiteral("login: jsonDecode LoginResponse failed: ") + QString::fromUtf8(e.what()));
        throw;
    }
    if (response.type == QLatin1String("access_token") && response.accessToken && response.user) {
        parseAndUpdateUser(*response.user);
    }
    return response;
}

QFuture<QJsonArray> UserModel::queryOidcLoginOptions(engine::Engine& engine)
{
    auto promise = std::make_shared<QPromise<QJsonArray>>();
    promise->start();
    auto answer = [promise](const QJsonArray& providers) {
        promise->addResult(providers);
        promise->finish();
    };
    auto failed = [answer](const QString& why) {
        print(QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ") + why);
        answer({});
    };
    QPointer<engine::Engine> eng(&engine);
    QFuture<QString> apiServer;
    try {
        apiServer = engine.registry().get<PlatformFFI>().ffiBind().mainGetApiServer();
    } catch (...) {
        failed(errorText(std::current_exception()));
        return promise->future();
    }
    whenFinished(apiServer, [eng, answer, failed](QFuture<QString> server, std::exception_ptr error) {
        if (error || !eng) {
            return error ? failed(errorText(error)) : answer({});
        }
        const QString base = server.result();
        if (base.trimmed().isEmpty()) {
            return answer({});
        }
        whenFinished(HttpService::sendRequest(*eng, base + QStringLiteral("/api/login-options"), HttpMethod::get),
                     [answer, failed](QFuture<HttpReply> f, std::exception_ptr sendError) {
                         if (sendError) {
                             return failed(errorText(sendError));
                         }
                         QJsonParseError parseError{};
                         const QJsonDocument doc =
                             QJsonDocument::fromJson(decodeHttpResponse(f.result()).toUtf8(), &parseError);
                         if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
                             return failed(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                                       : QStringLiteral("not a list"));
                         }
                         const QJsonArray options = doc.array();
                         for (const QJsonValue& option : options) {
                             if (!option.isString()) {
                                 return failed(QStringLiteral("an option is not a text"));
                             }
                         }
                         QJsonArray providers;
                         for (const QJsonValue& option : options) {
                             const QString text = option.toString();
                             if (text.startsWith(QLatin1String("common-oidc/"))) {
                                 const QJsonDocument common = QJsonDocument::fromJson(text.mid(12).toUtf8(), &parseError);
                                 if (parseError.error != QJsonParseError::NoError || !common.isArray()) {
                                     return failed(parseError.error != QJsonParseError::NoError
                                                       ? parseError.errorString()
                                                       : QStringLiteral("not a list"));
                                 }
                                 return answer(common.array());
                             }
                             if (text.startsWith(QLatin1String("oidc/"))) {
                                 providers.append(QJsonObject{{QStringLiteral("name"), text.mid(5)}});
                             }
                         }
                         answer(providers);
                     });
    });
    return promise->future();
}

} // namespace app
