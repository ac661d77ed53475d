// The account server's HTTP client against the local account server: the
// direct client module, and the path through the core while a proxy is set.

#include "models/account/http_service.h"

#include "tests/shell_models/account_server_test.h"

#include <QJsonDocument>

namespace app {
namespace {

using test::objectOf;
using test::Outcome;
using test::outcomeOf;

using AccountHttpTest = test::AccountServerTest;

// A row's request goes out through send() and is then read back from the server's log, so the
// checks are on what arrived and not on what the client was told to send.
TEST_F(AccountHttpTest, TheDirectClientSendsTheCallersHeadersMethodAndBody)
{
    start();
    const HttpHeaders bearer{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
    // The second map is a copy with the type added, so the rows can show what the client does when
    // the caller's map names no content type.
    HttpHeaders bearerJson = bearer;
    bearerJson.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    struct Row {
        const char* what;
        HttpMethod method;
        std::optional<HttpHeaders> headers;
        std::optional<QString> body;
        const char* loggedMethod;
        const char* contentType; // nullptr: none of ours
        const char* authorization;
    };
    // Without a header map the client adds a JSON content type of its own; with a map it sends
    // what the map holds. That is why the first row expects application/json and the second, whose
    // map has only the bearer, expects no type at all.
    const Row rows[] = {
        {"no header map", HttpMethod::get, std::nullopt, std::nullopt, "GET", "application/json", nullptr},
        {"the bearer map alone", HttpMethod::get, bearer, std::nullopt, "GET", nullptr, "Bearer ***"},
        {"a post with the bearer map and a type", HttpMethod::post, bearerJson, QStringLiteral(R"({"a":1})"), "POST",
         "application/json", "Bearer ***"},
        {"a put", HttpMethod::put, std::nullopt, QStringLiteral(R"({"b":2})"), "PUT", "application/json", nullptr},
        {"a delete with a body", HttpMethod::delete_, bearerJson, QStringLiteral(R"(["x","y"])"), "DELETE",
         "application/json", "Bearer ***"},
    };
    for (const Row& row : rows) {
        // The log grows over the rows, so the count before the send is what shows that this row
        // caused exactly one request.
        const std::size_t before = requests().size();
        const Outcome o = send(url("/api/echo"), row.method, row.headers, row.body);
        ASSERT_TRUE(o.reply) << row.what << ": " << o.failure.toStdString();
        // The server answers 401 here, and that still counts as a reply: o.reply is set, and the
        // failure text is left for requests that got no answer.
        EXPECT_EQ(o.reply->statusCode, 401) << row.what << ": a status is the caller's to judge";
        EXPECT_EQ(o.reply->headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
        const auto seen = requests();
        ASSERT_EQ(seen.size(), before + 1) << row.what;
        const QJsonObject r = seen.back();
        const QJsonObject headers = r.value(QStringLiteral("headers")).toObject();
        EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QLatin1String(row.loggedMethod)) << row.what;
        if (row.contentType) {
            EXPECT_EQ(headers.value(QStringLiteral("content-type")).toString(), QLatin1String(row.contentType))
                << row.what;
        } else {
            // The key itself has to be absent; comparing the value with an empty string would also
            // accept a header sent empty.
            EXPECT_FALSE(headers.contains(QStringLiteral("content-type"))) << row.what;
        }
        // The log hides the token but keeps the scheme, so the map's Bearer tok is read back as
        // Bearer ***. A row without the header compares two empty strings.
        EXPECT_EQ(headers.value(QStringLiteral("authorization")).toString(),
                  row.authorization ? QLatin1String(row.authorization) : QLatin1String())
            << row.what;
        const QJsonValue body = r.value(QStringLiteral("body"));
        if (row.body) {
            // The log holds the body already parsed, as an object for {"a":1} and as an array for
            // ["x","y"]. Comparing parsed values keeps spacing and key order out of the result.
            EXPECT_EQ(QJsonDocument::fromJson(row.body->toUtf8()).toVariant(), body.toVariant()) << row.what;
        } else {
            EXPECT_EQ(body.toString(), QString()) << row.what;
        }
    }
}

TEST_F(AccountHttpTest, AGzipBodyTheCallerAskedForArrivesInflated)
{
    start();
    const QString token = signIn();
    HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                        {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    const QString document = QStringLiteral(R"({"tags":["work"],"peers":[{"id":"111"}]})");
    // The book travels as a string in the data field and not as nested JSON, so its quotes are
    // escaped here and the comparison at the end is on the exact text.
    const QString push = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("data"), document}}).toJson());
    ASSERT_EQ(send(url("/api/ab"), HttpMethod::post, headers, push).reply->statusCode, 200);

    headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    const Outcome pulled = send(url("/api/ab"), HttpMethod::get, headers);
    ASSERT_TRUE(pulled.reply) << pulled.failure.toStdString();
    // The header still says gzip although the body is already plain text, so a caller must not
    // inflate it again because of this header.
    EXPECT_EQ(pulled.reply->headers.value(QStringLiteral("content-encoding")), QStringLiteral("gzip"));
    EXPECT_EQ(objectOf(pulled.reply->body).value(QStringLiteral("data")).toString(), document);
}

TEST_F(AccountHttpTest, NoReplyFailsWithTheNetworksText)
{
    start();
    // The port is asked for and then left unused, so connecting to it is refused. The server from
    // start() plays no part in this request.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/api/currentUser").arg(test_support::freeLocalPort());
    const Outcome o = send(closed, HttpMethod::post, std::nullopt, QStringLiteral("{}"));
    EXPECT_FALSE(o.reply);
    // Only the one word is looked for, in either case, because the rest of the text comes from the
    // network layer.
    EXPECT_TRUE(o.failure.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << o.failure.toStdString();
}

TEST_F(AccountHttpTest, WithAProxySetTheCoreSendsAndTheReplyIsTheSame)
{
    start();
    // The direct request has to come first: useProxy() changes a setting of the engine that later
    // requests follow.
    const Outcome direct = send(url("/api/login-options"), HttpMethod::get);
    // The proxy has to live until the test ends, since signIn() in the last check still goes
    // through it.
    test_support::Socks5Proxy proxy;
    useProxy(proxy);
    const Outcome viaCore = send(url("/api/login-options"), HttpMethod::get);
    ASSERT_TRUE(direct.reply && viaCore.reply) << direct.failure.toStdString() << viaCore.failure.toStdString();
    EXPECT_EQ(viaCore.reply->statusCode, direct.reply->statusCode);
    EXPECT_EQ(viaCore.reply->body, direct.reply->body);
    EXPECT_EQ(viaCore.reply->headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    EXPECT_FALSE(signIn().isEmpty()) << "a post with a body through the core";
}

TEST_F(AccountHttpTest, TwoRequestsToOneUrlThroughTheCoreEachGetTheirOwnReply)
{
    start(R"({"account": {"faults": {"POST /api/login": {"delay_ms": 200}}}})");
    test_support::Socks5Proxy proxy;
    useProxy(proxy);
    // Both requests are started before either is waited for, and the 200 ms delay keeps them open
    // together. Their bodies earn different answers, 401 and 200, so a reply handed to the wrong
    // caller is noticed.
    auto wrong = HttpService::sendRequest(engine_, url("/api/login"), HttpMethod::post, std::nullopt,
                                          QStringLiteral(R"({"username":"tester","password":"nope"})"));
    auto right = HttpService::sendRequest(engine_, url("/api/login"), HttpMethod::post, std::nullopt,
                                          QStringLiteral(R"({"username":"tester","password":"test-peer"})"));
    const Outcome first = outcomeOf(wrong);
    const Outcome second = outcomeOf(right);
    ASSERT_TRUE(first.reply && second.reply) << first.failure.toStdString() << second.failure.toStdString();
    EXPECT_EQ(first.reply->statusCode, 401);
    EXPECT_EQ(second.reply->statusCode, 200);
    EXPECT_TRUE(objectOf(second.reply->body).contains(QStringLiteral("access_token")));
}

TEST_F(AccountHttpTest, ARequestThroughTheCoreGivesUpAtTheTimeout)
{
    start(R"({"account": {"faults": {"GET /api/login-options": {"delay_ms": 5000}}}})");
    test_support::Socks5Proxy proxy;
    useProxy(proxy);
    // The server holds its answer for 5000 ms and the limit is 300 ms, so the limit ends the
    // request long before a reply could. The proxy above is what puts the request on the path this
    // limit is for.
    HttpService::setCoreTimeout(engine_, std::chrono::milliseconds(300));
    const Outcome o = send(url("/api/login-options"), HttpMethod::get);
    EXPECT_FALSE(o.reply);
    // The exact text matters: it shows that the service ended the request itself, and not that
    // outcomeOf() ran out of patience, which would give <no answer in time>.
    EXPECT_EQ(o.failure, QStringLiteral("Exception: The HTTP request failed"));
}

} // namespace
} // namespace app
