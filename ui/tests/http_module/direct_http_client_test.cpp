// The user interface's own account-server client against hostile loopback
// servers: an endless body and a server that drips a byte at a time end the
// request with a clear error instead of growing or waiting for ever.

#include "http_module/qt_direct_http_client.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

// How a loopback server answers each request it reads.
enum class Behaviour {
    // A short, whole reply.
    small,
    // Headers, then body bytes for as long as the client reads them.
    endlessBody,
    // Headers announcing a large body, then one byte every 100 ms.
    drip,
    // Accepts, reads, never answers.
    silent,
    // Whole replies whose body is exactly the client's cap, or one byte more.
    atTheCap,
    justPastTheCap,
};

constexpr std::size_t kCap = 256 * 1024;

class HostileServer {
public:
    explicit HostileServer(Behaviour behaviour) : behaviour_(behaviour)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/login-options").arg(server_.serverPort()); }

private:
    void answer(QTcpSocket* socket)
    {
        if (!socket->readAll().contains("\r\n\r\n") || answered_.contains(socket)) {
            return;
        }
        answered_.append(socket);
        switch (behaviour_) {
        case Behaviour::small:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                          "Connection: close\r\n\r\n{\"ok\":true}");
            break;
        case Behaviour::endlessBody: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
            // Each written chunk makes room for the next one: the body never ends.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() < 64 * 1024) {
                    socket->write(QByteArray(64 * 1024, '['));
                }
            });
            socket->write(QByteArray(64 * 1024, '['));
            break;
        }
        case Behaviour::drip: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("{"); });
            timer->start(100);
            break;
        }
        case Behaviour::silent:
            break;
        case Behaviour::atTheCap:
        case Behaviour::justPastTheCap: {
            const qsizetype size = qsizetype(kCap) + (behaviour_ == Behaviour::justPastTheCap ? 1 : 0);
            socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(size) +
                          "\r\nConnection: close\r\n\r\n" + QByteArray(size, 'x'));
            break;
        }
        }
    }

    Behaviour behaviour_;
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> answered_;
};

// The request's reply, or the text of its failure.
struct Outcome {
    std::optional<HttpReply> reply;
    std::string failure;
};

Outcome run(DirectHttpClient& client, const QString& url)
{
    HttpRequest request;
    request.uri = url;
    QFuture<HttpReply> future = client.send(request);
    // Ample time: every row ends well within the short deadline below.
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000)) << url.toStdString();
    Outcome out;
    if (!future.isFinished()) {
        return out;
    }
    try {
        out.reply = future.result();
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    return out;
}

TEST(DirectHttpClient, ABodyPastTheCapOrARequestPastTheDeadlineFailsWithAClearError)
{
    struct Row {
        const char* what;
        Behaviour behaviour;
        // Empty: the request succeeds with a body of `size` bytes.
        std::string failure;
        qsizetype size = 0;
    };
    const Row rows[] = {
        {"a small reply", Behaviour::small, "", 11},
        {"a body as large as the cap", Behaviour::atTheCap, "", qsizetype(kCap)},
        {"an endless body", Behaviour::endlessBody, "The reply is larger than 262144 bytes"},
        {"a body one byte past the cap", Behaviour::justPastTheCap, "The reply is larger than 262144 bytes"},
        {"a byte at a time", Behaviour::drip, "No reply within 1500 ms"},
        {"no answer at all", Behaviour::silent, "No reply within 1500 ms"},
    };
    for (const Row& row : rows) {
        HostileServer server(row.behaviour);
        const auto client = makeQtDirectHttpClient(DirectHttpLimits{kCap, 1500ms});
        const Outcome out = run(*client, server.url());
        EXPECT_EQ(out.failure, row.failure) << row.what;
        if (row.failure.empty()) {
            ASSERT_TRUE(out.reply) << row.what;
            EXPECT_EQ(out.reply->statusCode, 200);
            EXPECT_EQ(out.reply->body.size(), row.size) << row.what;
        }
    }
}

} // namespace
} // namespace app
