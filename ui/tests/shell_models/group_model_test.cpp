// The accessible device groups, users and devices against the local account
// server: pages, merges, order, selection, and a rejected token.

#include "models/account/group_model.h"

#include "models/account/user_model.h"
#include "tests/shell_models/account_server_test.h"

namespace app {
namespace {

using test::resultOf;
using test::waitFor;

// Builds the text of a JSON array of devices with the ids 500 to 499 + count, so 250 gives 500 to
// 749, and "[]" for none. The closing bracket is its last character, which a test below overwrites
// to append one more record.
std::string seedDevices(int count)
{
    std::string devices = "[";
    for (int i = 0; i < count; ++i) {
        // The comma goes before each record but the first, since JSON allows none after the last.
        devices += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(500 + i) +
                   R"(","user_name":"ann","device_group_name":"lab","info":{"os":"Linux / 6.1","device_name":"h)" +
                   std::to_string(i) + R"("}})";
    }
    return devices + "]";
}

class GroupModelTest : public test::AccountServerTest {
protected:
    // The account argument is pasted in as raw JSON, so it must be one complete value. The
    // function returns void because the ASSERT macros leave the function they stand in with a
    // plain return.
    void startSignedIn(const std::string& account)
    {
        start((R"({"build": {"disable_ab": true}, "account": )" + account + "}").c_str());
        setApiServer();
        LoginRequest request;
        request.username = QStringLiteral("tester");
        request.password = QStringLiteral("test-peer");
        request.type = QStringLiteral("account");
        const auto in = resultOf(engine_.registry().get<UserModel>().login(request));
        ASSERT_TRUE(in.value && in.value->accessToken) << in.failure.toStdString();
        // The test stores the token itself after the login. The pull test then checks that each
        // later request carries a bearer header.
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("access_token"), *in.value->accessToken)));
    }
    GroupModel& groups() { return engine_.registry().get<GroupModel>(); }
    // Counts over the whole request log, so earlier pulls of the same test are included. The path
    // must match exactly.
    std::size_t requestsTo(const char* path)
    {
        std::size_t n = 0;
        for (const QJsonObject& r : requests()) {
            n += r.value(QStringLiteral("path")).toString() == QLatin1String(path);
        }
        return n;
    }
};

// The seed gives the model work to do: "lab" comes twice and before "desk", and the signed-in
// "tester" is not the first user. The 250 devices are too many for one page.
const std::string kSeed = R"({
    "device_groups": [{"name": "lab"}, {"name": "desk"}, {"name": "lab"}],
    "users": [{"name": "ann"}, {"name": "tester", "is_admin": true}, {"name": "bob"}],
    "devices": )" + seedDevices(250) + "}";

TEST_F(GroupModelTest, APullReadsEveryPageMergesByKeyAndPutsTheUserFirst)
{
    startSignedIn(kSeed);
    ASSERT_TRUE(waitFor(groups().pull()));
    EXPECT_TRUE(groups().groupLoadError().value().isEmpty()) << groups().groupLoadError().value().toStdString();
    // 250 devices arrive in three requests, so losing a page would show in the list size below.
    EXPECT_EQ(requestsTo("/api/peers"), 3u);
    EXPECT_EQ(groups().peerList().size(), 250);
    EXPECT_EQ(groups().deviceGroups(), (QStringList{QStringLiteral("desk"), QStringLiteral("lab")}))
        << "sorted, one entry per name";
    // The seed order is ann, tester, bob. The signed-in user moves to the front and ann follows.
    ASSERT_EQ(groups().users().size(), 3);
    EXPECT_EQ(groups().users()[0].name, QStringLiteral("tester"));
    EXPECT_EQ(groups().users()[1].name, QStringLiteral("ann"));
    const PeerPtr first = groups().peerList().first();
    // The seed says "Linux / 6.1"; the platform is just the part before the slash.
    EXPECT_EQ(first->platform, QStringLiteral("Linux"));
    EXPECT_EQ(first->loginName, QStringLiteral("ann"));
    EXPECT_EQ(first->deviceGroupName, QStringLiteral("lab"));

    // Every read names the bearer and nothing else of its own: it has no body.
    for (const QJsonObject& r : requests()) {
        // The login comes before there is a token and has to send the credentials, so the rule for
        // reads does not apply to it.
        if (r.value(QStringLiteral("path")).toString() == QLatin1String("/api/login")) {
            continue;
        }
        const QJsonObject headers = r.value(QStringLiteral("headers")).toObject();
        const std::string path = r.value(QStringLiteral("path")).toString().toStdString();
        EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QStringLiteral("GET")) << path;
        EXPECT_FALSE(headers.contains(QStringLiteral("content-type"))) << path;
        EXPECT_TRUE(headers.value(QStringLiteral("authorization")).toString().startsWith(QLatin1String("Bearer ")))
            << path;
    }

    // The cache of this token holds the same lists.
    auto load = core().mainLoadGroup();
    ASSERT_TRUE(waitFor(load));
    const QJsonObject cache = QJsonDocument::fromJson(load.result().toUtf8()).object();
    EXPECT_EQ(cache.value(QStringLiteral("peers")).toArray().size(), 250);
    // The count covers the top-level keys of the cache, with "peers" among them. A key added to
    // the cache must be counted here too.
    EXPECT_EQ(cache.keys().size(), 4);
}

