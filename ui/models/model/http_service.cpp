/*
 * Sends HTTP requests and delivers each reply through a future. sendRequest first asks the core
 * for its proxy status: if false, the window's own client does the work; if true, the core starts
 * the request and pollCore asks for its status until an answer comes, which parseCoreReplyRecord
 * turns into a reply. One shared promise travels through all these callbacks, and fail() closes it
 * on errors. The engine is held weakly between steps because it may disappear while a request is
 * pending.
 */
#include "models/model/http_service.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace app {
namespace {

// The wait starts only after an answer has arrived, so two status questions for one request do not
// overlap.
constexpr int kPollIntervalMs = 100;

// The window's replacement of the core's HTTP client, when one was set.
struct DirectClientHolder {
    // Empty until setDirectClient is called; sendRequest checks for that before using it.
    HttpService::DirectClient client;
};

DirectClientHolder& holder(engine::Engine& engine)
{
    return engine.registry().get<DirectClientHolder>();
}

void fail(const std::shared_ptr<QPromise<HttpReply>>& promise, std::exception_ptr error)
{
    // The exception must be stored before finish(), or the future would end with neither a result
    // nor an error.
    promise->setException(error);
    promise->finish();
}

// Takes its arguments by value because the callback and the timer run after this call has
// returned.
void pollCore(QPointer<engine::Engine> engine, QString url, std::shared_ptr<QPromise<HttpReply>> promise)
{
    if (!engine) {
        fail(promise, std::make_exception_ptr(HttpError(QStringLiteral("The HTTP request failed"))));
        return;
    }
    model_async::whenFinished(
        engine->registry().get<PlatformFFI>().ffiBind().mainGetHttpStatus(url),
        [engine, url, promise](QFuture<std::optional<QString>> f, std::exception_ptr error) {
            if (error) {
                fail(promise, error);
                return;
            }
            const std::optional<QString> answer = f.result();
            if (!answer) {
                fail(promise, std::make_exception_ptr(HttpError(QStringLiteral("The HTTP request failed"))));
                return;
            }
            // A single space means the request is still running. Other text goes to the parser,
            // which rejects an empty string as invalid JSON.
            if (*answer == QLatin1String(" ")) {
                // The timer is tied to no object, so it fires even if the engine has gone; the
                // check at the top of pollCore then fails the promise and the caller is not left
                // waiting.
                QTimer::singleShot(kPollIntervalMs, [engine, url, promise] { pollCore(engine, url, promise); });
                return;
            }
            try {
                // Parsing throws before a result is added, so a promise that fails here holds only
                // the exception.
                promise->addResult(parseCoreReplyRecord(*answer));
                promise->finish();
            } catch (...) {
                fail(promise, std::current_exception());
            }
        });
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
    // Reached only by a value outside the enumeration, which gives a null string.
    return {};
}

void HttpService::setDirectClient(engine::Engine& engine, DirectClient client)
{
    // Replaces the earlier client. After an empty one is set, requests that do not go through the
    // core fail with an HttpError.
    holder(engine).client = std::move(client);
}

QFuture<HttpReply> HttpService::sendRequest(engine::Engine& engine, const QString& uri, HttpMethod method,
                                            std::optional<HttpHeaders> headers, std::optional<QString> body)
{
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    HttpRequest request;
    request.uri = uri;
    request.method = method;
    // The default applies only when no headers are passed. Given headers are not merged with it,
    // so an empty map sends none and a caller's own map must bring its Content-Type.
    request.headers = headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    // A body passed along with a get request is dropped.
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
            fail(promise, std::make_exception_ptr(HttpError(QStringLiteral("The HTTP request failed"))));
            return;
        }
        if (!f.result()) {
            // Looked up only now, so a client set while the proxy status was pending is the one
            // used.
            const DirectClient& client = holder(*eng).client;
            if (!client) {
                fail(promise, std::make_exception_ptr(HttpError(QStringLiteral("No HTTP client in this window"))));
                return;
            }
            model_async::whenFinished(client(request), [promise](QFuture<HttpReply> r, std::exception_ptr e) {
                if (e) {
                    fail(promise, e);
                    return;
                }
                promise->addResult(r.result());
                promise->finish();
            });
            return;
        }
        QJsonObject header;
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            header.insert(it.key(), it.value());
        }
        // The core takes the headers as one JSON text; the default ones become
        // {"Content-Type":"application/json"}.
        const QString headerJson = QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact));
        QFuture<void> started;
        try {
            started = eng->registry().get<PlatformFFI>().ffiBind().mainHttpRequest(
                request.uri, httpMethodName(request.method), request.body, headerJson);
        } catch (...) {
            fail(promise, std::current_exception());
            return;
        }
        // This future only tells whether the request was started. The reply is fetched by polling
        // under the same URI.
        model_async::whenFinished(started, [eng, uri = request.uri, promise](QFuture<void>, std::exception_ptr e) {
            if (e) {
                fail(promise, e);
                return;
            }
            pollCore(eng, uri, promise);
        });
    });
    return promise->future();
}

// The token is read afresh on each call, so a changed one takes effect with the next request. For
// a token "abc" the value is "Bearer abc".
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

// Checks body, headers and status code in that order and throws an HttpError at the first
// mismatch. For example, {"body":"ok","headers":{},"status_code":200} gives the bytes "ok", no
// headers and 200.
HttpReply parseCoreReplyRecord(const QString& record)
{
    auto parseFailure = [](const QString& why) {
        return HttpError(QStringLiteral("Failed to parse response: ") + why);
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(record.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        // A valid array also parses without an error, so that case needs a text of its own.
        throw parseFailure(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                        : QStringLiteral("not a JSON object"));
    }
    const QJsonObject o = doc.object();
    HttpReply reply;
    const QJsonValue body = o.value(QStringLiteral("body"));
    if (!body.isString()) {
        throw parseFailure(QStringLiteral("\"body\" is not a text"));
    }
    // Stored as UTF-8 bytes, the form decodeHttpResponse expects.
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
    // JSON numbers are doubles, and toInteger() gives 0 for one that is not whole. So 200.0
    // passes, while 200.5 is compared with 0 and rejected.
    if (!status.isDouble() || status.toDouble() != static_cast<double>(status.toInteger())) {
        throw parseFailure(QStringLiteral("\"status_code\" is not an integer"));
    }
    reply.statusCode = static_cast<int>(status.toInteger());
    return reply;
}

} // namespace app

