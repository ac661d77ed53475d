// The signed-in user against the local account server: sign-in with its
// code step, the current-user check, and the identity-provider list.

#include "models/account/user_model.h"

#include "tests/shell_models/account_server_test.h"

#include <QJsonArray>

namespace app {
namespace {

using test::resultOf;
using test::waitFor;

class AccountUserTest : public test::AccountServerTest {
protected:
    UserModel& user() { return engine_.registry().get<UserModel>(); }
    // Reads the option from the core and not from the model, so the checks see what was really
    // stored.
    QString local(const char* key) { return core().mainGetLocalOption(QLatin1String(key)); }

    // The id and uuid are fixed values. The type account marks the password step; the code step
    // further down sends another type.
    LoginRequest passwordRequest(const char* name, const char* password)
    {
        LoginRequest r;
        r.username = QLatin1String(name);
        r.password = QLatin1String(password);
        r.id = QStringLiteral("123456789");
        r.uuid = QStringLiteral("uuid");
        r.type = QStringLiteral("account");
        return r;
    }
};

// The rows run on one model, one after the other. Only the first signs a user in, so the checks
// after the loop also show that the later rows, a code request and three failures, did not undo
// it.
TEST_F(AccountUserTest, SignInAnswersTheReplyOrTheServersError)
{
    start(R"({"account": {"accounts": [{"name": "tester", "password": "test-peer"},
                                       {"name": "mailer", "password": "pw", "verify": "email_check"}]}})");
    setApiServer();
    struct Row {
        const char* what;
        const char* faults; // the "faults" answers during the row
        const char* name;
        const char* password;
        const char* type;   // the reply's type, nullptr: it fails
        int status;         // of the RequestException, -1: another failure
        const char* error;  // the RequestException's error, or the failure's text start
    };
    // The locked account expects status 0 although the server answers 200: the exception then
    // carries only the error text. A wrong password keeps its 401, and a body that is no JSON ends
    // in another kind of failure, marked -1.
    const Row rows[] = {
        {"signed in", "{}", "tester", "test-peer", "access_token", 0, ""},
        {"a code is needed", "{}", "mailer", "pw", "email_check", 0, ""},
        {"a wrong password", "{}", "tester", "nope", nullptr, 401, "Wrong username or password"},
        {"an error with status 200", R"({"POST /api/login": {"status": 200, "error": "Account locked"}})", "tester",
         "test-peer", nullptr, 0, "Account locked"},
        {"a 500 without JSON", R"({"POST /api/login": {"status": 500, "body": "not_json"}})", "tester", "test-peer",
         nullptr, -1, "illegal value"},
    };
    for (const Row& row : rows) {
        // The answers file is replaced as a whole, so both accounts are given again beside the
        // row's faults. For the first row the text ends in "faults": {}}}.
        writeAnswers((std::string(R"({"account": {"accounts": [{"name": "tester", "password": "test-peer"},
            {"name": "mailer", "password": "pw", "verify": "email_check"}], "faults": )") + row.faults + "}}")
                         .c_str());
        // The future is kept rather than passed to resultOf(), because the type of the exception
        // is checked below and resultOf() would reduce it to text.
        auto f = user().login(passwordRequest(row.name, row.password));
        ASSERT_TRUE(waitFor(f)) << row.what;
        if (row.type) {
            const LoginResponse r = f.result();
            EXPECT_EQ(r.type, std::optional<QString>(QLatin1String(row.type))) << row.what;
            continue;
        }
        try {
            // A stored exception is rethrown here, so reaching the next line means that a login
            // expected to fail was accepted.
            f.waitForFinished();
            ADD_FAILURE() << row.what << ": no failure";
        } catch (const RequestException& e) {
            EXPECT_EQ(e.statusCode(), row.status) << row.what;
            EXPECT_EQ(e.error(), QLatin1String(row.error)) << row.what;
        } catch (const std::exception& e) {
            // A failure of another type is right for the -1 row alone, and there only the start of
            // the text is compared.
            EXPECT_EQ(row.status, -1) << row.what << ": " << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QLatin1String(row.error))) << row.what << ": " << e.what();
        }
    }
    // The mailer row came after the tester's and left no trace: a reply that asks for a code does
    // not take over its user.
    EXPECT_EQ(user().userName().value(), QStringLiteral("tester")) << "the signed-in reply's user is taken over";
    EXPECT_EQ(local("user_info"), QStringLiteral(R"({"name":"tester","status":1})"));
    EXPECT_EQ(local("access_token"), QString()) << "the token is the caller's to store";

    const auto seen = requests();
    ASSERT_FALSE(seen.empty());
    // The first request in the log is the first row's login. The server hides the password there,
    // so the stars show that one was sent.
    const QJsonObject body = seen.front().value(QStringLiteral("body")).toObject();
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QStringLiteral("***"));
    // passwordRequest() sets neither autoLogin nor deviceInfo, yet both have to be in the body
    // that goes out.
    EXPECT_EQ(body.value(QStringLiteral("autoLogin")), QJsonValue(true));
    EXPECT_TRUE(body.value(QStringLiteral("deviceInfo")).isObject());
}

