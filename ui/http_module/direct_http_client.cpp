// The direct client of the account server, on Qt Network. Kept out of the
// user interface's library: the network layer and its TLS back end would
// otherwise load with every window although most starts never reach the
// account server. The user interface loads this module on the first request.

#include "http_module/qt_direct_http_client.h"

#include "core/gunzip.h"
#include "models/base/future_coroutine.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace app {
namespace {

// One request: its body so far, and what ended it early.
struct Exchange {
    QByteArray body;
    std::optional<std::string> failure;
};

class QtDirectHttpClient : public DirectHttpClient {
public:
    explicit QtDirectHttpClient(DirectHttpLimits limits) : limits_(limits)
    {
        // The core's proxy setting applies to the core's path only; this
        // path is the one taken without a proxy.
        manager_.setProxy(QNetworkProxy::NoProxy);
        // The bearer token goes only to the host it was issued for.
        manager_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }

    QFuture<HttpReply> send(const HttpRequest& request) override
    {
        QNetworkRequest req{QUrl(request.uri)};
        bool ownEncoding = false;
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
            ownEncoding = ownEncoding || it.key().compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0;
        }
        const QByteArray body = request.body ? request.body->toUtf8() : QByteArray();
        QNetworkReply* reply = nullptr;
        switch (request.method) {
        case HttpMethod::get:
            reply = manager_.get(req);
            break;
        case HttpMethod::post:
            reply = manager_.post(req, body);
            break;
        case HttpMethod::put:
            reply = manager_.put(req, body);
            break;
        case HttpMethod::delete_:
            // deleteResource sends no body; the account server reads the IDs from it.
            reply = manager_.sendCustomRequest(req, "DELETE", body);
            break;
        }
        const DirectHttpLimits limits = limits_;
        auto exchange = std::make_shared<Exchange>();
        // The body is taken as it arrives, so that Qt never holds more than
        // one read's worth and an endless body ends at the cap.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, limits] {
            if (exchange->failure) {
                reply->readAll();
                return;
            }
            const QByteArray chunk = reply->readAll();
            if (static_cast<std::size_t>(exchange->body.size()) + static_cast<std::size_t>(chunk.size()) >
                limits.maxBodyBytes) {
                exchange->failure = "The reply is larger than " + sizeText(limits.maxBodyBytes);
                exchange->body.clear();
                reply->abort();
                return;
            }
            exchange->body.append(chunk);
        });
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply, [reply, exchange, limits] {
            if (!exchange->failure) {
                exchange->failure = "No reply within " + secondsText(limits.deadline);
            }
            reply->abort();
        });
        deadline->start(limits.deadline);
        // The reply owns the wait: a reply deleted unfinished (its manager gone) cancels it.
        return coro::fromCallback<HttpReply>(reply, [&](auto resolve, auto fail) {
            const auto finished = [reply, resolve, fail, exchange, ownEncoding, limits] {
                reply->deleteLater();
                if (!exchange->failure) {
                    const QByteArray rest = reply->readAll();
                    if (static_cast<std::size_t>(exchange->body.size()) + static_cast<std::size_t>(rest.size()) >
                        limits.maxBodyBytes) {
                        exchange->failure = "The reply is larger than " + sizeText(limits.maxBodyBytes);
                    } else {
                        exchange->body.append(rest);
                    }
                }
                if (exchange->failure) {
                    fail(std::make_exception_ptr(std::runtime_error(*exchange->failure)));
                    return;
                }
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) {
                    fail(std::make_exception_ptr(std::runtime_error(reply->errorString().toStdString())));
                    return;
                }
                HttpReply out;
                out.statusCode = status.toInt();
                QByteArray encoding;
                for (const auto& [name, value] : reply->rawHeaderPairs()) {
                    const QByteArray lower = name.toLower();
                    out.headers.insert(QString::fromLatin1(lower), QString::fromUtf8(value));
                    if (lower == "content-encoding") {
                        encoding = value.trimmed().toLower();
                    }
                }
                out.body = std::move(exchange->body);
                // Qt inflates only what it asked for itself; a caller that set
                // Accept-Encoding gets the body as sent.
                if (ownEncoding && encoding == "gzip") {
                    const auto inflated = core::gunzip(
                        std::string_view(out.body.constData(), static_cast<std::size_t>(out.body.size())),
                        limits.maxBodyBytes);
                    if (!inflated) {
                        fail(std::make_exception_ptr(std::runtime_error("The reply's gzip body does not inflate within " +
                                                                        sizeText(limits.maxBodyBytes))));
                        return;
                    }
                    out.body = QByteArray::fromStdString(*inflated);
                }
                resolve(std::move(out));
            };
            QObject::connect(reply, &QNetworkReply::finished, reply, finished);
        });
    }

private:
    static std::string sizeText(std::size_t bytes)
    {
        if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
            return std::to_string(bytes / (1024 * 1024)) + " MiB";
        }
        return std::to_string(bytes) + " bytes";
    }

    static std::string secondsText(std::chrono::milliseconds time)
    {
        if (time.count() % 1000 == 0) {
            return std::to_string(time.count() / 1000) + " s";
        }
        return std::to_string(time.count()) + " ms";
    }

    DirectHttpLimits limits_;
    QNetworkAccessManager manager_;
};

} // namespace

std::unique_ptr<DirectHttpClient> makeQtDirectHttpClient(DirectHttpLimits limits)
{
    return std::make_unique<QtDirectHttpClient>(limits);
}

} // namespace app
