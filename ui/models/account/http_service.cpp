#include "models/account/http_service.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/account/direct_http_client.h"
#include "models/platform/platform_ffi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QLibrary>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>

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

void fail(const std::shared_ptr<QPromise<HttpReply>>& promise, std::exception_ptr error)
{
    promise->setException(error);
    promise->finish();
}

std::exception_ptr requestFailed()
{
    return std::make_exception_ptr(HttpError(kRequestFailed));
}

QFuture<HttpReply> failed(std::exception_ptr error)
{
    QPromise<HttpReply> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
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
struct CoreRequest {
    QPointer<engine::Engine> engine;
    QString url;
    std::shared_ptr<QPromise<HttpReply>> promise;
    QDeadlineTimer deadline;

    // Completes the caller's future, then lets the next request to the URL go.
    void end(std::exception_ptr error, std::optional<HttpReply> reply = std::nullopt) const
    {
        if (error) {
            fail(promise, error);
        } else {
            promise->addResult(std::move(*reply));
            promise->finish();
        }
        if (!engine) {
            return;
        }
        auto& waiting = state(*engine).coreWaiting;
        const auto it = waiting.find(url);
        if (it == waiting.end()) {
            return;
        }
        if (it->empty()) {
            waiting.erase(it);
            return;
        }
        auto next = std::move(it->front());
        it->pop_front();
        next();
    }
};

void pollCore(CoreRequest request)
{
    if (!request.engine || request.deadline.hasExpired()) {
        request.end(requestFailed());
        return;
    }
    QFuture<std::optional<QString>> status;
    try {
        status = request.engine->registry().get<PlatformFFI>().ffiBind().mainGetHttpStatus(request.url);
    } catch (...) {
        request.end(std::current_exception());
        return;
    }
    model_async::whenFinished(status, [request](QFuture<std::optional<QString>> f, std::exception_ptr error) {
        if (error) {
            request.end(error);
            return;
        }
        const std::optional<QString> answer = f.result();
        if (!answer) {
            request.end(requestFailed());
            return;
        }
        if (*answer == QLatin1String(" ")) {
            QTimer::singleShot(kPollIntervalMs, [request] { pollCore(request); });
            return;
        }
        try {
            request.end(nullptr, parseCoreReplyRecord(*answer));
        } catch (...) {
            request.end(std::current_exception());
        }
    });
}

void sendThroughCore(engine::Engine& engine, const HttpRequest& request,
                     const std::shared_ptr<QPromise<HttpReply>>& promise)
{
    QJsonObject header;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        header.insert(it.key(), it.value());
    }
    const QString headerJson = QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact));
    const CoreRequest core{&engine, request.uri, promise, QDeadlineTimer(state(engine).coreTimeout)};
    auto start = [core, request, headerJson] {
        if (!core.engine) {
            core.end(requestFailed());
            return;
        }
        QFuture<void> started;
        try {
            started = core.engine->registry().get<PlatformFFI>().ffiBind().mainHttpRequest(
                request.uri, httpMethodName(request.method), request.body, headerJson);
        } catch (...) {
            core.end(std::current_exception());
            return;
        }
        model_async::whenFinished(started, [core](QFuture<void>, std::exception_ptr e) {
            if (e) {
                core.end(e);
                return;
            }
            pollCore(core);
        });
    };
    auto& waiting = state(engine).coreWaiting;
    if (const auto it = waiting.find(request.uri); it != waiting.end()) {
        it->push_back(std::move(start));
        return;
    }
    waiting.insert(request.uri, {});
    start();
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
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    HttpRequest request;
    request.uri = uri;
    request.method = method;
    request.headers = headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    if (method != HttpMethod::get) {
        request.body = std::move(body);
    }
    QPointer<engine::Engine> eng(&engine);
    QFuture<bool> proxyStatus;
    try {
        proxyStatus = engine.registry().get<PlatformFFI>().ffiBind().mainGetProxyStatus();
    } catch (...) {
        fail(promise, std::current_exception());
        return promise->future();
    }
    model_async::whenFinished(proxyStatus, [eng, request, promise](QFuture<bool> f, std::exception_ptr error) {
        if (error) {
            fail(promise, error);
            return;
        }
        if (!eng) {
            fail(promise, requestFailed());
            return;
        }
        if (f.result()) {
            sendThroughCore(*eng, request, promise);
            return;
        }
        model_async::whenFinished(sendDirect(state(*eng), request),
                                  [promise](QFuture<HttpReply> r, std::exception_ptr e) {
                                      if (e) {
                                          fail(promise, e);
                                          return;
                                      }
                                      promise->addResult(r.result());
                                      promise->finish();
                                  });
    });
    return promise->future();
}

HttpHeaders getHttpHeaders(engine::Engine& engine)
{
    const QString token =
        engine.registry().get<PlatformFFI>().ffiBind().mainGetLocalOption(QStringLiteral("access_token"));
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