// The password step answers with a secret and the user, and the second request returns that secret
// together with the code. Trying a wrong code first shows that the secret can still be used after
// a failed attempt.
TEST_F(AccountUserTest, TheCodeStepSendsTheSecretBackAndSignsIn)
{
    start(R"({"account": {"accounts": [{"name": "ann", "password": "pw", "verify": "tfa_check", "email": "a@x"}]}})");
    setApiServer();
    const auto first = resultOf(user().login(passwordRequest("ann", "pw")));
    ASSERT_TRUE(first.value) << first.failure.toStdString();
    EXPECT_EQ(first.value->tfaType, std::optional<QString>(QStringLiteral("tfa_check")));
    ASSERT_TRUE(first.value->secret && first.value->user);
    EXPECT_EQ(first.value->user->email, QStringLiteral("a@x"));

    // The second step sends no password: the user's name from the first reply, the secret and the
    // code stand in for it.
    LoginRequest code;
    code.username = first.value->user->name;
    code.id = QStringLiteral("123456789");
    code.uuid = QStringLiteral("uuid");
    code.type = QStringLiteral("email_code");
    code.secret = first.value->secret;
    // The code goes into two fields. The account asks for tfa_check while the request's type is
    // email_code, and the test fills both fields alike.
    code.verificationCode = QStringLiteral("654321");
    code.tfaCode = code.verificationCode;
    const auto wrong = resultOf(user().login(code));
    EXPECT_FALSE(wrong.value);
    EXPECT_TRUE(wrong.failure.contains(QStringLiteral("Wrong verification code"))) << wrong.failure.toStdString();

    code.verificationCode = QStringLiteral("123456");
    // tfaCode is a copy and still holds 654321, so it has to be set again with the new code.
    code.tfaCode = code.verificationCode;
    const auto signedIn = resultOf(user().login(code));
    ASSERT_TRUE(signedIn.value) << signedIn.failure.toStdString();
    EXPECT_EQ(signedIn.value->type, std::optional<QString>(QStringLiteral("access_token")));
    EXPECT_TRUE(signedIn.value->accessToken);
    EXPECT_EQ(user().userName().value(), QStringLiteral("ann"));
}

// The check asks the server whose token is stored. A refusal, here 400 or 401, signs the user out;
// a dropped connection says nothing about the token, so the user stays signed in and sees a
// network error.
TEST_F(AccountUserTest, TheCurrentUserCheckFollowsTheServersAnswer)
{
    start();
    setApiServer();
    const auto in = resultOf(user().login(passwordRequest("tester", "test-peer")));
    ASSERT_TRUE(in.value && in.value->accessToken) << in.failure.toStdString();
    const QString token = *in.value->accessToken;
    struct Row {
        const char* what;
        const char* faults;
        QString token;
        bool signedIn;  // after the check
        bool networkError;
    };
    // The order matters for the error text: the dropped connection leaves one behind, and the 400
    // row after it expects none, so the check has to clear the old error too.
    const Row rows[] = {
        {"the token's user", "{}", token, true, false},
        {"a server that cannot be reached", R"({"POST /api/currentUser": {"drop": true}})", token, true, true},
        {"400", R"({"POST /api/currentUser": {"status": 400}})", token, false, false},
        {"401 for an unknown token", "{}", QStringLiteral("unknown"), false, false},
    };
    for (const Row& row : rows) {
        // The check alone: no address-book or group pulls after it.
        writeAnswers((std::string(R"({"build": {"disable_ab": true, "disable_group_panel": true}, "account": {"faults": )") + row.faults + "}}").c_str());
        // The token and the user are stored anew for each row, since the refusal in the 400 row
        // empties them before the last row runs.
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("access_token"), row.token)));
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"tester"})"))));
        ASSERT_TRUE(waitFor(user().refreshCurrentUser())) << row.what;
        // A rejected token's reset runs on after the check.
        EXPECT_TRUE(test_support::waitUntil([&] { return user().isLogin() == row.signedIn; })) << row.what;
        EXPECT_EQ(!user().networkError().value().isEmpty(), row.networkError) << row.what;
        // The stored token follows the sign-in: it is kept in the first two rows and gone after
        // the last two.
        EXPECT_EQ(local("access_token").isEmpty(), !row.signedIn) << row.what;
    }
    const auto seen = requests();
    ASSERT_FALSE(seen.empty());
    // With the address book and the groups switched off, the last thing asked of the server is the
    // check itself.
    EXPECT_EQ(seen.back().value(QStringLiteral("path")).toString(), QStringLiteral("/api/currentUser"));
    EXPECT_EQ(seen.back().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
              QStringLiteral("Bearer ***"));
}

TEST_F(AccountUserTest, TheProviderListComesFromTheLoginOptions)
{
    start();
    setApiServer();
    struct Row {
        const char* options;
        const char* providers;
    };
    // An entry oidc/github gives the name github, and sso, without such a prefix, is left out. A
    // common-oidc/ entry carries a JSON list of its own; in the second row that list replaces the
    // plain github entry instead of joining it. A list that cannot be parsed gives no providers
    // and no failure.
    const Row rows[] = {
        {R"(["oidc/github", "sso", "oidc/google"])", R"([{"name":"github"},{"name":"google"}])"},
        {R"(["oidc/github", "common-oidc/[{\"name\":\"Okta\",\"icon\":\"<svg/>\"}]"])",
         R"([{"icon":"<svg/>","name":"Okta"}])"},
        {R"([])", R"([])"},
        {R"(["common-oidc/not json"])", R"([])"},
    };
    for (const Row& row : rows) {
        writeAnswers((std::string(R"({"account": {"login_options": )") + row.options + "}}").c_str());
        // The query needs no signed-in user, only the server address that setApiServer() stored.
        const auto providers = resultOf(UserModel::queryOidcLoginOptions(engine_));
        ASSERT_TRUE(providers.value) << row.options;
        // QJsonObject keeps its keys sorted, so icon stands before name here although the server's
        // text has them the other way round.
        EXPECT_EQ(QJsonDocument(*providers.value).toJson(QJsonDocument::Compact), QByteArray(row.providers))
            << row.options;
    }
}

} // namespace
} // namespace app
