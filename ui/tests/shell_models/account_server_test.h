/*
 * Gives a test its own engine, temporary home and local account server, and turns futures into
 * plain values that can be checked. start() comes first: it writes the answers, launches the
 * server and initialises the platform layer. setApiServer() then points the core at that server,
 * while tests of bare HTTP requests pass full addresses from url(). The answers and the request
 * log lie in the core's state directory, so a test can change the server's behaviour midway with
 * writeAnswers() and see with requests() what arrived.
 */
#pragma once

// A window's engine over the stand-in core and the local account server of
// a temporary HOME, for the account models' tests.

#include "core/stand_in.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/account/http_service.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_helpers.h"
#include "test_support/local_servers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace app::test {

using test_support::waitUntil;

using test_support::waitFor;

// A future's value, or its failure's text.
template <class T>
struct Result {
    std::optional<T> value;
    QString failure;
};

// A timeout gets a marker text of its own, so a test can tell a future that hangs from one that
// failed. A stored exception is rethrown by result() and becomes its what() text.
template <class T>
Result<T> resultOf(QFuture<T> f)
{
    if (!waitFor(f)) {
        return {std::nullopt, QStringLiteral("<no answer in time>")};
    }
    try {
        return {f.result(), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

// The reply, or the failure's text.
struct Outcome {
    std::optional<HttpReply> reply;
    QString failure;
};

// One of the two parts tells the result: a reply comes with an empty failure, and a missing reply
// with the failure's text.
inline Outcome outcomeOf(QFuture<HttpReply> f)
{
    Result<HttpReply> r = resultOf(std::move(f));
    return {std::move(r.value), std::move(r.failure)};
}

// Text that is no JSON, or whose top level is no object, gives an empty object, so a later lookup
// reads as a missing key.
inline QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

class AccountServerTest : public ::testing::Test {
protected:
    // The stand-in's answers file (the server re-reads it on change).
    static void writeAnswers(const char* answers)
    {
        // This can run before the server starts, when the directory may not exist yet.
        std::filesystem::create_directories(core::stateDirectory());
        const auto temp = core::stateDirectory() / "test_answers.json.tmp";
        // The stream is a temporary object, so the file is flushed and closed at the end of this
        // statement. The rename then replaces the old answers in one step, and the server does not
        // read a half-written text.
        std::ofstream(temp) << answers;
        std::filesystem::rename(temp, core::stateDirectory() / "test_answers.json");
    }

    // Answers to write before the server starts; none by default.
    void start(const char* answers = nullptr)
    {
        if (answers) {
            writeAnswers(answers);
        }
        server_.emplace();
        // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
        // recorded.
        ASSERT_FALSE(server_->url().empty());
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(waitFor(engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    }
    bridge::PelloraImpl& core() { return coreOf(engine_); }
    void setApiServer()
    {
        ASSERT_TRUE(waitFor(core().mainSetOption(QStringLiteral("api-server"), QString::fromStdString(server_->url()))));
    }
    QString url(const char* path) const { return QString::fromStdString(server_->url()) + QLatin1String(path); }

    void useProxy(const test_support::Socks5Proxy& proxy)
    {
        ASSERT_TRUE(proxy.ready());
        ASSERT_TRUE(waitFor(core().mainSetSocks(QString::fromStdString(proxy.url()), QString(), QString())));
    }

    Outcome send(const QString& uri, HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt,
                 std::optional<QString> body = std::nullopt)
    {
        return outcomeOf(HttpService::sendRequest(engine_, uri, method, std::move(headers), std::move(body)));
    }

    // Signs in by a plain request, without the user model. The result is empty when there is no
    // reply or the reply holds no token.
    QString signIn()
    {
        const Outcome o = send(url("/api/login"), HttpMethod::post, std::nullopt,
                               QStringLiteral(R"({"username":"tester","password":"test-peer"})"));
        EXPECT_TRUE(o.reply) << o.failure.toStdString();
        return o.reply ? objectOf(o.reply->body).value(QStringLiteral("access_token")).toString() : QString();
    }

    // The requests the server saw, oldest first.
    static std::vector<QJsonObject> requests()
    {
        std::vector<QJsonObject> out;
        // The log has one JSON object a line. A file that cannot be opened, as before the first
        // request, gives an empty list.
        QFile file(QString::fromStdString((core::stateDirectory() / "account_requests.jsonl").string()));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    out.push_back(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return out;
    }

    // Declared before the server and the engine, the home is made first and removed last, so both
    // have it while they start and while they end.
    test_support::TempHome home_;
    std::optional<test_support::AccountServerProcess> server_;
    engine::Engine engine_{{}, {}};
};

} // namespace app::test
