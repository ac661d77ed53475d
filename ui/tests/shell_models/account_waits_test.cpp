// How the account models' waits end when a step fails or their owner goes
// before the answer, against the local account server.

#include "models/account/group_model.h"
#include "models/account/http_service.h"
#include "models/account/user_model.h"
#include "tests/shell_models/account_server_test.h"

#include <memory>

namespace app {
namespace {

using test::outcomeOf;
using test::resultOf;
using test::waitFor;
using test::waitUntil;

class AccountWaitsTest : public test::AccountServerTest {
protected:
    void startSignedIn(const char* answers)
    {
        start(answers);
        setApiServer();
        LoginRequest request;
        request.username = QStringLiteral("tester");
        request.password = QStringLiteral("test-peer");
        request.type = QStringLiteral("account");
        const auto in = resultOf(engine_.registry().get<UserModel>().login(request));
        ASSERT_TRUE(in.value && in.value->accessToken) << in.failure.toStdString();
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("access_token"), *in.value->accessToken)));
    }
    std::size_t requestsTo(const char* path)
    {
        std::size_t n = 0;
        for (const QJsonObject& r : requests()) {
            n += r.value(QStringLiteral("path")).toString() == QLatin1String(path);
        }
        return n;
    }
};

TEST_F(AccountWaitsTest, AGroupModelThatGoesMidPullCancelsThePullAndNothingTouchesIt)
{
    startSignedIn(R"({"build": {"disable_ab": true},
                      "account": {"faults": {"GET /api/device-group/accessible": {"delay_ms": 300}}}})");
    auto gone = std::make_unique<GroupModel>(&engine_, nullptr);
    QFuture<void> pull = gone->pull(true);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/device-group/accessible") == 1; }));
    ASSERT_FALSE(pull.isFinished());
    gone.reset();
    EXPECT_TRUE(pull.isCanceled()) << "the pull went with its model";

    // The window's own model reads the same pages after the late answer to the
    // model that went has come back (both wait as long): nothing was left waiting on it.
    GroupModel& kept = engine_.registry().get<GroupModel>();
    ASSERT_TRUE(waitFor(kept.pull(true)));
    EXPECT_TRUE(kept.groupLoadError().value().isEmpty()) << kept.groupLoadError().value().toStdString();
    EXPECT_EQ(requestsTo("/api/device-group/accessible"), 2U);
}

TEST_F(AccountWaitsTest, RequestsThroughTheCoreToOneUrlThatFailEachAnswerAndLeaveTheUrlFree)
{
    start(R"({"account": {"faults": {"GET /api/login-options": {"drop": true}}}})");
    test_support::Socks5Proxy proxy;
    useProxy(proxy);
    // The second waits for the first to end, however it ends.
    auto first = HttpService::sendRequest(engine_, url("/api/login-options"), HttpMethod::get);
    auto second = HttpService::sendRequest(engine_, url("/api/login-options"), HttpMethod::get);
    const test::Outcome a = outcomeOf(first);
    const test::Outcome b = outcomeOf(second);
    for (const test::Outcome& o : {a, b}) {
        EXPECT_FALSE(o.reply && o.reply->statusCode == 200);
        EXPECT_NE(o.failure, QStringLiteral("<no answer in time>"));
    }
    writeAnswers("{}");
    const test::Outcome after = send(url("/api/login-options"), HttpMethod::get);
    ASSERT_TRUE(after.reply) << after.failure.toStdString();
    EXPECT_EQ(after.reply->statusCode, 200);
}

} // namespace
} // namespace app
