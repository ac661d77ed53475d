#pragma once

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace engine {
class Engine;
}

namespace app {

enum class HttpMethod { get, post, put, delete_ };
QString httpMethodName(HttpMethod method); // "get", "post", "put", "delete"

using HttpHeaders = QMap<QString, QString>;

struct HttpRequest {
    QString uri;
    HttpMethod method = HttpMethod::get;
    HttpHeaders headers;
    std::optional<QString> body;
};

struct HttpReply {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
};

// A failure of the request itself (no reply). Its text is what users see.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString& message)
        : std::runtime_error(QStringLiteral("Exception: %1").arg(message).toStdString())
    {
    }
};

// An error reply of the account server: its status (0 for an error sent with
// status 200) and its "error" text.
class RequestException : public std::runtime_error {
public:
    RequestException(int statusCode, const QString& error)
        : std::runtime_error(
              QStringLiteral("RequestException, statusCode: %1, error: %2").arg(statusCode).arg(error).toStdString()),
          statusCode_(statusCode), error_(error)
    {
    }
    int statusCode() const { return statusCode_; }
    const QString& error() const { return error_; }

private:
    int statusCode_;
    QString error_;
};

// The account server's client: through the core when the core has a proxy
// configured (the core sends and this polls for the reply), else straight
// through the window's direct client.
class HttpService {
public:
    // The client that sends without the core: the HTTP client module's
    // (loaded on the first direct request) unless one is set here (tests).
    using DirectClient = std::function<QFuture<HttpReply>(const HttpRequest&)>;
    static void setDirectClient(engine::Engine& engine, DirectClient client);
    // How long a request through the core may take before it fails with
    // "The HTTP request failed" (30 s).
    static void setCoreTimeout(engine::Engine& engine, std::chrono::milliseconds timeout);

    // Without headers the request carries {"Content-Type": "application/json"};
    // given headers are sent unchanged. Status codes are the caller's to judge.
    static QFuture<HttpReply> sendRequest(engine::Engine& engine, const QString& uri, HttpMethod method,
                                          std::optional<HttpHeaders> headers = std::nullopt,
                                          std::optional<QString> body = std::nullopt);
};

// The bearer header of the stored access token.
HttpHeaders getHttpHeaders(engine::Engine& engine);
// The reply body as text, malformed UTF-8 replaced rather than refused.
QString decodeHttpResponse(const HttpReply& reply);
// The core's reply record ({"status_code", "headers", "body"}) as a reply;
// throws HttpError("Failed to parse response: ...") for anything else.
HttpReply parseCoreReplyRecord(const QString& record);

} // namespace app
