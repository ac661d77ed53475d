#include "models/account/http_service.h"

#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/direct_http_client.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QLibrary>
#include <QJsonObject>
#include <QStringDecoder>

#include <chrono>
#include <deque>
#include <memory>

namespace app {
namespace {

constexpr int kPollIntervalMs = 100;
// The core keeps a request's outcome however long it takes; the user
// interface stops asking after this long.
constexpr std::chrono::milliseconds kCoreTimeout{30000};

const QString kRequestFailed = QStringLiteral("The HTTP request failed");

// The window's HTTP clients and the requests it has the core send.
struct HttpServiceState {
    // A client set in place of the module's (tests).
    HttpService::DirectClient client;
    // The module's client, made on the first direct request.
    std::unique_ptr<DirectHttpClient> loaded;
    QString loadError;
    std::chrono::milliseconds coreTimeout = kCoreTimeout;
    // The core keeps one outcome per URL text: a request to a URL that
    // another is still using waits here until that one has ended. A URL has
    // an entry while a request to it runs.
    QHash<QString, std::deque<std::function<void()>>> coreWaiting;
};

HttpServiceState& state(engine::Engine& engine)
{
    return engine.registry().get<HttpServiceState>();
}

std::exception_ptr requestFailed()
{
    return std::make_exception_ptr(HttpError(kRequestFailed));
}

QFuture<HttpReply> failed(std::exception_ptr error)
{
    return QtFuture::makeExceptionalFuture<HttpReply>(std::move(error));
}

QFuture<HttpReply> sendDirect(HttpServiceState& s, const HttpRequest& request)
{
    if (s.client) {
        return s.client(request);
    }
    if (!s.loaded && s.loadError.isEmpty()) {
        QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kDirectHttpModule)));
        const auto create = reinterpret_cast<CreateDirectHttpClient>(module.resolve(kDirectHttpFactory));
        if (create) {
            // The module stays loaded for the life of the process (QLibrary never unloads on destruction).
            s.loaded.reset(create());
        } else {
            s.loadError = module.errorString();
            qCWarning(lcAccount).noquote() << QStringLiteral("HTTP client module unavailable: ") + s.loadError;
        }
    }
    if (!s.loaded) {
        return failed(std::make_exception_ptr(HttpError(QStringLiteral("No HTTP client: ") + s.loadError)));
    }
    return s.loaded->send(request);
}

// One request the core sends: polled until it ends, fails or times out.
QFuture<HttpReply> exchangeThroughCore(engine::Engine& engine, HttpRequest request, QString headerJson,
                                       QDeadlineTimer deadline)
{
    co_await coreOf(engine).mainHttpRequest(
        request.uri, httpMethodName(request.method), request.body, headerJson);
    for (;;) {
        if (deadline.hasExpired()) {
            std::rethrow_exception(requestFailed());
        }
        const std::optional<QString> answer =
            co_await coreOf(engine).mainGetHttpStatus(request.uri);
        if (!answer) {
            std::rethrow_exception(requestFailed());
        }
        if (*answer != QLatin1String(" ")) {
            co_return parseCoreReplyRecord(*answer);
        }
        co_await coro::delay(&engine, kPollIntervalMs);
    }
}

// Lets the next request to `url` go, or forgets the URL when none waits.
void letNextGo(HttpServiceState& s, const QString& url)
{
    const auto it = s.coreWaiting.find(url);
    if (it == s.coreWaiting.end()) {
        return;
    }
    if (it->empty()) {
        s.coreWaiting.erase(it);
        return;
    }
    auto next = std::move(it->front());
    it->pop_front();
    next();
}

QFuture<HttpReply> sendThroughCore(engine::Engine& engine, HttpRequest request)
{
    QJsonObject header;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        header.insert(it.key(), it.value());
    }
    const QString headerJson = QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact));
    // The time waited for the URL counts.
    const QDeadlineTimer deadline(state(engine).coreTimeout);
    auto& waiting = state(engine).coreWaiting;
    if (const auto it = waiting.find(request.uri); it != waiting.end()) {
        co_await coro::fromCallback<void>(&engine, [it](auto ourTurn, auto) { it->push_back(ourTurn); });
    } else {
        waiting.insert(request.uri, {});
    }
    std::optional<HttpReply> reply;
    std::exception_ptr error;
    try {
        reply = co_await exchangeThroughCore(engine, request, headerJson, deadline);
    } catch (...) {
        error = std::current_exception();
    }
    letNextGo(state(engine), request.uri);
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::move(*reply);
}

// Through the core when a proxy is set (the core knows it), else directly.
QFuture<HttpReply> sendRequestVia(engine::Engine& engine, HttpRequest request)
{
    const bool throughCore = co_await coreOf(engine).mainGetProxyStatus();
    if (throughCore) {
        co_return co_await sendThroughCore(engine, std::move(request));
    }
    co_return co_await sendDirect(state(engine), request);
}

} // namespace

QString httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::get:
        return QStringLiteral("get");
    case HttpMethod::post:
        return QStringLiteral("post");
    case HttpMethod::put:
        return QStringLiteral("put");
    case HttpMethod::delete_:
        return QStringLiteral("delete");
    }
    return {};
}

void HttpService::setDirectClient(engine::Engine& engine, DirectClient client)
{
    state(engine).client = std::move(client);
}

void HttpService::setCoreTimeout(engine::Engine& engine, std::chrono::milliseconds timeout)
{
    state(engine).coreTimeout = timeout;
}

QFuture<HttpReply> HttpService::sendRequest(engine::Engine& engine, const QString& uri, HttpMethod method,
                                            std::optional<HttpHeaders> headers, std::optional<QString> body)
{
    HttpRequest request;
    request.uri = uri;
    request.method = method;
    request.headers = headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    if (method != HttpMethod::get) {
        request.body = std::move(body);
    }
    return sendRequestVia(engine, std::move(request));
}

HttpHeaders getHttpHeaders(engine::Engine& engine)
{
    const QString token = engine.registry().get<AppOptions>().get(kAccessToken);
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QString decodeHttpResponse(const HttpReply& reply)
{
    // The decoder replaces malformed sequences with U+FFFD and never fails.
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(reply.body);
}

HttpReply parseCoreReplyRecord(const QString& record)
{
    auto parseFailure = [](const QString& why) {
        return HttpError(QStringLiteral("Failed to parse response: ") + why);
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(record.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw parseFailure(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                        : QStringLiteral("not a JSON object"));
    }
    const QJsonObject o = doc.object();
    HttpReply reply;
    const QJsonValue body = o.value(QStringLiteral("body"));
    if (!body.isString()) {
        throw parseFailure(QStringLiteral("\"body\" is not a text"));
    }
    reply.body = body.toString().toUtf8();
    const QJsonValue headers = o.value(QStringLiteral("headers"));
    if (!headers.isObject()) {
        throw parseFailure(QStringLiteral("\"headers\" is not an object"));
    }
    const QJsonObject h = headers.toObject();
    for (auto it = h.begin(); it != h.end(); ++it) {
        if (!it.value().isString()) {
            throw parseFailure(QStringLiteral("header \"%1\" is not a text").arg(it.key()));
        }
        reply.headers.insert(it.key(), it.value().toString());
    }
    const QJsonValue status = o.value(QStringLiteral("status_code"));
    if (!status.isDouble() || status.toDouble() != static_cast<double>(status.toInteger())) {
        throw parseFailure(QStringLiteral("\"status_code\" is not an integer"));
    }
    reply.statusCode = static_cast<int>(status.toInteger());
    return reply;
}

} // namespace app

