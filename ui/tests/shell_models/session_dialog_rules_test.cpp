// The decisions of the session dialogs, and the one-second debounce on a
// clock the test moves.

#include "models/shell/session_dialog_rules.h"

#include "tests/fake_scheduler.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <map>

namespace app {
namespace {

using test_support::S;

using test::FakeScheduler;

// These tests check the decision functions behind the session dialogs, which take plain field
// values and return what to send, store or show. The two stateful helpers are used together: a
// Debouncer holds back a slider's values until they rest, and a CustomValuesSender turns what
// comes out into the messages to send. Time passes only when FakeScheduler is advanced, so the
// debounce limits are exact. The remaining functions parse or look up text and signal bad input
// with an empty optional, an error text or a default.
TEST(SessionDialogs, LoginSubmitRules)
{
    using O = LoginSubmit::Outcome;
    const std::optional<QString> none;
    const struct {
        const char* name;
        // The fields are the account name, the account password, the connection password and
        // whether to remember the account. An empty optional is a field the dialog does not have,
        // which differs from one left blank: a missing password does not stop the account rows,
        // but a blank one does.
        LoginFields fields;
        O outcome;
        const char* user;
        const char* pass;
        bool store;
    } rows[] = {
        {"password only", {none, none, S(" pw "), false}, O::send, "", "pw", false},
        {"blank password does nothing", {none, none, S("   "), false}, O::nothing, "", "", false},
        {"blank user name", {S("  "), S("x"), none, true}, O::emptyUsername, "", "", false},
        {"blank user name with a password filled", {S(""), S("x"), S("pw"), true}, O::emptyUsername, "", "", false},
        {"account trimmed, remembered", {S(" me "), S(" os "), none, true}, O::send, "me", "", true},
        {"account not remembered", {S("me"), S("os"), none, false}, O::send, "me", "", false},
        {"both with a blank password", {S("me"), S("os"), S(""), true}, O::nothing, "me", "", false},
    };
    for (const auto& row : rows) {
        const LoginSubmit s = decideLoginSubmit(row.fields);
        EXPECT_EQ(s.outcome, row.outcome) << row.name;
        // The texts are compared only when something is to be sent, so the last row's "me" is not
        // checked.
        if (row.outcome == O::send) {
            EXPECT_EQ(s.osUsername, S(row.user)) << row.name;
            EXPECT_EQ(s.password, S(row.pass)) << row.name;
            EXPECT_EQ(s.storeAccount, row.store) << row.name;
        }
    }
    // Only the ends are trimmed; the space inside " os pw " survives.
    const LoginSubmit both = decideLoginSubmit({S("me"), S(" os pw "), S("pw"), true});
    EXPECT_EQ(both.osPassword, S("os pw"));
}

TEST(SessionDialogs, OnBlockNoticeStaysAwayWhileElevationIsUnderWay)
{
    const QString sid = S("sid");
    const struct {
        QStringList open;
        bool shows;
    } rows[] = {
        {{}, true},
        {{S("sid-wait-uac")}, false},
        {{S("sid-request-elevation")}, false},
        {{S("other-wait-uac"), S("sid-on-uac")}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(showsOnBlockNotice(sid, [&](const QString& tag) { return row.open.contains(tag); }), row.shows)
            << row.open.join(QLatin1Char(',')).toStdString();
    }
    // The on-uac notice puts its tip on the next line, the foreground one leaves a blank line
    // between.
    EXPECT_EQ(onBlockText(S("on-uac"), S("T"), S("tip")), S("T\ntip"));
    EXPECT_EQ(onBlockText(S("on-foreground-elevated"), S("T"), S("tip")), S("T\n\ntip"));
}

TEST(SessionDialogs, RestartText)
{
    EXPECT_EQ(restartConfirmText(S("Are you sure you want to restart"), S("tester"), S("test-peer"), S("123")),
              S("Are you sure you want to restart \ntester@test-peer(123) ?"));
    // An empty user name leaves the @ sign in place.
    EXPECT_EQ(restartConfirmText(S("Q"), S(""), S("host"), S("9")), S("Q \n@host(9) ?"));
}

TEST(SessionDialogs, OsPasswordAndAutoLogin)
{
    const struct {
        const char* typed;
        bool autoLogin;
        bool login;
        // The typed text is trimmed before it is stored. It is sent only if login is asked for and
        // something remains: "   " with login set stores an empty text and sends nothing.
        const char* stored;
        const char* auto_;
        bool send;
    } rows[] = {
        {"  secret  ", true, true, "secret", "Y", true},
        {"", true, true, "", "Y", false},
        {"secret", false, false, "secret", "", false},
        {"   ", false, true, "", "", false},
    };
    for (const auto& row : rows) {
        const OsPasswordSubmit s = decideOsPassword(S(row.typed), row.autoLogin, row.login);
        EXPECT_EQ(s.password, S(row.stored));
        EXPECT_EQ(s.autoLogin, S(row.auto_));
        EXPECT_EQ(s.send, row.send) << row.typed;
    }
    // A never-stored option starts ticked like "Y". Only the stored empty text, which is what an
    // unticked box writes, starts it unticked.
    EXPECT_TRUE(autoLoginStartsSet(std::nullopt));
    EXPECT_TRUE(autoLoginStartsSet(S("Y")));
    EXPECT_FALSE(autoLoginStartsSet(S("")));
}

TEST(SessionDialogs, ElevationSubmitAndRetry)
{
    using O = ElevationSubmit::Outcome;
    // Without the logon choice the account fields are not looked at.
    EXPECT_EQ(decideElevation(false, {}, {}).outcome, O::direct);
    EXPECT_EQ(decideElevation(true, {}, S("p")).outcome, O::emptyUsername);
    // The user name is checked first, and a single space passes as one, so here it is the missing
    // password that is reported.
    EXPECT_EQ(decideElevation(true, S(" "), {}).outcome, O::emptyPassword);
    EXPECT_EQ(decideElevation(true, S("admin"), S("p")).outcome, O::logon);
    // This one error text hides the retry button, while the other failure keeps it.
    EXPECT_FALSE(elevationErrorShowsRetry(S("No permission")));
    EXPECT_TRUE(elevationErrorShowsRetry(S("Elevation failed")));
}

// Packs a version into one number that compares in version order as long as b and c stay below
// 1000: 1.2.0 becomes 1002000 and 1.1.9 becomes 1001009. The LL factors keep the arithmetic in
// long long.
constexpr long long v(int a, int b, int c)
{
    return a * 1000000LL + b * 1000LL + c;
}

TEST(CustomImageQuality, StartValuesAndHiddenControls)
{
    const std::optional<QString> noFps;
    // The expected start lists the two hide flags, then quality and FPS. Out-of-range values are
    // replaced by the defaults 50 and 30, not clamped: quality 9 gives 50, not 10, and FPS "4"
    // gives 30 while "5" is kept. A stored 150 falls back to 50 where the More control is hidden,
    // yet 1500 stands where it is shown.
    const struct {
        const char* name;
        bool publicServer;
        bool direct;
        long long version;
        std::optional<QList<int>> quality;
        std::optional<QString> fps;
        QualityDialogStart start;
    } rows[] = {
        {"old peer, stored 150", false, true, v(1, 1, 9), QList<int>{150}, noFps, {true, true, 50, 30}},
        {"test peer 1.0.0", false, true, v(1, 0, 0), std::nullopt, noFps, {true, true, 50, 30}},
        {"direct 1.2.2 with 1500", true, true, v(1, 2, 2), QList<int>{1500}, S("60"), {false, false, 1500, 60}},
        {"1.2.0: FPS but no More", false, true, v(1, 2, 0), QList<int>{150}, S("4"), {false, true, 50, 30}},
        {"public relay hides both", true, false, v(1, 3, 0), QList<int>{90}, S("abc"), {true, true, 90, 30}},
        {"own server relayed", false, false, v(1, 3, 0), QList<int>{}, S("120"), {false, false, 50, 120}},
        {"quality below 10", false, true, v(1, 3, 0), QList<int>{9}, S("5"), {false, false, 50, 5}},
    };
    for (const auto& row : rows) {
        // The two fixed versions are the minimums for the FPS control and for More, so a 1.2.0
        // peer gets the first without the second. A public server hides both only when the
        // connection is not direct.
        const QualityDialogStart s =
            qualityDialogStart(row.publicServer, row.direct, row.version, v(1, 2, 0), v(1, 2, 2), row.quality, row.fps);
        EXPECT_EQ(s.hideFps, row.start.hideFps) << row.name;
        EXPECT_EQ(s.hideMoreQuality, row.start.hideMoreQuality) << row.name;
        EXPECT_EQ(s.quality, row.start.quality) << row.name;
        EXPECT_EQ(s.fps, row.start.fps) << row.name;
    }
}

using Send = CustomValuesSender::Send;
using What = Send::What;

TEST(CustomImageQuality, SendOrderOnASlidersDebounceAndOnClose)
{
    FakeScheduler clock;
    QualityDialogStart start;
    start.quality = 70;
    start.fps = 25;
    CustomValuesSender sender(start);
    std::vector<Send> sent;
    const auto record = [&](const std::vector<Send>& batch) { sent.insert(sent.end(), batch.begin(), batch.end()); };
    auto quality = Debouncer<double>::make(clock, 1000, start.quality,
                                           [&](const double& q) { record(sender.send(q, std::nullopt)); });
    // Dragging through many steps within a second sends only the last one.
    for (double q : {72.0, 75.5, 80.0, 85.9}) {
        quality->give(q);
        clock.advance(300);
    }
    EXPECT_TRUE(sent.empty());
    clock.advance(700);
    // The fraction is cut off, not rounded: 85.9 goes out as 85. The first send of one value also
    // brings the other one along with its start value.
    EXPECT_EQ(sent, (std::vector<Send>{{What::quality, 85}, {What::fps, 25}}));
    // Close sends nothing more once both went out.
    record(sender.send(std::nullopt, std::nullopt));
    EXPECT_EQ(sent.size(), 2u);
}

TEST(CustomImageQuality, CloseSendsTheStartValuesOnce)
{
    QualityDialogStart start;
    start.quality = 50;
    start.fps = 30;
    CustomValuesSender sender(start);
    // With no new value given, whatever has not been sent yet goes out with its start value,
    // quality before FPS. The second call then finds nothing left.
    EXPECT_EQ(sender.send(std::nullopt, std::nullopt), (std::vector<Send>{{What::quality, 50}, {What::fps, 30}}));
    EXPECT_TRUE(sender.send(std::nullopt, std::nullopt).empty());

    // The first sender has already been built, so this change only reaches the next one, which
    // then leaves the hidden FPS out.
    start.hideFps = true;
    CustomValuesSender noFps(start);
    EXPECT_EQ(noFps.send(std::nullopt, std::nullopt), (std::vector<Send>{{What::quality, 50}}));
    CustomValuesSender fpsFirst(QualityDialogStart{});
    // The value that changed is sent first, so the order turns round here. The quality of 50 is
    // the default of QualityDialogStart.
    EXPECT_EQ(fpsFirst.send(std::nullopt, 44.9), (std::vector<Send>{{What::fps, 44}, {What::quality, 50}}));
}

TEST(Debouncer, ReportsTheRestingValueOnceAndIgnoresTheHeldOne)
{
    FakeScheduler clock;
    std::vector<int> got;
    auto d = Debouncer<int>::make(clock, 1000, 100, [&](const int& v) { got.push_back(v); });
    // 100 is the value the debouncer was made with, so giving it again reports nothing however
    // long the clock runs.
    d->give(100);
    clock.advance(2000);
    EXPECT_TRUE(got.empty());
    d->give(200);
    clock.advance(999);
    EXPECT_TRUE(got.empty());
    // Each new value starts the full wait again. 200 was one millisecond short of being reported
    // and is dropped for good.
    d->give(300);
    clock.advance(999);
    EXPECT_TRUE(got.empty());
    clock.advance(1);
    EXPECT_EQ(got, std::vector<int>{300});
    // A value still waiting is reported after its owner let go.
    d->give(400);
    // The test gives up its handle while 400 is still waiting, as a closing dialog would.
    d.reset();
    clock.advance(1000);
    EXPECT_EQ(got, (std::vector<int>{300, 400}));
}

TEST(TrackpadSpeed, ClampParseAndSend)
{
    const struct {
        const char* typed;
        // The result after parsing and clamping to 10 to 1000. Spaces around the number are
        // accepted; a fraction, a word or an empty field gives no value at all, so nothing is
        // clamped.
        std::optional<int> applied;
    } rows[] = {
        {"5", 10}, {"5000", 1000}, {"250", 250}, {" 42 ", 42}, {"abc", std::nullopt}, {"12.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = parseTrackpadField(S(row.typed));
        const std::optional<int> applied = parsed ? std::optional<int>(clampTrackpadSpeed(*parsed)) : std::nullopt;
        EXPECT_EQ(applied, row.applied) << row.typed;
    }
    // The first argument is the new speed and the second the current one. An unchanged speed is
    // not sent, and one outside 10 to 1000 is refused here, not clamped.
    EXPECT_TRUE(trackpadSpeedToSend(10, 100));
    EXPECT_FALSE(trackpadSpeedToSend(100, 100));
    EXPECT_FALSE(trackpadSpeedToSend(5, 100));
    EXPECT_FALSE(trackpadSpeedToSend(1001, 100));
}

TEST(WindowsSessions, ListsComeInTheOrderReceived)
{
    const WindowsSessions two =
        parseWindowsSessions(S(R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP user"}])"));
    // Ids and names are parallel lists: the same index belongs to the same session.
    EXPECT_EQ(two.ids, (QStringList{S("1"), S("3")}));
    EXPECT_EQ(two.names, (QStringList{S("Console"), S("RDP user")}));
    EXPECT_TRUE(two.error.isEmpty());
    // The last text is valid JSON but a string, not a list, so it fails like the others, with an
    // error and no ids.
    for (const char* bad : {"{}", "not json", "\"1\""}) {
        const WindowsSessions none = parseWindowsSessions(S(bad));
        EXPECT_TRUE(none.ids.isEmpty()) << bad;
        EXPECT_FALSE(none.error.isEmpty()) << bad;
    }
}

TEST(ComboBoxChoice, InitialIndexAndKeyLookup)
{
    const QStringList keys{S("1"), S("3")};
    const QStringList names{S("Console"), S("RDP user")};
    const struct {
        QStringList keys;
        QStringList values;
        const char* initial;
        // An unknown or empty initial key selects the first entry. There is no index when the
        // lists are empty or differ in length, even if the key itself is present.
        std::optional<int> index;
    } rows[] = {
        {keys, names, "3", 1},
        {keys, names, "9", 0},
        {keys, names, "", 0},
        {{}, {}, "1", std::nullopt},
        {keys, {S("Console")}, "1", std::nullopt},
        {{S("a")}, names, "a", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(comboInitialIndex(row.keys, row.values, S(row.initial)), row.index) << row.initial;
    }
    EXPECT_EQ(comboKeyForValue(keys, names, S("RDP user")), S("3"));
    EXPECT_EQ(comboKeyForValue(keys, names, S("Nobody")), std::nullopt);
    // Two entries with the same label cannot be told apart, so the first key wins.
    EXPECT_EQ(comboKeyForValue({S("a"), S("b")}, {S("same"), S("same")}, S("same")), S("a"));
    // Lists of different length give no key, although "Console" is there to be found.
    EXPECT_EQ(comboKeyForValue(keys, {S("Console")}, S("Console")), std::nullopt);
}

} // namespace
} // namespace app
