// The account payloads: peers of the device groups, and the sign-in request
// and reply.

#include "models/account/account_payloads.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <stdexcept>

namespace app {
namespace {

// Feeds literal JSON to the account payload types and checks what they become: peers made from
// device entries, the exact bytes of a sign-in request, and the fields of a sign-in reply. This
// helper turns a literal into the object that the fromJson functions take. Text that is not a JSON
// object yields an empty object here, so a typo in a literal shows up as missing fields rather
// than as a parse error.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(PeerPayload, BecomesAPeerWithThePlatformOfItsOsText)
{
    struct Row {
        const char* os; // JSON value of "os", nullptr: absent
        const char* platform;
    };
    // Letter case does not matter, so "WINDOWS / 11" still gives "Windows". "Windows 11" without a
    // slash gives no platform, while "Debian GNU/Linux 12" does give "Linux". A number or a
    // missing "os" leaves the platform empty instead of throwing.
    const Row rows[] = {
        {R"("Windows / 10.0.19045")", "Windows"}, {R"("WINDOWS / 11")", "Windows"},
        {R"("macOS / 14.1")", "Mac OS"},          {R"("Android / 13")", "Android"},
        {R"("linux / 6.1")", "Linux"},            {R"("Debian GNU/Linux 12")", "Linux"},
        {R"("Windows 11")", ""},                  {R"("FreeBSD / 14")", ""},
        {"42", ""},                               {nullptr, ""},
    };
    for (const Row& row : rows) {
        // The rows hold raw JSON, quotes included, so 42 goes in as a number and the texts as
        // strings.
        const QByteArray info = row.os ? QByteArray(R"({"os":)") + row.os + "}" : QByteArray("{}");
        const QByteArray json = R"({"id":"123","user_name":"ann","device_group_name":"lab","info":)" + info + "}";
        const PeerPtr peer = PeerPayload::fromJson(object(json.constData())).toPeer();
        // The pointer is used right below, so a null one has to end the test here.
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->platform, QLatin1String(row.platform)) << json.constData();
        EXPECT_EQ(peer->id, QStringLiteral("123"));
        EXPECT_EQ(peer->loginName, QStringLiteral("ann"));
        EXPECT_EQ(peer->deviceGroupName, QStringLiteral("lab"));
    }
    const PeerPtr full = PeerPayload::fromJson(object(R"({"id":"9","info":{"username":"u","device_name":"host"}})")).toPeer();
    EXPECT_EQ(full->username, QStringLiteral("u"));
    EXPECT_EQ(full->hostname, QStringLiteral("host"));
    // An "info" that is a list or a text counts as absent: the peer is still made, with empty
    // fields.
    for (const char* info : {R"([1,2])", R"("text")"}) {
        const PeerPtr p = PeerPayload::fromJson(object((QByteArray(R"({"id":"9","info":)") + info + "}").constData())).toPeer();
        EXPECT_EQ(p->username, QString()) << info;
        EXPECT_EQ(p->hostname, QString()) << info;
        EXPECT_EQ(p->platform, QString()) << info;
    }
    // The top level is stricter than "info": a number as the id or a text as the status is
    // refused.
    EXPECT_THROW(PeerPayload::fromJson(object(R"({"id":5})")), std::runtime_error);
    EXPECT_THROW(PeerPayload::fromJson(object(R"({"status":"on"})")), std::runtime_error);
}

TEST(LoginRequest, WritesItsKeysInOrderAndOnlyTheOptionalOnesThatAreSet)
{
    LoginRequest password;
    password.username = QStringLiteral("ann");
    password.password = QStringLiteral("pw");
    password.id = QStringLiteral("123");
    password.uuid = QStringLiteral("u-1");
    password.type = QStringLiteral("account");
    // The comparison is by bytes, so the order of the keys is fixed as well. autoLogin is written
    // as true without being set here, and unset fields such as verificationCode leave no key
    // behind. The device information goes in as a nested object, not as a quoted text.
    EXPECT_EQ(password.toJson(QStringLiteral(R"({"os":"Linux"})")),
              QByteArray(R"({"username":"ann","password":"pw","id":"123","uuid":"u-1","autoLogin":true,)"
                         R"("type":"account","deviceInfo":{"os":"Linux"}})"));

    LoginRequest code;
    code.id = QStringLiteral("123");
    code.uuid = QStringLiteral("u-1");
    code.type = QStringLiteral("email_code");
    code.verificationCode = QStringLiteral("123456");
    code.tfaCode = QStringLiteral("123456");
    code.secret = QStringLiteral("s");
    // Without a user name and password those two keys are left out, and the three optional ones
    // appear between type and deviceInfo.
    EXPECT_EQ(code.toJson(QStringLiteral("not json")),
              QByteArray(R"({"id":"123","uuid":"u-1","autoLogin":true,"type":"email_code",)"
                         R"("verificationCode":"123456","tfaCode":"123456","secret":"s","deviceInfo":{}})"))
        << "device information that does not read is sent as an empty object";
}

TEST(LoginResponse, ReadsTheSignInReplyAndRefusesWrongTypes)
{
    const LoginResponse signedIn =
        LoginResponse::fromJson(object(R"({"access_token":"t","type":"access_token","user":{"name":"ann"}})"));
    EXPECT_EQ(signedIn.accessToken, std::optional<QString>(QStringLiteral("t")));
    ASSERT_TRUE(signedIn.user);
    EXPECT_EQ(signedIn.user->name, QStringLiteral("ann"));

    // A user of null reads the same as no user at all, which a reply that still asks for a code
    // can contain.
    const LoginResponse code = LoginResponse::fromJson(object(R"({"type":"email_check","secret":"s","user":null})"));
    EXPECT_FALSE(code.accessToken);
    EXPECT_FALSE(code.tfaType);
    EXPECT_FALSE(code.user);
    EXPECT_EQ(code.secret, std::optional<QString>(QStringLiteral("s")));

    // A present field of the wrong type throws: a number as the token, a text as the user, a
    // boolean as the type.
    for (const char* bad : {R"({"access_token":1})", R"({"user":"ann"})", R"({"tfa_type":true})"}) {
        EXPECT_THROW(LoginResponse::fromJson(object(bad)), std::runtime_error) << bad;
    }
}

} // namespace
} // namespace app