TEST_F(GroupModelTest, SelectionAndOnlineFlagsSurviveAPullWhereTheyStillApply)
{
    startSignedIn(kSeed);
    ASSERT_TRUE(waitFor(groups().pull()));
    groups().selectedAccessibleItemName().setValue(QStringLiteral("desk"));
    // The seed has no online flag, so a true value after the next pull can come only from the peer
    // already in the list.
    groups().peerList().first()->online = true;
    ASSERT_TRUE(waitFor(groups().pull()));
    EXPECT_EQ(groups().selectedAccessibleItemName().value(), QStringLiteral("desk"));
    EXPECT_TRUE(groups().peerList().first()->online);
    // No group or user has this name, so the pull clears the selection, while "desk" above was
    // kept.
    groups().selectedAccessibleItemName().setValue(QStringLiteral("gone"));
    ASSERT_TRUE(waitFor(groups().pull()));
    EXPECT_EQ(groups().selectedAccessibleItemName().value(), QString());
    // The three pulls before this one each read the user list once. The count stays at 3 because
    // this call sends nothing.
    ASSERT_TRUE(waitFor(groups().pull(false)));
    EXPECT_EQ(requestsTo("/api/users"), 3u) << "without force an initialized model does not pull";
}

TEST_F(GroupModelTest, ARecordRepeatedOnALaterPageKeepsTheFirstPlaceWithTheLastContent)
{
    // Device 500 comes again last, on the third page, from another user.
    std::string devices = seedDevices(250);
    // Turns the closing bracket into a comma so that a 251st record and a new bracket can follow.
    devices.back() = ',';
    devices += R"({"id":"500","user_name":"bob","device_group_name":"desk","info":{"os":"Windows"}}])";
    startSignedIn(R"({"users": [{"name": "tester"}], "devices": )" + devices + "}");
    ASSERT_TRUE(waitFor(groups().pull()));
    // 251 records with 250 different ids. Device 500 keeps the first place but now belongs to bob,
    // and 749 is still last, so the repeat was not appended.
    ASSERT_EQ(groups().peerList().size(), 250);
    EXPECT_EQ(groups().peerList().first()->id, QStringLiteral("500"));
    EXPECT_EQ(groups().peerList().first()->loginName, QStringLiteral("bob"));
    EXPECT_EQ(groups().peerList().last()->id, QStringLiteral("749"));
}

TEST_F(GroupModelTest, AResetForgetsTheSelectionSoTheNextAccountStartsUnfiltered)
{
    startSignedIn(kSeed);
    ASSERT_TRUE(waitFor(groups().pull()));
    // Three values are set, and the reset is expected to clear just the selected name along with
    // the lists.
    groups().isSelectedDeviceGroup().setValue(true);
    groups().selectedAccessibleItemName().setValue(QStringLiteral("lab"));
    groups().searchAccessibleItemNameText().setValue(QStringLiteral("la"));
    ASSERT_TRUE(waitFor(groups().reset()));
    EXPECT_EQ(groups().selectedAccessibleItemName().value(), QString());
    EXPECT_TRUE(groups().peerList().isEmpty());
    EXPECT_TRUE(groups().isSelectedDeviceGroup().value()) << "the page's own choices stay";
    EXPECT_EQ(groups().searchAccessibleItemNameText().value(), QStringLiteral("la"));
}

TEST_F(GroupModelTest, FailuresByList)
{
    struct Row {
        const char* what;
        // A JSON object keyed by method and path, giving the answer that replaces the normal one.
        const char* faults;
        qsizetype devices;
        const char* error; // start of groupLoadError, "" none
    };
    const Row rows[] = {
        {"device groups failing still give users and devices",
         R"({"GET /api/device-group/accessible": {"status": 404}})", 250, ""},
        {"users needing an administrator", R"({"GET /api/users": {"error": "Admin required!"}})", 0,
         "pull_group_failed_tip: upgrade_pellora_server_pro_to_{1.1.10}_tip"},
        {"devices failing", R"({"GET /api/peers": {"status": 500, "body": "not_json"}})", 0,
         "pull_group_failed_tip: HTTP 500, this is not JSON"},
    };
    startSignedIn(kSeed);
    for (const Row& row : rows) {
        // Without the reset, the 250 devices of the first row could still be in the list when the
        // second row expects none.
        ASSERT_TRUE(waitFor(groups().reset()));
        // The new answers carry only faults, yet the first row still expects 250 devices: the
        // lists given at the start stay in use.
        writeAnswers((std::string(R"({"build": {"disable_ab": true}, "account": {"faults": )") + row.faults + "}}").c_str());
        ASSERT_TRUE(waitFor(groups().pull()));
        EXPECT_EQ(groups().peerList().size(), row.devices) << row.what;
        const QString error = groups().groupLoadError().value();
        // Every string starts with the empty one, so a row without an error needs its own check
        // for emptiness.
        EXPECT_TRUE(*row.error ? error.startsWith(QLatin1String(row.error)) : error.isEmpty())
            << row.what << ": " << error.toStdString();
    }
}

// A 401 is handled apart from the other failures: it ends the sign-in instead of just filling the
// error text.
TEST_F(GroupModelTest, ARejectedTokenSignsOutAndWritesNoCache)
{
    startSignedIn(kSeed);
    writeAnswers(R"({"build": {"disable_ab": true}, "account": {"faults": {"GET /api/peers": {"status": 401}}}})");
    ASSERT_TRUE(waitFor(groups().pull()));
    // The sign-out is polled for, as it need not be complete when the pull finishes.
    EXPECT_TRUE(test_support::waitUntil([&] { return !engine_.registry().get<UserModel>().isLogin(); }));
    auto load = core().mainLoadGroup();
    ASSERT_TRUE(waitFor(load));
    EXPECT_TRUE(load.result().isEmpty());
}

} // namespace
} // namespace app
