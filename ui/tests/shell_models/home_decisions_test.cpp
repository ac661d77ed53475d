// The home tab's decisions without a display: which card shows, what the
// status line says, which peers the ID box suggests and how high the list
// is, when the one-time password is offered, and how an incoming-only
// main window is sized.

#include "models/home/home_cards.h"
#include "models/home/id_suggestions.h"
#include "models/home/incoming_only_size.h"
#include "models/home/online_status.h"
#include "models/cm/server_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

// Gives the card as a word, so a failed row prints "daemon" and not a number. The switch has no
// default, which lets a compiler warn about a card added later; the question mark is for values
// outside the enum.
const char* name(HomeCard card)
{
    switch (card) {
    case HomeCard::none:
        return "none";
    case HomeCard::update:
        return "update";
    case HomeCard::error:
        return "error";
    case HomeCard::screenRecording:
        return "screenRecording";
    case HomeCard::accessibility:
        return "accessibility";
    case HomeCard::inputMonitoring:
        return "inputMonitoring";
    case HomeCard::daemon:
        return "daemon";
    case HomeCard::quit:
        return "quit";
    }
    return "?";
}

// A plain build with an update known, a core error, every permission missing
// and no daemon, so each row switches off what lets a later card through.
HomeCardInputs everythingWrong()
{
    // Fields not set here keep their defaults, and the rows count on that: the "not installed"
    // row, for example, has to switch installed off itself.
    HomeCardInputs in;
    in.updateUrl = QStringLiteral("https://example.org/release");
    in.uriPrefix = QStringLiteral("pellora://");
    in.coreErrorText = QStringLiteral("Broken pipe");
    in.canScreenRecording = [] { return false; };
    in.processTrusted = [] { return false; };
    in.canInputMonitoring = [] { return false; };
    in.daemonInstalled = [] { return false; };
    return in;
}

// The rows walk down the order of precedence: update, error, permissions, daemon, quit. Each one
// switches off the conditions above the card it wants to see, so a change to that order in
// chooseHomeCard breaks the rows next to it.
TEST(HomeCards, TheFirstCardThatAppliesShows)
{
    // One callable serves the permission checks and the daemon check, as they all take nothing and
    // return a bool.
    const auto granted = [] { return true; };
    struct Row {
        const char* what;
        // Changes a fresh copy of the worst case, so a row lists only its differences from it.
        std::function<void(HomeCardInputs&)> change;
        HomeCard expected;
    };
    const Row rows[] = {
        {"update first", [](HomeCardInputs&) {}, HomeCard::update},
        {"custom client: never the update", [](HomeCardInputs& in) { in.customClient = true; }, HomeCard::error},
        {"another link prefix: never the update",
         [](HomeCardInputs& in) { in.uriPrefix = QStringLiteral("other://"); }, HomeCard::error},
        {"update dismissed: the error", [](HomeCardInputs& in) { in.updateCardDismissed = true; }, HomeCard::error},
        {"no update, no error: screen recording",
         [](HomeCardInputs& in) {
             // Both go, because either of them would win over the permission cards.
             in.updateUrl.clear();
             in.coreErrorText.clear();
         },
         HomeCard::screenRecording},
        {"outgoing-only: only input monitoring of the permissions",
         [](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             // Screen recording and process trust are still refused here, but an outgoing-only
             // client does not ask for them. Input monitoring is then the first card that applies.
             in.outgoingOnly = true;
         },
         HomeCard::inputMonitoring},
        {"permissions granted: the daemon",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             // The assignment runs from right to left and hands the same callable to all three
             // checks. The daemon is still reported missing, so its card is next.
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = granted;
         },
         HomeCard::daemon},
        {"service stopped: no daemon card",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = granted;
             // The daemon is missing as in the row before; the stopped service alone takes the
             // card away.
             in.serviceStopped = true;
         },
         HomeCard::none},
        {"not installed: no daemon card",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = granted;
             // Same inputs as the daemon row except for this flag, so the flag is what removes the
             // card.
             in.installed = false;
         },
         HomeCard::none},
        {"outgoing-only: no daemon card",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             // Granting input monitoring is enough, since the other two permissions are not asked
             // for when outgoing-only.
             in.canInputMonitoring = granted;
             in.outgoingOnly = true;
         },
         HomeCard::none},
        {"incoming-only with nothing else: quit",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             // The daemon has to be installed as well, or its card would come before the quit
             // button.
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = in.daemonInstalled = granted;
             in.incomingOnly = true;
         },
         HomeCard::quit},
        {"hide-help-cards hides the update and does not give way to the error",
         [](HomeCardInputs& in) { in.hideHelpCards = true; }, HomeCard::none},
        {"hide-help-cards hides a permission card",
         [](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             // The missing screen recording permission still takes the turn although its card is
             // hidden. The result is none, not the daemon card, even though the daemon is missing
             // too.
             in.hideHelpCards = true;
         },
         HomeCard::none},
        {"hide-help-cards leaves the daemon card",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = granted;
             // The option covers the update and permission cards but not this one: the result is
             // the same as in the daemon row without it.
             in.hideHelpCards = true;
         },
         HomeCard::daemon},
        {"hide-help-cards leaves the quit button",
         [granted](HomeCardInputs& in) {
             in.updateUrl.clear();
             in.coreErrorText.clear();
             in.canScreenRecording = in.processTrusted = in.canInputMonitoring = in.daemonInstalled = granted;
             in.incomingOnly = true;
             // With the option set, an incoming-only client still gets its quit button.
             in.hideHelpCards = true;
         },
         HomeCard::quit},
    };
    for (const Row& row : rows) {
        // Built anew for each row, so no change leaks into the next one.
        HomeCardInputs in = everythingWrong();
        row.change(in);
        EXPECT_STREQ(name(chooseHomeCard(in)), name(row.expected)) << row.what;
    }
}

