/*
 * Keeps the signed-in user's name and admin flag in step with the account server and the stored
 * options. A refresh posts the stored token with the device's ID and UUID, applies the reply and
 * then has the address book and group models pull their lists. A login posts the request and
 * records the user once the reply carries both a token and a user; a reset empties what is stored.
 * Much of this waits on the core or the network, so the engine pointer is tested again after waits
 * during which the window may have gone.
 */
#include "models/account/user_model.h"

#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "models/account/http_service.h"
#include "models/session/session_dialogs.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <optional>
#include <stdexcept>

namespace app {
namespace {

void print(const QString& line)
{
    qCWarning(lcAccount).noquote() << line;
}

// A JSON value as text: a text as it is, anything else as JSON.
QString textForm(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString();
    }
    // QJsonDocument holds an array or an object at its top, so a bare value is wrapped in a
    // one-element list and the brackets are cut off again: 42 becomes "[42]", then "42".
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

// Answers nothing both when no record is stored and when the record can't be read; only the second
// case is printed.
std::optional<QJsonObject> UserModel::getLocalUserInfo(engine::Engine& engine)
{
    const QString stored = engine.registry().get<AppOptions>().get(kUserInfo);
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

// Puts the stored name in place while the server has not answered yet. Without a readable record
// the current name stays; a record without a text "name" makes it empty.
void UserModel::updateLocalUserInfo()
{
    if (!engine_) {
        return;
    }
    if (const auto info = getLocalUserInfo(*engine_)) {
        userName_.setValue(info->value(QStringLiteral("name")).toString());
    }
}

// Updates the observables first and then stores the same user under kUserInfo, the record that
// updateLocalUserInfo reads on a later refresh. It does not wait for the store to end.
void UserModel::parseAndUpdateUser(const UserPayload& user)
{
    userName_.setValue(user.name);
    isAdmin_.setValue(user.isAdmin);
    if (engine_) {
        const QString info = QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
        engine_->registry().get<AppOptions>().store(kUserInfo, info);
    }
}

QFuture<void> UserModel::updateOtherModels()
{
    if (!engine_) {
        co_return;
    }
    // Both start before either is waited for; neither's failure is the user's.
    QFuture<void> books = engine_->registry().get<AbModel>().pullAb(ForcePullAb::listAndCurrent);
    QFuture<void> groups = engine_->registry().get<GroupModel>().pull();
    try {
        co_await books;
    } catch (const std::exception&) {
    }
    // A separate try, so a failed address book pull does not skip the wait for the groups.
    try {
        co_await groups;
    } catch (const std::exception&) {
    }
}

QFuture<void> UserModel::finishRefresh()
{
    // After a failed send the flag is still set here, and leaving it set would turn away every
    // later refresh. It drops before the pulls, so a new check may start while the lists are still
    // loading.
    requestRunning_ = false;
    return updateOtherModels();
}

void UserModel::refreshFailed(const QString& error)
{
    print(QStringLiteral("Failed to refreshCurrentUser: ") + error);
    refreshError_.setValue(error);
}

// Checks the stored token with the server, then pulls the lists whatever the check gave. Failures
// end up in refreshError_ instead of being thrown to the caller.
QFuture<void> UserModel::refreshCurrentUser()
{
    if (!engine_) {
        co_return;
    }
    bridge::PelloraImpl* core = nullptr;
    // Getting the core may throw; caught here, the failure is shown like that of a later step.
    try {
        core = &coreOf(*engine_);
    } catch (...) {
        refreshFailed(coro::errorText(std::current_exception()));
        co_return;
    }
    if (core->isDisableAccount()) {
        co_return;
    }
    networkError_.setValue(QString());
    refreshError_.setValue(QString());
    const QString token = engine_->registry().get<AppOptions>().get(kAccessToken);
    // With no token there is nobody to check, but the other models still get their pull.
    if (token.isEmpty()) {
        co_await updateOtherModels();
        co_return;
    }
    updateLocalUserInfo();

    // Server address, device ID and UUID are asked in this order.
    QString apiServer;
    QString id;
    QString uuid;
    try {
        apiServer = co_await core->mainGetApiServer();
        // The window may close during each wait, so the pointer is tested before it is used for
        // the next question.
        if (!engine_) {
            co_return;
        }
        id = co_await coreOf(*engine_).mainGetMyId();
        if (!engine_) {
            co_return;
        }
        uuid = co_await coreOf(*engine_).mainGetUuid();
    } catch (...) {
        refreshFailed(coro::errorText(std::current_exception()));
        co_return;
    }
    // Several calls can get this far, because the flag is tested after the three waits. No wait
    // lies between this test and setting the flag, so of two calls on one thread only one goes on
    // to send.
    if (requestRunning_) {
        // Another check is under way; it pulls when it ends.
        co_return;
    }
    requestRunning_ = true;
    if (engine_) {
        const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                  {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
        const QJsonObject ids{{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}};
        const QString body = QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
        // Stays empty when the send throws, which tells "no reply" apart from a reply with an
        // error status.
        std::optional<HttpReply> reply;
        QString sendError;
        try {
            reply = co_await HttpService::sendRequest(*engine_, apiServer + QStringLiteral("/api/currentUser"),
                                                      HttpMethod::post, headers, body);
        } catch (...) {
            sendError = coro::errorText(std::current_exception());
        }
        if (reply) {
            requestRunning_ = false;
            takeCurrentUserReply(*reply);
        } else {
            // networkError_ is set for a request that got no reply; refreshError_ also takes
            // refused or unreadable replies.
            networkError_.setValue(sendError);
            refreshFailed(sendError);
        }
    }
    // The pulls after the check; their own failures are theirs to show.
    try {
        co_await finishRefresh();
    } catch (const std::exception&) {
    }
}

// Applies the reply of the token check. Apart from 400 and 401 the status is not looked at: the
// body decides, so a 500 with a JSON "error" shows that error.
void UserModel::takeCurrentUserReply(const HttpReply& reply)
{
    if (reply.statusCode == 401 || reply.statusCode == 400) {
        // Both statuses sign the user out, but only 401 also resets the address book and the
        // groups.
        reset(reply.statusCode == 401);
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(decodeHttpResponse(reply).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        refreshFailed(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                   : QStringLiteral("not a JSON object"));
        return;
    }
    const QJsonObject object = doc.object();
    const QJsonValue serverError = object.value(QStringLiteral("error"));
    // An "error" of null counts as no error, the same as a missing one.
    if (!serverError.isUndefined() && !serverError.isNull()) {
        refreshFailed(serverError.isString()
                          ? serverError.toString()
                          : QString::fromUtf8(QJsonDocument(QJsonArray{serverError}).toJson(QJsonDocument::Compact)));
        return;
    }
    // A user object that can't be read becomes a shown error, and the current name and admin flag
    // stay as they were.
    try {
        parseAndUpdateUser(UserPayload::fromJson(object));
    } catch (...) {
        refreshFailed(coro::errorText(std::current_exception()));
    }
}

// Signs out locally. The token goes first, so if a later step fails the next refresh already finds
// no token and sends nothing. A failure is printed and passed on to whoever waits for the future.
QFuture<void> UserModel::reset(bool resetOtherModels)
{
    if (!engine_) {
        co_return;
    }
    try {
        co_await engine_->registry().get<AppOptions>().store(kAccessToken, QString());
        if (!engine_) {
            co_return;
        }
        co_await engine_->registry().get<AppOptions>().store(kUserInfo, QString());
        if (resetOtherModels && engine_) {
            co_await engine_->registry().get<AbModel>().reset();
            if (engine_) {
                co_await engine_->registry().get<GroupModel>().reset();
            }
        }
    } catch (...) {
        print(QStringLiteral("reset user model: ") + coro::errorText(std::current_exception()));
        throw;
    }
    // Reached only when every step before it succeeded. A change of the name also clears both
    // error texts, through the connection made in the constructor.
    userName_.setValue(QString());
}

namespace {

// The waiting part of a login. Its parameters are taken by value so that they live on in the
// coroutine across its waits, and the guarded window pointer shows whether the window closed
// meanwhile.
QFuture<LoginResponse> loginWith(UserModel* owner, QPointer<engine::Engine> window, QFuture<QString> apiServer,
                                 QString body)
{
    const QString server = co_await apiServer;
    if (!window) {
        throw std::runtime_error("no window");
    }
    const HttpReply reply = co_await HttpService::sendRequest(*window, server + QStringLiteral("/api/login"),
                                                              HttpMethod::post, std::nullopt, body);
    // The body is parsed before the status is judged, because an error status may carry its reason
    // in the JSON.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(decodeHttpResponse(reply).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                        : QStringLiteral("not a JSON object");
        print(QStringLiteral("login: jsonDecode resp body failed: ") + why);
        // A body that isn't a JSON object gets a toast only with an error status: a 502 with an
        // HTML page shows "HTTP 502". The parse error is thrown in either case.
        if (reply.statusCode != 200 && window) {
            if (auto dialogs = window->registry().find<SessionDialogs>()) {
                dialogs->showToast(QStringLiteral("error"), QStringLiteral("HTTP %1").arg(reply.statusCode), 2000);
            }
        }
        throw std::runtime_error(why.toStdString());
    }
    const QJsonObject object = doc.object();
    const QJsonValue serverError = object.value(QStringLiteral("error"));
    // A 403 with {"error": "denied"} throws status 403 and "denied"; without an "error" the text
    // is empty and the status alone tells the caller.
    if (reply.statusCode != 200) {
        const QString text = serverError.isUndefined() || serverError.isNull() ? QString() : textForm(serverError);
        throw RequestException(reply.statusCode, text);
    }
    if (!serverError.isUndefined() && !serverError.isNull()) {
        throw RequestException(0, textForm(serverError));
    }
    co_return owner->getLoginResponseFromAuthBody(object);
}

} // namespace

// Not a coroutine itself: the request is turned into its body before this returns, so the caller's
// object need not outlive the call. Failures before the first wait are returned as a failed
// future, which leaves callers one place to handle errors.
QFuture<LoginResponse> UserModel::login(const LoginRequest& request)
{
    if (!engine_) {
        return QtFuture::makeExceptionalFuture<LoginResponse>(std::make_exception_ptr(std::runtime_error("no window")));
    }
    try {
        bridge::PelloraImpl& core = coreOf(*engine_);
        QString body = QString::fromUtf8(request.toJson(core.mainGetLoginDeviceInfo()));
        return loginWith(this, engine_, core.mainGetApiServer(), std::move(body));
    } catch (...) {
        return QtFuture::makeExceptionalFuture<LoginResponse>(std::current_exception());
    }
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
    // The user is recorded only for a complete sign-in. A reply of another type, or one lacking
    // token or user, is returned without touching the model. The token is not stored here; it
    // stays in the response.
    if (response.type == QLatin1String("access_token") && response.accessToken && response.user) {
        parseAndUpdateUser(*response.user);
    }
    return response;
}

QFuture<QJsonArray> UserModel::queryOidcLoginOptions(engine::Engine& engine)
{
    // Any failure answers no options.
    auto failed = [](const QString& why) {
        print(QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ") + why);
        return QJsonArray();
    };
    std::optional<HttpReply> reply;
    try {
        const QString base = co_await coreOf(engine).mainGetApiServer();
        // A blank server address means there is nobody to ask, so the list is empty and nothing is
        // printed.
        if (base.trimmed().isEmpty()) {
            co_return QJsonArray();
        }
        reply = co_await HttpService::sendRequest(engine, base + QStringLiteral("/api/login-options"), HttpMethod::get);
    } catch (...) {
        co_return failed(coro::errorText(std::current_exception()));
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(decodeHttpResponse(*reply).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        co_return failed(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                      : QStringLiteral("not a list"));
    }
    const QJsonArray options = doc.array();
    // All entries are checked before one is used, so a single non-text entry gives an empty list
    // instead of a partial one.
    for (const QJsonValue& option : options) {
        if (!option.isString()) {
            co_return failed(QStringLiteral("an option is not a text"));
        }
    }
    QJsonArray providers;
    for (const QJsonValue& option : options) {
        const QString text = option.toString();
        // The 12 characters of the prefix are cut and the rest is read as a JSON list:
        // common-oidc/[{"name":"x"}] answers [{"name":"x"}]. This list replaces providers gathered
        // from earlier entries, and later entries are not read.
        if (text.startsWith(QLatin1String("common-oidc/"))) {
            const QJsonDocument common = QJsonDocument::fromJson(text.mid(12).toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !common.isArray()) {
                co_return failed(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                              : QStringLiteral("not a list"));
            }
            co_return common.array();
        }
        // "oidc/github" becomes {"name": "github"}; entries with neither prefix are passed over.
        if (text.startsWith(QLatin1String("oidc/"))) {
            providers.append(QJsonObject{{QStringLiteral("name"), text.mid(5)}});
        }
    }
    co_return providers;
}

} // namespace app
