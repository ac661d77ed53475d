// The shell's rules without a display: launch arguments and deep links, the
// option codec, message-box make-up, translation splitting, helper formats
// and theme values.

#include "models/shell/code_field_rule.h"
#include "models/shell/connect_logic.h"
#include "models/shell/formats.h"
#include "models/shell/launch_links.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/option_codec.h"
#include "models/shell/theme_values.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace app {
namespace {

using test_support::S;

// A link and the arguments it should turn into. No value means that the link is refused, whereas
// an empty list means a valid link that asks for no session; LinkDecision later treats the two
// differently.
struct LinkRow {
    const char* link;
    std::optional<QStringList> args;
};

TEST(DeepLinks, LinksBecomeLaunchArguments)
{
    // A bare id may be followed by nothing, "/" or "/r", the last also with "@srv"; another path
    // refuses the link. The id 12 is refused in this form, though connect/5 is accepted, so the
    // explicit form is less strict. The kind and the query keys match in either case. The order of
    // the output is fixed: password comes before switch_uuid even when the link has them the other
    // way round. An empty relay= still sets the flag, and key= stays attached to the id.
    const LinkRow rows[] = {
        {"pellora://connection/new/123456789", QStringList{S("--connect"), S("123456789")}},
        {"pellora://123456789/r", QStringList{S("--connect"), S("123456789/r")}},
        {"pellora://123456789", QStringList{S("--connect"), S("123456789")}},
        {"pellora://123456789/", QStringList{S("--connect"), S("123456789")}},
        {"pellora://123456789/r@srv", QStringList{S("--connect"), S("123456789/r@srv")}},
        {"pellora://123456789/other", std::nullopt},
        {"pellora://12", std::nullopt},
        {"pellora://CONNECT/5", QStringList{S("--connect"), S("5")}},
        {"not a link", std::nullopt},
        {"pellora://file-transfer/123?PassWord=pw&relay=", QStringList{S("--file-transfer"), S("123"), S("--password"),
                                                                        S("pw"), S("--relay")}},
        {"pellora://connect/123?key=abc", QStringList{S("--connect"), S("123?key=abc")}},
        {"pellora://connect/123?switch_uuid=u1&password=p", QStringList{S("--connect"), S("123"), S("--password"), S("p"),
                                                                       S("--switch_uuid"), S("u1")}},
        {"pellora://terminal-admin/9", QStringList{S("--terminal-admin"), S("9")}},
        {"pellora://rdp/9", QStringList{S("--rdp"), S("9")}},
        {"pellora://connect/", std::nullopt},
        {"pellora://connect", std::nullopt},
        {"pellora://config/abc", std::nullopt},
        {"pellora://password/abc", std::nullopt},
        {"pellora:///", QStringList{}},
        {"pellora://", QStringList{}},
    };
    for (const LinkRow& row : rows) {
        // Comparing the optionals keeps a refused link apart from an empty argument list.
        EXPECT_EQ(urlLinkToCmdArgs(S(row.link)), row.args) << row.link;
    }
}

TEST(LaunchArguments, FlagsMakeOneRequestAndTheLastKindWins)
{
    struct Row {
        QStringList args;
        std::optional<LaunchRequest> expected;
    };
    // The expected requests set only the fields that matter. Whole requests are compared, so a
    // field the parser sets by mistake fails the row too.
    LaunchRequest ft;
    ft.kind = WindowType::FileTransfer;
    ft.peerId = S("456");
    LaunchRequest admin;
    admin.kind = WindowType::Terminal;
    admin.peerId = S("123");
    admin.terminalAdmin = true;
    LaunchRequest rd;
    // The kind stays at its default, which is therefore what --connect must yield; the same goes
    // for --play below.
    rd.peerId = S("1");
    rd.password = S("pw");
    rd.switchUuid = S("u");
    rd.forceRelay = true;
    LaunchRequest play;
    play.peerId = S("5");
    // The first row names two sessions, and the later flag replaces both the kind and the peer,
    // leaving file transfer to 456. Options may stand before the flag that names the peer, and an
    // unknown flag is passed over. Without a peer there is no request, be it a password alone or
    // --connect with nothing after it.
    const Row rows[] = {
        {{S("--connect"), S("123"), S("--file-transfer"), S("456")}, ft},
        {{S("--terminal-admin"), S("123")}, admin},
        {{S("--relay"), S("--password"), S("pw"), S("--connect"), S("1"), S("--switch_uuid"), S("u")}, rd},
        {{S("--play"), S("5"), S("--unknown")}, play},
        {{S("--password"), S("pw")}, std::nullopt},
        {{S("--connect")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseLaunchArgs(row.args), row.expected) << row.args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(LaunchArguments, LinkDecisionTakesArgumentsOrALinkInTheirOrder)
{
    const QString prefix = S("pellora://");
    auto d = decideUriLink({S("pellora://connect/77")}, std::nullopt, {}, prefix);
    EXPECT_EQ(d.action, LinkDecision::Action::request);
    EXPECT_EQ(d.request.peerId, S("77"));
    // A refused link leads to no action, while the bare link below, which yields an empty argument
    // list, raises the window.
    d = decideUriLink({}, std::nullopt, S("pellora://password/x"), prefix);
    EXPECT_EQ(d.action, LinkDecision::Action::none);
    d = decideUriLink({}, std::nullopt, S("pellora:///"), prefix);
    EXPECT_EQ(d.action, LinkDecision::Action::bringToFront);
    // With both links given, the second parameter goes before the third, so the camera view is
    // opened and not the connection to 9.
    d = decideUriLink({}, S("pellora://view-camera/8"), S("pellora://connect/9"), prefix);
    EXPECT_EQ(d.request.kind, WindowType::ViewCamera);
    // Plain flags work here as well as links do.
    d = decideUriLink({S("--port-forward"), S("3")}, std::nullopt, {}, prefix);
    EXPECT_EQ(d.request.kind, WindowType::PortForward);
    d = decideUriLink({}, std::nullopt, {}, prefix);
    EXPECT_EQ(d.action, LinkDecision::Action::none);
}

TEST(LaunchArguments, PasswordsAreNeverPrinted)
{
    // Only the value after the flag is masked; the flag stays, so the printed line still shows
    // that a password was given.
    EXPECT_EQ(redactLaunchArgs({S("--connect"), S("1"), S("--password"), S("hunter2")}),
              (QStringList{S("--connect"), S("1"), S("--password"), S("***")}));
    // The query key is found whatever its case, and the rest of the link stays readable.
    const QString link = redactLaunchArgs({S("pellora://connect/1?PASSWORD=hunter2&relay=1")}).first();
    EXPECT_FALSE(link.contains(S("hunter2"))) << link.toStdString();
    EXPECT_TRUE(link.contains(S("relay=1")));
    EXPECT_EQ(redactLink(S("pellora://connect/1?relay=1")), S("pellora://connect/1?relay=1"));
    // A session window's request: its password and its connection token.
    const struct {
        const char* request;
        const char* secret;
    } requests[] = {
        {R"({"id":"123","password":"hunter2","type":1})", "hunter2"},
        {R"({"type":2,"id":"123","password":null,"forceRelay":false,"connToken":"tok-secret"})", "tok-secret"},
        {R"({"type":5,"id":"123","password":"hunter2","connToken":"tok-secret"})", "tok-secret"},
    };
    for (const auto& row : requests) {
        const QStringList session = redactLaunchArgs({S("multi_window"), S("1"), QString::fromUtf8(row.request)});
        const QString printed = session.join(QLatin1Char(' '));
        EXPECT_FALSE(printed.contains(QString::fromUtf8(row.secret))) << printed.toStdString();
        // Checked for every row, because the last request holds both a password and a token and
        // hiding one of them is not enough.
        EXPECT_FALSE(printed.contains(S("hunter2"))) << printed.toStdString();
        // The id has to survive in its JSON form, so that the printed line still tells which
        // session was meant.
        EXPECT_TRUE(session[2].contains(S(R"("id":"123")"))) << printed.toStdString();
    }
    const QString noSecret = S(R"({"type":2,"id":"123","password":null,"connToken":null})");
    // With null in both places the text comes back unchanged, character for character.
    EXPECT_EQ(redactLaunchArgs({S("multi_window"), S("1"), noSecret})[2], noSecret) << "nothing to hide";
}

TEST(ConnectRequests, KindIsPickedByFlagOrder)
{
    using K = WindowType;
    // Two flags at once are not an error: file transfer is asked for before terminal and decides
    // the kind.
    ConnectRequest both;
    both.id = S("1");
    both.isFileTransfer = true;
    both.isTerminal = true;
    EXPECT_EQ(connectMainDesktopRequest(both).kind, K::FileTransfer);
    // RDP has no window kind of its own. It is a port forward with isRDP set, and both have to be
    // passed on.
    ConnectRequest rdp;
    rdp.id = S("1");
    rdp.isRDP = true;
    EXPECT_EQ(connectMainDesktopRequest(rdp).kind, K::PortForward);
    EXPECT_TRUE(connectMainDesktopRequest(rdp).isRDP);
    ConnectRequest remote;
    remote.id = S("1");
    remote.connToken = S("tok");
    EXPECT_EQ(connectMainDesktopRequest(remote).kind, K::RemoteDesktop);
    // The token is dropped for a remote desktop session but kept for the terminal one below, which
    // is copied from the same request.
    EXPECT_FALSE(connectMainDesktopRequest(remote).connToken.has_value());
    ConnectRequest term = remote;
    term.isTerminal = true;
    EXPECT_EQ(connectMainDesktopRequest(term).connToken, S("tok"));

    // The two request types spell the flag differently, isRdp at launch and isRDP in the session
    // request, so it has to be carried over by hand.
    LaunchRequest l;
    l.kind = WindowType::PortForward;
    l.isRdp = true;
    l.peerId = S("9");
    EXPECT_TRUE(sessionRequestFromLaunch(l).isRDP);
    EXPECT_EQ(removeBlanks(S("123 456 789")), S("123456789"));

    const QVariantMap call = connectCallMap(term);
    EXPECT_EQ(call.value(S("isRDP")).toBool(), false);
    EXPECT_EQ(call.value(S("connToken")).toString(), S("tok"));
    // A missing key would also read as false through toBool(), so only contains() proves that
    // fields left unset are written to the map.
    EXPECT_TRUE(call.contains(S("isSharedPassword")));
    // Going to the map and back must keep the token.
    EXPECT_EQ(connectRequestFromCallMap(call).connToken, S("tok"));
}

TEST(OptionCodec, ReadingFollowsTheKeyFamily)
{
    struct Row {
        const char* key;
        const char* value;
        bool expected;
    };
    // Keys starting with "enable-" are on unless the value is exactly "N", so "", "n" and "x" all
    // read as true. Keys starting with "allow-", and the names stop-service, direct-server and
    // force-always-relay, are on only for exactly "Y". Those names must match in full and the
    // prefix must stand at the start: direct-server-x and x-allow-y fall to the remaining keys,
    // which are on unless "N".
    const Row rows[] = {
        {"enable-audio", "", true},   {"enable-audio", "Y", true},       {"enable-audio", "n", true},
        {"enable-audio", "x", true},  {"enable-audio", "N", false},      {"allow-x", "Y", true},
        {"allow-x", "", false},       {"allow-x", "y", false},           {"allow-x", "N", false},
        {"stop-service", "", false},  {"direct-server", "", false},      {"force-always-relay", "Y", true},
        {"direct-server-x", "", true}, {"x-allow-y", "", true},          {"other", "", true},
        {"other", "N", false},        {"enable-udp-punch", "", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(option2bool(S(row.key), S(row.value)), row.expected) << row.key << "=" << row.value;
    }
}

TEST(OptionCodec, WritingDependsOnTheBuildAndReadsBack)
{
    struct Row {
        const char* key;
        bool custom;
        const char* forTrue;
        const char* forFalse;
    };
    // Without the custom flag, a value equal to what an empty text reads as is written as empty:
    // enable-audio gives "" for true, allow-x gives "" for false. With it, both values are spelled
    // out. The punch keys and the other keys are written as Y or N in either case.
    const Row rows[] = {
        {"enable-audio", false, "", "N"},     {"enable-audio", true, "Y", "N"},
        {"allow-x", false, "Y", ""},          {"allow-x", true, "Y", "N"},
        {"stop-service", false, "Y", ""},     {"stop-service", true, "Y", "N"},
        {"enable-udp-punch", false, "Y", "N"}, {"enable-ipv6-punch", true, "Y", "N"},
        {"other", false, "Y", "N"},           {"other", true, "Y", "N"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bool2option(S(row.key), true, row.custom), S(row.forTrue)) << row.key;
        EXPECT_EQ(bool2option(S(row.key), false, row.custom), S(row.forFalse)) << row.key;
        for (bool v : {true, false}) {
            // What is written must read back as the same value. An empty text is therefore allowed
            // only for the value its family falls back to; writing "" for allow-x set to true
            // would come back as false.
            EXPECT_EQ(option2bool(S(row.key), bool2option(S(row.key), v, row.custom)), v) << row.key;
        }
    }
    // The defaults follow the same pattern: empty without the custom flag, a spelled-out value
    // with it.
    EXPECT_EQ(defaultOptionLang(false), QString());
    EXPECT_EQ(defaultOptionLang(true), S("default"));
    EXPECT_EQ(defaultOptionTheme(true), S("system"));
    EXPECT_EQ(defaultOptionApproveMode(true), S("password-click"));
    EXPECT_EQ(defaultOptionAccessMode(true), S("custom"));
    EXPECT_EQ(defaultOptionWhitelist(true), S(","));
    EXPECT_EQ(defaultOptionAccessMode(false), QString());
}

TEST(MessageBox, ButtonsIconsAndKeysFollowTheType)
{
    using B = MsgBoxButton;
    using I = MsgBoxIcon;
    struct Row {
        const char* type;
        // Left unset, the type text decides about the Cancel button. Set to true it adds one, as
        // the two "error" rows show: OK alone, then Cancel and OK.
        std::optional<bool> hasCancel;
        QList<B> buttons;
        I icon;
        quint32 color;
        // In all rows Enter submits exactly when there is an OK button, and Escape cancels exactly
        // when there is a Cancel button. Close counts for neither.
        bool enter;
        bool escape;
        bool closesTab;
    };
    // The type is a text of parts that are read separately: "nook" and "nocancel" take a button
    // away and "hasclose" adds one. "connecting" and "success" have no OK, but "success-info" has,
    // so "success" must be the whole type there. Icon and colour are chosen apart from each other:
    // "success-info" has the info icon in the success colour. The custom types are the ones whose
    // submit leaves the tab open.
    const Row rows[] = {
        {"connecting", {}, {B::Cancel}, I::none, 0xFF2C8CFF, false, true, true},
        {"success", {}, {B::Cancel}, I::checkMark, 0xFF32BEA6, false, true, true},
        {"error", {}, {B::OK}, I::cancel, 0xFFE04F5F, true, false, true},
        {"custom-nocancel", {}, {B::OK}, I::none, 0xFF2C8CFF, true, false, false},
        {"custom-nook-nocancel-hasclose", {}, {B::Close}, I::none, 0xFF2C8CFF, false, false, false},
        {"custom-nook-nocancel-hasclose-info", {}, {B::Close}, I::info, 0xFF2C8CFF, false, false, false},
        {"custom-nook-nocancel-hasclose-error", {}, {B::Close}, I::cancel, 0xFFE04F5F, false, false, false},
        {"restarting", {}, {B::OK}, I::none, 0xFF2C8CFF, true, false, true},
        {"error", true, {B::Cancel, B::OK}, I::cancel, 0xFFE04F5F, true, true, true},
        {"re-input-password", {}, {B::Cancel, B::OK}, I::cancel, 0xFFE04F5F, true, true, true},
        {"wait-uac", {}, {B::Cancel, B::OK}, I::hourglass, 0xFF2C8CFF, true, true, true},
        {"wait-remote-accept-nook", {}, {B::Cancel}, I::hourglass, 0xFF2C8CFF, false, true, true},
        {"on-uac", {}, {B::Cancel, B::OK}, I::adminShield, 0xFF2C8CFF, true, true, true},
        {"success-info", {}, {B::Cancel, B::OK}, I::info, 0xFF32BEA6, true, true, true},
    };
    for (const Row& row : rows) {
        MsgBoxOptions options;
        options.hasCancel = row.hasCancel;
        const MsgBoxLayout l = msgBoxLayout(S(row.type), S("t"), {}, options);
        EXPECT_EQ(l.buttons, row.buttons) << row.type;
        EXPECT_EQ(l.icon, row.icon) << row.type;
        EXPECT_EQ(l.iconColor, row.color) << row.type;
        EXPECT_EQ(l.enterSubmits, row.enter) << row.type;
        EXPECT_EQ(l.escapeCancels, row.escape) << row.type;
        EXPECT_EQ(l.submitClosesTab, row.closesTab) << row.type;
    }
}

TEST(MessageBox, ReconnectAndLinkButtonsAndTheirOrder)
{
    MsgBoxOptions options;
    options.hasReconnect = true;
    // hasReconnect alone gives no button, even under the title "Connection Error".
    EXPECT_EQ(msgBoxLayout(S("error"), S("Connection Error"), {}, options).buttons, QList<MsgBoxButton>{MsgBoxButton::OK});
    options.reconnectTimeout = 2;
    // With a timeout set as well the button appears. The list also fixes the order from left to
    // right when all the extra buttons are there, with OK last.
    EXPECT_EQ(msgBoxLayout(S("error-hasclose"), S("Connection Error"), S("https://x"), options).buttons,
              (QList<MsgBoxButton>{MsgBoxButton::JumpLink, MsgBoxButton::Reconnect, MsgBoxButton::Close,
                                   MsgBoxButton::OK}));
    // The reconnect options are still set, but a plain error with the title "Other" shows only OK.
    EXPECT_EQ(msgBoxLayout(S("error"), S("Other"), {}, options).buttons, QList<MsgBoxButton>{MsgBoxButton::OK});
    options.hasOnSubmit = true;
    // An error closes its tab on submit by default; a submit handler of the caller's own takes
    // that over, and so does a port forward window below.
    EXPECT_FALSE(msgBoxLayout(S("error"), S("x"), {}, options).submitClosesTab);
    MsgBoxOptions pf;
    pf.isPortForwardWindow = true;
    EXPECT_FALSE(msgBoxLayout(S("error"), S("x"), {}, pf).submitClosesTab);
    const QUuid id = QUuid::fromString(S("{11111111-2222-4333-8444-555555555555}"));
    // The id is written without braces and the parts are joined by dashes. The empty last part
    // still leaves its dash, so the tag ends in "x-".
    EXPECT_EQ(msgBoxTag(id, S("error"), S("T"), S("x"), S("")), S("11111111-2222-4333-8444-555555555555-error-T-x-"));
}

TEST(MessageBox, OnlyPlainWebLinksOpen)
{
    const std::pair<const char*, bool> rows[] = {
        {"https://example.com/a", true}, {"http://example.com", true}, {"httpx://example.com", false},
        {"HTTP://example.com", false},   {"https:/x", false},          {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"", false},                  {"httpfoo", false},
    };
    for (const auto& [link, ok] : rows) {
        EXPECT_EQ(isOpenableWebLink(S(link)), ok) << link;
    }
}

TEST(MessageBox, DialogTextLinksKeepPunctuationShownButNotOpened)
{
    // The five spans are "see ", the first link, " and ", the second link and " ok". Put together,
    // their texts give the sentence back.
    const auto spans = splitDialogText(S("see https://a.example/x. and http://b.example, ok"));
    ASSERT_EQ(spans.size(), 5);
    // The full stop stays in the text that is shown but is cut from the address, or the link would
    // open x. instead of x.
    EXPECT_EQ(spans[1], (TextSpan{S("https://a.example/x."), S("https://a.example/x"), true}));
    EXPECT_EQ(spans[3], (TextSpan{S("http://b.example,"), S("http://b.example"), true}));
    EXPECT_EQ(spans[4].text, S(" ok"));
    EXPECT_EQ(splitDialogText(S("plain")).size(), 1);
}

TEST(Translate, FailedTextsAreTranslatedPartByPart)
{
    QStringList asked;
    // Brackets around each text looked up show in the result where the message was cut.
    const Translator lookup = [&asked](const QString& t) {
        asked << t;
        return QStringLiteral("[") + t + QStringLiteral("]");
    };
    // The text starts with "Failed to" and has colons, so each part is looked up alone and the
    // colons are put back. "Failed: x: y" is left whole by this function, and so is a text without
    // a colon.
    EXPECT_EQ(translateText(S("Failed to connect: timeout: again"), lookup), S("[Failed to connect]: [timeout]: [again]"));
    EXPECT_EQ(translateText(S("Failed: x: y"), lookup), S("[Failed: x: y]"));
    EXPECT_EQ(translateText(S("Failed to go"), lookup), S("[Failed to go]"));
    // The message variant does split after "Failed:", but "Failed x" has no colon and stays in one
    // piece.
    EXPECT_EQ(translateMessageText(S("Failed: x: y"), lookup), S("[Failed]: [x]: [y]"));
    EXPECT_EQ(translateMessageText(S("Failed x"), lookup), S("[Failed x]"));
    // The leading key is looked up by itself and the words behind it as a second text, joined
    // again by a blank.
    EXPECT_EQ(translateMessageText(S("login_tip more words"), lookup), S("[login_tip] [more words]"));
    EXPECT_EQ(translateMessageText(S("login_tip"), lookup), S("[login_tip]"));
}

TEST(Reconnect, DelayDoublesAndIsCappedAtAMinute)
{
    // The delay is 2 to the power of the attempt: attempt 5 waits 32 seconds, and attempt 6 would
    // wait 64 and is held at 60.
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(reconnectDelaySeconds(i), expected[i]) << i;
    }
    // Doubling this often does not fit a 32-bit int, so the cap has to take effect before the
    // power is computed.
    EXPECT_EQ(reconnectDelaySeconds(40), 60);
    EXPECT_EQ(reconnectDelaySeconds(1000000), 60);
}

TEST(CountDownButton, ShowsDownToZeroAndFiresOnTheNextTick)
{
    // Zero is shown for a whole tick: the count starts at 0, the first tick fires, and later ticks
    // do not fire again.
    CountDown zero(0, true);
    EXPECT_EQ(zero.remaining(), 0);
    EXPECT_TRUE(zero.tick());
    EXPECT_FALSE(zero.tick());
    // From 2 it takes three ticks to finish: to 1, to 0 and past it. With the second argument
    // false even that last tick reports false, so only finished() tells that the time is up.
    CountDown two(2, false);
    EXPECT_FALSE(two.tick());
    EXPECT_EQ(two.remaining(), 1);
    EXPECT_FALSE(two.tick());
    EXPECT_FALSE(two.tick());
    EXPECT_TRUE(two.finished());
}

TEST(Formats, SizesDurationsAndTexts)
{
    // The unit changes at 1024 and not at 1000, so 1023 is still shown in bytes, with two decimals
    // like the rest.
    EXPECT_EQ(readableFileSize(1023), S("1023.00 B"));
    EXPECT_EQ(readableFileSize(1024), S("1.00 KB"));
    EXPECT_EQ(readableFileSize(1048576), S("1.00 MB"));
    EXPECT_EQ(readableFileSize(1073741824), S("1.00 GB"));
    struct Percent {
        double ratio;
        const char* text;
    };
    // Halves are rounded up: 0.125 is 12.5 percent and becomes 13, where rounding to even would
    // give 12. As 0.9951 already shows 100%, the text is no sign that a transfer has ended.
    const Percent percents[] = {{0, "0%"}, {0.004, "0%"}, {0.005, "1%"}, {0.125, "13%"}, {0.994, "99%"},
                                {0.9951, "100%"}, {1, "100%"}};
    for (const Percent& p : percents) {
        EXPECT_EQ(percentText(p.ratio), S(p.text)) << p.ratio;
    }
    // Hours do not wrap at a day: 360123 seconds are 100 hours, 2 minutes and 3 seconds.
    EXPECT_EQ(formatDurationToTime(std::chrono::seconds(100 * 3600 + 2 * 60 + 3)), S("100:02:03"));
    EXPECT_EQ(formatDurationToTime(std::chrono::seconds(0)), S("00:00:00"));
    EXPECT_EQ(toCapitalized(S("")), S(""));
    EXPECT_EQ(toCapitalized(S("abc def")), S("Abc def"));
    EXPECT_EQ(nonBreaking(S("a b")), QString(QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b")));
    // A translator that returns its input, so the English source texts can be compared directly.
    const auto id = [](const QString& t) { return t; };
    // The first flag is encryption and the second a direct connection. The stream type "Relay" is
    // shown as TCP, and an empty type leaves the brackets out.
    EXPECT_EQ(getConnectionText(true, false, S("Relay"), id), S("Relayed and encrypted connection (TCP)"));
    EXPECT_EQ(getConnectionText(false, true, S(""), id), S("Direct and unencrypted connection"));
    // The right and bottom edges belong to the rectangle.
    EXPECT_TRUE(isPointInRect(QPointF(10, 10), QRectF(0, 0, 10, 10)));
    EXPECT_FALSE(isPointInRect(QPointF(10.5, 5), QRectF(0, 0, 10, 10)));
    EXPECT_EQ(platformImageAsset(S("Windows")), S("assets/win.svg"));
    EXPECT_EQ(platformImageAsset(S("Mac OS")), S("assets/mac.svg"));
    EXPECT_EQ(platformImageAsset(S("")), QString());
    // The entry "Pellora Printer" is left out for the app name "Pellora"; the others keep their
    // order.
    EXPECT_EQ(parsePrinterNames(S(R"(["A","Pellora Printer","B"])"), S("Pellora")), (QStringList{S("A"), S("B")}));
    QString error;
    // Broken JSON gives an empty list plus an error text. The error pointer may be left out, as in
    // the call above, but then a failure looks like having no printers.
    EXPECT_TRUE(parsePrinterNames(S("[oops"), S("Pellora"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(canBeBlockedRule(S("view"), S("Y")));
    EXPECT_FALSE(canBeBlockedRule(S("full"), S("")));
    // With an empty first argument the second one decides: empty can be blocked, "Y" cannot.
    EXPECT_TRUE(canBeBlockedRule(S(""), S("")));
    EXPECT_FALSE(canBeBlockedRule(S(""), S("Y")));
    // A gap of 99.5 is recent and one of 120 is not.
    EXPECT_TRUE(recentlyMoved(1000, 900.5));
    EXPECT_FALSE(recentlyMoved(1000, 880));
    // A comparison with NaN is false, so a time that was never set must not count as recent.
    EXPECT_FALSE(recentlyMoved(1000, std::nan("")));
}

TEST(Theme, PreferenceModesAndStoredValues)
{
    EXPECT_EQ(themeModeFromText(S("")), ThemeMode::system);
    EXPECT_EQ(themeModeFromText(S("system")), ThemeMode::system);
    // The match is case-sensitive, and an unknown text falls back to the system mode.
    EXPECT_EQ(themeModeFromText(S("LIGHT")), ThemeMode::system);
    EXPECT_EQ(themeModeFromText(S("dark")), ThemeMode::dark);
    EXPECT_EQ(themeOptionValue(ThemeMode::system, true), S("system"));
    EXPECT_EQ(themeOptionValue(ThemeMode::system, false), QString());
    EXPECT_EQ(themeOptionValue(ThemeMode::light, false), S("light"));
    // The second argument tells whether the system is light. It matters only in system mode; an
    // explicit choice, as in the last line, ignores it.
    EXPECT_EQ(currentThemeMode(ThemeMode::system, false), ThemeMode::dark);
    EXPECT_EQ(currentThemeMode(ThemeMode::system, true), ThemeMode::light);
    EXPECT_EQ(currentThemeMode(ThemeMode::light, false), ThemeMode::light);
}

TEST(Theme, ColoursFromTextsAndTags)
{
    // The low 24 bits come from h = 31 * h + c over the characters: 97, then 3105, then 96354,
    // which is 0x017862. An empty text leaves 0, and the second argument replaces only the alpha
    // byte.
    EXPECT_EQ(str2color(S("abc")), 0xFF017862u);
    EXPECT_EQ(str2color(S("")), 0xFF000000u);
    EXPECT_EQ(str2color(S("abc"), 0x80), 0x80017862u);
    // Bits 8 to 15 are the green channel, which stays in its lower half for long and non-ASCII
    // texts too.
    for (const char* t : {"a", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "\xe4\xbd\xa0\xe5\xa5\xbd"}) {
        EXPECT_LE((str2color(S(t)) >> 8) & 0xFF, 0x7Fu) << t;
    }
    // A colour name is matched in any case and wins even if that colour is already in use.
    EXPECT_EQ(str2color2(S("ReD"), {0xFFF44336}), 0xFFF44336u);
    EXPECT_EQ(str2color2(S("YELLOW"), {}), 0xFFFFEB3Bu);
    // The sum of an empty text is 0, which picks the first palette colour, red. In the next line
    // red is taken, so the search moves on to the second, green.
    EXPECT_EQ(str2color2(S(""), {}), 0xFFF44336u);
    EXPECT_EQ(str2color2(S(""), {0xFFF44336}), 0xFF4CAF50u);
    // "b" sums to 98: 98 % 12 = 2, blue.
    EXPECT_EQ(str2color2(S("b"), {}), 0xFF2196F3u);
    // All twelve palette colours are in use. The search must still end, and it returns the first
    // choice, 98 % 12 = 2, as if nothing were taken.
    const QList<quint32> all = {0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                                0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
    EXPECT_EQ(str2color2(S("b"), all), 0xFF2196F3u);
}

TEST(Theme, ExtensionsInterpolateRoleByRole)
{
    const auto light = ColorThemeExtension::light();
    const auto dark = ColorThemeExtension::dark();
    // Without a second theme there is nothing to move towards, so the result equals the start.
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    EXPECT_EQ(light.lerp(&dark, 0), light);
    EXPECT_EQ(light.lerp(&dark, 1), dark);
    // Channels are mixed one by one; 0x80 is what 0 and 255 give half way, 127.5 rounded up.
    EXPECT_EQ(light.lerp(&dark, 0.5).toastText, 0xFF808080u);
    EXPECT_EQ(light.toastBackground, 0x99000000u);
    EXPECT_EQ(dark.divider, 0x62FFFFFFu);
    const auto tl = TabbarTheme::light();
    const auto td = TabbarTheme::dark();
    EXPECT_EQ(tl.lerp(&td, 1).colors, td.colors);
    // The alpha is set to 0x99, 60 percent of 255, and not scaled: 60 percent of the incoming 0xDD
    // would be 0x85.
    EXPECT_EQ(disabledTextColor(0xDD000000), 0x99000000u);
    EXPECT_EQ(dialogContentPadding(true).bottom, 20);
    EXPECT_EQ(dialogContentPadding(false).bottom, 24);
}

} // namespace
} // namespace app

namespace app {
namespace {

TEST(CodeFields, TwoFactorCodeIsSixDigits)
{
    CodeFieldRule rule(CodeFieldRule::Kind::twoFactor);
    struct Step {
        const char* text;
        // What one text change reports, in the order used by the table below.
        bool changed, ready, show, clear;
    };
    // One rule object runs through all the steps, so their order matters. Too few digits are no
    // error while typing; a seventh digit or a letter shows the message, and going back to 12345
    // clears it. A complete code is ready without clearing the message. Blanks around the text are
    // trimmed, so " 123456 " equals the previous text, counts as no change and does not report
    // ready twice.
    const Step steps[] = {
        {"12345", true, false, false, false},   {"1234567", true, false, true, false},
        {"12345", true, false, false, true},    {"12a", true, false, true, false},
        {"123456", true, true, false, false},   {" 123456 ", false, false, false, false},
        // The message of "12a" is still up: fewer than six digits clear it.
        {"12345", true, false, false, true},
    };
    for (const Step& s : steps) {
        const auto o = rule.onTextChanged(QString::fromUtf8(s.text));
        EXPECT_EQ(o.changed, s.changed) << s.text;
        EXPECT_EQ(o.ready, s.ready) << s.text;
        EXPECT_EQ(o.showMessage, s.show) << s.text;
        EXPECT_EQ(o.clearMessage, s.clear) << s.text;
    }
    // The text can be read even now, after the last step has cleared the message.
    EXPECT_EQ(rule.message(), QStringLiteral("2FA code must be 6 digits."));
}

TEST(CodeFields, EmailCodeIsSixCharactersOfAnyKindAndBlanksDoNotRetrigger)
{
    CodeFieldRule rule(CodeFieldRule::Kind::emailCode);
    // Letters are accepted here, where the two-factor rule shows its message.
    EXPECT_TRUE(rule.onTextChanged(QStringLiteral("abcdef")).ready);
    EXPECT_FALSE(rule.onTextChanged(QStringLiteral(" abcdef")).changed);
    // Still the same code after trimming, so it is not reported ready again and cannot be
    // submitted a second time by adding a blank.
    EXPECT_FALSE(rule.onTextChanged(QStringLiteral("abcdef ")).ready);
    // Length is the only thing checked: seven characters show the message, and dropping to three
    // clears it.
    EXPECT_TRUE(rule.onTextChanged(QStringLiteral("abcdefg")).showMessage);
    EXPECT_TRUE(rule.onTextChanged(QStringLiteral("abc")).clearMessage);
    EXPECT_TRUE(rule.onTextChanged(QStringLiteral("123456")).ready);
}

} // namespace
} // namespace app