TEST(HomeCards, UpdateSaysUpdateWhenInstalledAndDownloadOtherwise)
{
    // The second argument tells whether the program is installed, and the label of the button
    // depends on it.
    EXPECT_EQ(homeCardTexts(HomeCard::update, true).button, QStringLiteral("Update"));
    EXPECT_EQ(homeCardTexts(HomeCard::update, false).button, QStringLiteral("Download"));
    const HomeCardTexts daemon = homeCardTexts(HomeCard::daemon, true);
    // The daemon card has a text and a button but no title, so a view must cope with an empty
    // title.
    EXPECT_TRUE(daemon.title.isEmpty());
    EXPECT_EQ(daemon.text, QStringLiteral("install_daemon_tip"));
    EXPECT_EQ(daemon.button, QStringLiteral("Install"));
    EXPECT_EQ(homeCardTexts(HomeCard::accessibility, true).help, QStringLiteral("Help"));
}

// A stopped service is looked at before the status, so a status of ready cannot hide it. The tip
// about an own server needs three things at once: ready, the public server, and not incoming-only.
TEST(OnlineStatus, TheLineFollowsTheFirstConditionThatHolds)
{
    using S = StateGlobal::SvcStatus;
    struct Row {
        const char* what;
        bool stopped;
        S status;
        bool publicServer;
        bool incomingOnly;
        // Filled in the order text, dot colour, start-service link, own-server tip. The link is
        // set just in the stopped row and the tip just in the first.
        StatusLineLook expected;
    };
    const Row rows[] = {
        {"ready on the public server", false, S::ready, true, false, {"Ready", 0xFF32BEA6, false, true}},
        {"ready on an own server", false, S::ready, false, false, {"Ready", 0xFF32BEA6, false, false}},
        {"ready, incoming-only: no tip", false, S::ready, true, true, {"Ready", 0xFF32BEA6, false, false}},
        {"connecting", false, S::connecting, true, false, {"connecting_status", 0xFFF5853B, false, false}},
        {"not ready", false, S::notReady, true, false, {"not_ready_status", 0xFFE04F5F, false, false}},
        {"stopped wins over ready", true, S::ready, true, false,
         {"Service is not running", 0xFFF5853B, true, false}},
    };
    for (const Row& row : rows) {
        const StatusLineLook look = statusLineLook(row.stopped, row.status, row.publicServer, row.incomingOnly);
        EXPECT_EQ(look.text, row.expected.text) << row.what;
        EXPECT_EQ(look.dotColor, row.expected.dotColor) << row.what;
        EXPECT_EQ(look.startServiceLink, row.expected.startServiceLink) << row.what;
        EXPECT_EQ(look.ownServerTip, row.expected.ownServerTip) << row.what;
    }
}

