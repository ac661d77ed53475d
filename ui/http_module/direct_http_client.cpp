// The direct client of the account server, on Qt Network. Kept out of the
// user interface's library: the network layer and its TLS back end would
// otherwise load with every window although most starts never reach the
// account server. The user interface loads this module on the first request.

#include "models/model/direct_http_client.h"

#include "core/gunzip.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// A reply body larger than this once inflated fails the request.
constexpr std::size_t kMaxInflatedBytes = 64 * 1024 * 1024;

class QtDirectHttpClient : public app::DirectHttpClient {
public:
    QtDirectHttpClient()
    {
        // The core's proxy setting applies to the core's path only; this
        // path is the one taken without a proxy.
        manager_.setProxy(QNetworkProxy::NoProxy);
        // The bearer token goes only to the host it was issued for.
        manager_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }

    QFuture<app::HttpReply> send(const app::HttpRequest& request) override
    {
        auto promise = std::make_shared<QPromise<app::HttpReply>>();
        promise->start();
        QNetworkRequest req{QUrl(request.uri)};
        bool ownEncoding = false;
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
            ownEncoding = ownEncoding || it.key().compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0;
        }
        const QByteArray body = request.body ? request.body->toUtf8() : QByteArray();
        QNetworkReply* reply = nullptr;
        switch (request.method) {
        case app::HttpMethod::get:
            reply = manager_.get(req);
            break;
        case app::HttpMethod::post:
            reply = manager_.post(req, body);
            break;
        case app::HttpMethod::put:
            reply = manager_.put(req, body);
            break;
        case app::HttpMethod::delete_:
            // deleteResource sends no body; the account server reads the IDs from it.
            reply = manager_.sendCustomRequest(req, "DELETE", body);
            break;
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, ownEncoding] {
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) {
                promise->setException(std::make_exception_ptr(std::runtime_error(reply->errorString().toStdString())));
                promise->finish();
                return;
            }
            app::HttpReply out;
            out.statusCode = status.toInt();
            QByteArray encoding;
            for (const auto& [name, value] : reply->rawHeaderPairs()) {
                const QByteArray lower = name.toLower();
                out.headers.insert(QString::fromLatin1(lower), QString::fromUtf8(value));
                if (lower == "content-encoding") {
                    encoding = value.trimmed().toLower();
                }
            }
            out.body = reply->readAll();
            // Qt inflates only what it asked for itself; a caller that set
            // Accept-Encoding gets the body as sent.
            if (ownEncoding && encoding == "gzip") {
                const auto inflated = core::gunzip(
                    std::string_view(out.body.constData(), static_cast<std::size_t>(out.body.size())), kMaxInflatedBytes);
                if (!inflated) {
                    promise->setException(
                        std::make_exception_ptr(std::runtime_error("The reply's gzip body does not inflate")));
                    promise->finish();
                    return;
                }
                out.body = QByteArray::fromStdString(*inflated);
            }
            promise->addResult(std::move(out));
            promise->finish();
        });
        return promise->future();
    }

private:
    QNetworkAccessManager manager_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) app::DirectHttpClient* pellora_create_direct_http_client()
{
    return new QtDirectHttpClient();
}