// The status decides whether an answer is accepted. It must be a whole number: 1 is ready, 0 is
// connecting, and both -1 and 2 read as not ready, while 1.5, the string "1" or a missing field
// refuse the answer.
TEST(OnlineStatus, StatusAnswersAreReadOrRefusedWhole)
{
    using S = StateGlobal::SvcStatus;
    struct Row {
        const char* text;
        std::optional<S> status;
        // Optional on its own: a count that is absent or sent as the string "2" is left out, and
        // the status is still accepted.
        std::optional<int> count;
    };
    const Row rows[] = {
        {R"({"status_num":1,"video_conn_count":2})", S::ready, 2},
        {R"({"status_num":0})", S::connecting, std::nullopt},
        {R"({"status_num":-1,"video_conn_count":"2"})", S::notReady, std::nullopt},
        {R"({"status_num":2})", S::notReady, std::nullopt},
        {R"({"status_num":1.5})", std::nullopt, std::nullopt},
        {R"({"status_num":"1"})", std::nullopt, std::nullopt},
        {R"({"video_conn_count":1})", std::nullopt, std::nullopt},
        {R"([1])", std::nullopt, std::nullopt},
        {R"({"status_num":)", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        QString why;
        const auto parsed = parseConnectStatus(QString::fromUtf8(row.text), &why);
        // This has to be an ASSERT, because both optionals are dereferenced below once they are
        // known to agree.
        ASSERT_EQ(parsed.has_value(), row.status.has_value()) << row.text;
        if (!parsed) {
            // A refusal must give its reason through the second argument.
            EXPECT_FALSE(why.isEmpty()) << row.text;
            continue;
        }
        EXPECT_EQ(parsed->status, *row.status) << row.text;
        EXPECT_EQ(parsed->videoConnCount, row.count) << row.text;
    }
}

// Fields left out are empty strings, which a search text cannot match. The id is stored as given,
// blanks included.
PeerPtr peer(const char* id, const char* username = "", const char* hostname = "", const char* alias = "")
{
    auto p = std::make_shared<Peer>();
    p->id = QString::fromLatin1(id);
    p->username = QString::fromLatin1(username);
    p->hostname = QString::fromLatin1(hostname);
    p->alias = QString::fromLatin1(alias);
    return p;
}

// Keeps the order of the list, so comparing the ids also checks the order of the suggestions.
QStringList ids(const PeerList& peers)
{
    QStringList out;
    for (const auto& p : peers) {
        out.append(p->id);
    }
    return out;
}

TEST(IdSuggestions, NumbersMatchWithoutBlanksAndTextMatchesAnyFieldInAnyCase)
{
    // The last id contains a blank and the second host name too, so the rows can tell where blanks
    // count and where they do not.
    const PeerList peers{peer("987654321", "ann", "lab"), peer("123456789", "bob", "Build Box", "Office"),
                         peer("555 666", "carol", "mini")};
    struct Row {
        const char* typed;
        QStringList expected;
    };
    // "987 654" is a number and is searched as 987654. "build box" is text and keeps its blank, so
    // "buildbox" finds nothing. "5" occurs in all three ids, and they come back in list order.
    const Row rows[] = {
        {"987 654", {QStringLiteral("987654321")}},
        {"123 456 789", {QStringLiteral("123456789")}},
        {"OFFICE", {QStringLiteral("123456789")}},
        {"build box", {QStringLiteral("123456789")}},
        {"buildbox", {}},
        {"AnN", {QStringLiteral("987654321")}},
        {"5", {QStringLiteral("987654321"), QStringLiteral("123456789"), QStringLiteral("555 666")}},
        {"nobody", {}},
    };
    for (const Row& row : rows) {
        // The last argument says that the peers are loaded; the next test covers what happens
        // before that.
        EXPECT_EQ(ids(suggestPeers(QString::fromLatin1(row.typed), peers, true)), row.expected) << row.typed;
    }
    // The query is where the two kinds part: a number loses its blanks, other text is put in lower
    // case and keeps them.
    EXPECT_EQ(suggestionQuery(QStringLiteral("123 456")), QStringLiteral("123456"));
    EXPECT_EQ(suggestionQuery(QStringLiteral("Build Box")), QStringLiteral("build box"));
}

TEST(IdSuggestions, EmptyTextGivesNoneAndUnloadedPeersOnePlaceholder)
{
    const PeerList peers{peer("1")};
    // An empty box gives no suggestions even while the peers are loading, so it is checked before
    // the loaded flag.
    EXPECT_TRUE(suggestPeers(QString(), peers, true).isEmpty());
    EXPECT_TRUE(suggestPeers(QString(), peers, false).isEmpty());
    // While the peers load, one peer with an empty id stands in for the list. Code that shows or
    // picks a suggestion must expect that empty id.
    const PeerList waiting = suggestPeers(QStringLiteral("1"), {}, false);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_TRUE(waiting.front()->id.isEmpty());
    EXPECT_TRUE(suggestPeers(QStringLiteral("1"), {}, true).isEmpty()) << "loaded and nothing known";
}

TEST(IdSuggestions, TheListGrowsWithItsRowsUpTo200)
{
    // Four rows need 193, so the limit of 200 is reached with the fifth, and 40 rows are no
    // higher.
    const std::vector<std::pair<int, int>> rows{{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {40, 200}};
    for (const auto& [n, height] : rows) {
        EXPECT_EQ(suggestionListHeight(n), height) << n << " rows";
    }
    EXPECT_EQ(kSuggestionListMaxWidth, 319);
}

// The password is offered by default, and an unknown method counts as the default too. Approval by
// click hides it whatever the method, as the row with "use-temporary-password" shows.
TEST(OneTimePassword, OfferedUnlessApprovedByClickOrPermanentOnly)
{
    struct Row {
        const char* approve;
        const char* method;
        bool shown;
    };
    const Row rows[] = {
        {"", "", true},
        {"password", "use-temporary-password", true},
        {"", "use-both-passwords", true},
        {"", "something else", true},
        {"click", "", false},
        {"click", "use-temporary-password", false},
        {"", "use-permanent-password", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(oneTimePasswordShown(QString::fromLatin1(row.approve), QString::fromLatin1(row.method)), row.shown)
            << row.approve << " / " << row.method;
    }
}

// Writes each call down as text in one list, so a test can check the calls and their order
// together.
struct RecordingSizer : MainWindowSizer {
    void setSize(QSize size) override { calls.append(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height())); }
    void setResizable(bool resizable) override
    {
        calls.append(resizable ? QStringLiteral("resizable") : QStringLiteral("fixed"));
    }
    QStringList calls;
};

TEST(IncomingOnlySize, HomeFitsItsContentAndSettingsGetsRoom)
{
    RecordingSizer sizer;
    IncomingOnlySizePolicy policy(sizer);
    // The fallback equals a measured content of 280x300 with 2 added to the width and 38 to the
    // height.
    EXPECT_EQ(policy.homeSize(), QSize(282, 338)) << "before the first measurement";

    // Each page sets the size first and then whether the window can be resized. Home is fixed and
    // Settings is not.
    policy.onSelected(QStringLiteral("Home"));
    policy.onSelected(QStringLiteral("Settings"));
    EXPECT_EQ(sizer.calls, (QStringList{QStringLiteral("size 282x338"), QStringLiteral("fixed"),
                                        QStringLiteral("size 768x600"), QStringLiteral("resizable")}));

    // Drops the calls of the two page changes, so the next checks see only what measuring causes.
    sizer.calls.clear();
    EXPECT_FALSE(policy.contentMeasured(QSize(280, 300))) << "the size it has";
    EXPECT_TRUE(sizer.calls.isEmpty());
    // 280x412 becomes 282x450 with the same additions. True means the size changed; measuring the
    // same content again returns false and does not touch the window.
    EXPECT_TRUE(policy.contentMeasured(QSize(280, 412)));
    EXPECT_FALSE(policy.contentMeasured(QSize(280, 412)));
    policy.onSelected(QStringLiteral("Home"));
    // The first entry comes from the new measurement, the other two from selecting Home.
    EXPECT_EQ(sizer.calls, (QStringList{QStringLiteral("size 282x450"), QStringLiteral("size 282x450"),
                                        QStringLiteral("fixed")}));
}

} // namespace
} // namespace app
