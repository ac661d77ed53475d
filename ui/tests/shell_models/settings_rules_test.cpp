// The settings pages' rules without a display: which pages a build lists and
// how an option check box shows and stores.

#include "models/settings/display_rules.h"
#include "models/settings/general_rules.h"
#include "models/settings/network_rules.h"
#include "models/settings/option_check_rule.h"
#include "models/settings/permanent_password_check.h"
#include "models/settings/security_rules.h"
#include "models/settings/settings_tab_key.h"

#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <ostream>

namespace app {

// These tests check the settings rules as plain functions: build switches or stored text go in,
// and the pages, rows, keys or check box look to show come out. They are mostly tables in which
// each row names a case and its expected result. Several rules form pairs, one turning a stored
// value into what is shown and another turning a choice back into what is stored. Unknown stored
// text generally falls back to a default entry. PrintTo lets GoogleTest name the pages in a failed
// comparison; it stands outside the unnamed namespace, beside the enum, so that argument-dependent
// lookup finds it.
void PrintTo(SettingsTabKey key, std::ostream* out)
{
    *out << tabKeyLabel(key).toStdString();
}

namespace {

using K = SettingsTabKey;

// One build and the pages it lists. The lists are compared as a whole, so the order counts as much
// as the content.
struct ListingRow {
    const char* name;
    SettingsBuildSwitches build;
    QList<SettingsTabKey> listed;
};

TEST(SettingsTabKeys, EachBuildListsItsPagesInTheColumnsOrder)
{
    // All switches start off, so each build below sets only what makes it differ from the standard
    // one.
    SettingsBuildSwitches plain;
    SettingsBuildSwitches outgoing;
    outgoing.outgoingOnly = true;
    SettingsBuildSwitches incoming;
    incoming.incomingOnly = true;
    incoming.pluginFeature = true; // plugins need a build that connects out
    SettingsBuildSwitches disabled;
    disabled.settingsDisabled = true;
    disabled.pluginFeature = true;
    SettingsBuildSwitches hidden;
    hidden.hideSecurity = true;
    hidden.hideNetwork = true;
    hidden.accountDisabled = true;
    SettingsBuildSwitches plugins;
    plugins.pluginFeature = true;
    // An incoming-only build loses the display page, and its plugin switch has no effect. Disabled
    // settings drop safety and network but keep the plugin page. An outgoing-only build loses just
    // the safety page.
    const ListingRow rows[] = {
        {"standard", plain, {K::general, K::safety, K::network, K::display, K::account, K::about}},
        {"outgoing only", outgoing, {K::general, K::network, K::display, K::account, K::about}},
        {"incoming only", incoming, {K::general, K::safety, K::network, K::account, K::about}},
        {"settings disabled", disabled, {K::general, K::display, K::plugin, K::account, K::about}},
        {"hidden by built-in options", hidden, {K::general, K::display, K::about}},
        {"plugins", plugins, {K::general, K::safety, K::network, K::display, K::plugin, K::account, K::about}},
    };
    for (const ListingRow& row : rows) {
        EXPECT_EQ(listedTabKeys(row.build), row.listed) << row.name;
        // The printer page has a key but is in none of these lists.
        EXPECT_FALSE(listedTabKeys(row.build).contains(K::printer)) << row.name;
    }
}

TEST(SettingsTabKeys, AnUnlistedFirstPageOpensTheFirstOne)
{
    const QList<SettingsTabKey> keys{K::general, K::network, K::about};
    EXPECT_EQ(initialTabIndex(keys, K::network), 1);
    EXPECT_EQ(initialTabIndex(keys, K::about), 2);
    // The index is a position in the listed pages, not the enum's own value. A page the build does
    // not list gives 0, so the result still points at a page.
    EXPECT_EQ(initialTabIndex(keys, K::safety), 0);
}

// One check box case. The params are whether it is enabled, an optional fake value that replaces
// the stored one, and whether it is reversed.
struct LookRow {
    const char* name;
    bool stored;
    bool fixed;
    OptionCheckParams params;
    OptionCheckLook look;
};

TEST(OptionCheckRule, TheBoxShowsTheStoredFakeOrReversedValue)
{
    // A fake value wins over both the stored value and the reversal. Without one, the box shows
    // the stored value, negated if reversed. A fake, a fixed option and a disabled box all block
    // clicks, but being fixed alone does not dim: only a fake or a disabled box does.
    const LookRow rows[] = {
        {"stored on", true, false, {}, {true, true, false}},
        {"stored off", false, false, {}, {false, true, false}},
        {"reversed", false, false, {true, std::nullopt, true}, {true, true, false}},
        {"reversed on", true, false, {true, std::nullopt, true}, {false, true, false}},
        {"fake on over off", false, false, {true, true, false}, {true, false, true}},
        {"fake off over on", true, false, {true, false, false}, {false, false, true}},
        {"fake ignores reverse", true, false, {true, true, true}, {true, false, true}},
        {"fixed: kept, not dimmed", true, true, {}, {true, false, false}},
        {"disabled", true, false, {false, std::nullopt, false}, {true, false, true}},
        {"disabled and fixed", false, true, {false, std::nullopt, false}, {false, false, true}},
    };
    for (const LookRow& row : rows) {
        const OptionCheckLook look = optionCheckLook(row.stored, row.fixed, row.params);
        EXPECT_EQ(look.shown, row.look.shown) << row.name;
        EXPECT_EQ(look.interactive, row.look.interactive) << row.name;
        EXPECT_EQ(look.dimmed, row.look.dimmed) << row.name;
    }
}

TEST(OptionCheckRule, AReversedBoxStoresTheNegation)
{
    // The first argument is the box's new state, the second whether it is reversed. Negating on
    // both ways keeps them in step: a stored false shows as ticked in a reversed box, and ticking
    // it stores false again.
    EXPECT_TRUE(optionCheckStoredValue(true, false));
    EXPECT_FALSE(optionCheckStoredValue(false, false));
    EXPECT_FALSE(optionCheckStoredValue(true, true));
    EXPECT_TRUE(optionCheckStoredValue(false, true));
}

// Typed texts and what the check makes of them. An empty error text means that no error is
// expected.
struct PasswordRow {
    const char* password;
    const char* confirmation;
    const char* stored;
    const char* passwordError;
    const char* confirmError;
};

TEST(PermanentPasswordCheck, RuleFailuresComeFirstThenTheConfirmation)
{
    // The identity translator leaves the texts in English, so the messages can be compared
    // literally.
    const Translator same = [](const QString& text) { return text; };
    const password_rules::Rules rules = password_rules::permanentPasswordRules(same);
    // A broken rule hides the confirmation error: "12345678" with an empty confirmation reports
    // only the missing letters. Both texts are trimmed before they are compared, which is why the
    // two spaced entries match. An empty password skips the rules and is accepted, but only if the
    // confirmation is empty too.
    const PasswordRow rows[] = {
        {"abcdefgh", "abcdefgh", "abcdefgh", "Prompt: digit, uppercase", ""},
        {"aB3", "aB3", "aB3", "Prompt: length>=8", ""},
        {"12345678", "", "12345678", "Prompt: uppercase, lowercase", ""},
        {"!!!!....", "", "!!!!....", "Prompt: digit, uppercase, lowercase", ""},
        {"aB3dEf9h", "aB3dEf9x", "aB3dEf9h", "", "Prompt: The confirmation is not identical."},
        {" aB3dEf9h ", "aB3dEf9h  ", "aB3dEf9h", "", ""},
        {"", "", "", "", ""},
        {"   ", "", "", "", ""},
        {"", "x", "", "", "Prompt: The confirmation is not identical."},
    };
    for (const PasswordRow& row : rows) {
        const PermanentPasswordCheck check = checkPermanentPassword(
            rules, QString::fromUtf8(row.password), QString::fromUtf8(row.confirmation), same);
        // The trimmed password is returned for refused entries as well, so it must not be used
        // without asking accepted().
        EXPECT_EQ(check.password, QString::fromUtf8(row.stored)) << row.password;
        EXPECT_EQ(check.passwordError, QString::fromUtf8(row.passwordError)) << row.password;
        EXPECT_EQ(check.confirmError, QString::fromUtf8(row.confirmError)) << row.password;
        // The dereferenced pointer is the text's first character, so the entry is accepted exactly
        // when both expected errors are empty.
        EXPECT_EQ(check.accepted(), !*row.passwordError && !*row.confirmError) << row.password;
    }
}

TEST(SecurityRules, AccessModesAndTheirPermissionRows)
{
    const struct {
        const char* stored;
        AccessMode mode;
        // The value the permission boxes show in place of the stored ones: all on for full, all
        // off for view. Custom has none, so there the stored values show.
        std::optional<bool> fake;
        const char* shownKey;       // standard build
        const char* customShownKey; // custom client
    } rows[] = {
        {"full", AccessMode::full, true, "full", "full"},
        {"view", AccessMode::view, false, "view", "view"},
        {"", AccessMode::custom, std::nullopt, "", "custom"},
        {"custom", AccessMode::custom, std::nullopt, "", "custom"},
        {"Full", AccessMode::custom, std::nullopt, "", "custom"},
        {"nonsense", AccessMode::custom, std::nullopt, "", "custom"},
    };
    for (const auto& row : rows) {
        // The match is exact and case matters, so "Full" is custom like any unknown text.
        const AccessMode mode = accessModeOf(QString::fromUtf8(row.stored));
        EXPECT_EQ(mode, row.mode) << row.stored;
        EXPECT_EQ(permissionFakeValue(mode), row.fake) << row.stored;
        // Custom mode has the empty key in a standard build but the key "custom" in a custom
        // client; full and view are the same in both.
        EXPECT_EQ(accessModeInitialKey(mode, false), QString::fromUtf8(row.shownKey)) << row.stored;
        EXPECT_EQ(accessModeInitialKey(mode, true), QString::fromUtf8(row.customShownKey)) << row.stored;
        // The box shows its first entry for a key it does not hold: Custom.
        EXPECT_TRUE(accessModeChoices(false).keys.contains(accessModeInitialKey(mode, false))) << row.stored;
    }
    EXPECT_EQ(accessModeChoices(false).labels,
              (QStringList{QStringLiteral("Custom"), QStringLiteral("Full Access"), QStringLiteral("Screen Share")}));
}

TEST(SecurityRules, ApproveModesFallBackToTheThirdEntry)
{
    const struct {
        const char* stored;
        bool customClient;
        // A standard build shows an empty key for the third entry and a custom client shows
        // "password-click". So a stored "password-click" appears as the empty key in a standard
        // build, just like an unknown text.
        const char* shown;
    } rows[] = {
        {"password", false, "password"}, {"click", false, "click"},
        {"", false, ""},                 {"password-click", false, ""},
        {"bogus", false, ""},            {"", true, "password-click"},
        {"bogus", true, "password-click"}, {"click", true, "click"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(approveModeInitialKey(QString::fromUtf8(row.stored), row.customClient), QString::fromUtf8(row.shown))
            << row.stored << " custom " << row.customClient;
    }
}

TEST(SecurityRules, VerificationMethodsEnableTheirSettings)
{
    // The third method enables both groups, so the two columns are not opposites of each other.
    const struct {
        const char* method;
        bool oneTime;
        bool permanent;
    } rows[] = {
        {"use-temporary-password", true, false},
        {"use-permanent-password", false, true},
        {"use-both-passwords", true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(oneTimeSettingsEnabled(QString::fromUtf8(row.method)), row.oneTime) << row.method;
        EXPECT_EQ(permanentPasswordEnabled(QString::fromUtf8(row.method)), row.permanent) << row.method;
    }
}

TEST(SecurityRules, APortIsAWholeNumberUpTo65535WithoutLeadingZeros)
{
    // Besides the limits, these numbers each sit just below a point where a digit of 65535 starts
    // to restrict the next, such as 64999 and 65529. A check written digit by digit is easiest to
    // get wrong there.
    for (const char* good : {"0", "1", "80", "21118", "59999", "64999", "65499", "65529", "65535"}) {
        EXPECT_TRUE(isPortNumberText(QString::fromUtf8(good))) << good;
    }
    // A single "0" is a port but "00" is not. The text with a line break is listed because a
    // pattern ending in $ would accept it.
    for (const char* bad : {"", "65536", "70000", "99999", "00", "021118", "-1", "+1", "1.5", " 1", "1 ", "1\n",
                            "123456", "abc", "\u0661"}) {
        EXPECT_FALSE(isPortNumberText(QString::fromUtf8(bad))) << bad;
    }
}

TEST(GeneralRules, TheLanguageBoxListsTheDefaultThenTheCoresLanguages)
{
    // The raw string needs its j delimiter, because the text "English (US)" followed by a quote
    // would end a plain one. The entry with one element and the one whose code is a number are
    // skipped.
    const char* langs = R"j([["en","English"],["de","Deutsch"],["en","English (US)"],["fr"],[1,"x"],["it","Italiano"]])j";
    const struct {
        const char* name;
        const char* json;
        bool customClient;
        const char* stored;
        QStringList keys;
        QStringList names;
        const char* initial;
    } rows[] = {
        {"repeated code keeps its place, last name", langs, false, "de",
         {QString(), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("it")},
         {QStringLiteral("Default"), QStringLiteral("English (US)"), QStringLiteral("Deutsch"),
          QStringLiteral("Italiano")},
         "de"},
        {"unknown stored code", langs, false, "xx",
         {QString(), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("it")},
         {QStringLiteral("Default"), QStringLiteral("English (US)"), QStringLiteral("Deutsch"),
          QStringLiteral("Italiano")},
         ""},
        {"custom client's default", R"([["en","English"]])", true, "",
         {QStringLiteral("default"), QStringLiteral("en")},
         {QStringLiteral("Default"), QStringLiteral("English")},
         "default"},
        {"not a list", R"({"en":"English"})", false, "en", {QString()}, {QStringLiteral("Default")}, ""},
    };
    for (const auto& row : rows) {
        const LanguageChoices c =
            languageChoices(QString::fromUtf8(row.json), row.customClient, QString::fromUtf8(row.stored),
                            QStringLiteral("Default"));
        EXPECT_EQ(c.keys, row.keys) << row.name;
        EXPECT_EQ(c.names, row.names) << row.name;
        EXPECT_EQ(c.initialKey, QString::fromUtf8(row.initial)) << row.name;
    }
}

TEST(GeneralRules, OtherRowsFollowTheBuild)
{
    using R = OtherRow;
    const struct {
        const char* name;
        // The switches in order are incoming only, outgoing only, custom client, wallpaper support
        // and headless support.
        OtherRowsBuild build;
        QList<OtherRow> rows;
    } rows[] = {
        {"standard", {}, {R::confirmClosingTabs, R::adaptiveBitrate, R::openInTabs, R::textureRendering,
                          R::checkUpdate, R::udpPunch, R::ipv6Punch}},
        {"wallpaper and headless", {false, false, false, true, true},
         {R::confirmClosingTabs, R::adaptiveBitrate, R::removeWallpaper, R::openInTabs, R::textureRendering,
          R::checkUpdate, R::udpPunch, R::ipv6Punch, R::linuxHeadless}},
        {"incoming only", {true, false, false, true, false}, {R::adaptiveBitrate, R::removeWallpaper}},
        {"outgoing only", {false, true, false, true, false},
         {R::confirmClosingTabs, R::adaptiveBitrate, R::openInTabs, R::textureRendering, R::checkUpdate,
          R::udpPunch, R::ipv6Punch}},
        {"custom client", {false, false, true, false, false},
         {R::confirmClosingTabs, R::adaptiveBitrate, R::openInTabs, R::textureRendering, R::udpPunch,
          R::ipv6Punch}},
    };
    // The wallpaper row needs the support and a build that accepts connections, so outgoing only
    // drops it although its switch is on. A custom client loses the update check, and incoming
    // only keeps just the bitrate and wallpaper rows.
    for (const auto& row : rows) {
        EXPECT_EQ(otherRows(row.build), row.rows) << row.name;
    }
}

TEST(NetworkRules, RowsAndSeparatorsForEveryHidingCombination)
{
    using R = NetworkRow;
    // The flags say what is hidden, so three times false is the full page. Separators stand only
    // between two visible rows: hiding the server also removes the separator after it, and a
    // single row has none.
    const struct {
        bool server, proxy, websocket; // hidden
        QList<NetworkRow> rows;
    } rows[] = {
        {false, false, false, {R::server, R::separator, R::proxy, R::separator, R::websocket}},
        {false, false, true, {R::server, R::separator, R::proxy}},
        {false, true, false, {R::server, R::separator, R::websocket}},
        {false, true, true, {R::server}},
        {true, false, false, {R::proxy, R::separator, R::websocket}},
        {true, false, true, {R::proxy}},
        {true, true, false, {R::websocket}},
        {true, true, true, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(networkRows(row.server, row.proxy, row.websocket), row.rows)
            << row.server << row.proxy << row.websocket;
    }
}

TEST(NetworkRules, AProxyIsTestedWithoutItsScheme)
{
    const struct {
        const char* typed;
        const char* tested;
    } rows[] = {
        {"socks5://127.0.0.1:1080", "127.0.0.1:1080"},
        {"127.0.0.1:1080", "127.0.0.1:1080"},
        {"http://a://b", "a"},
        {"://host", "host"},
        {"socks5://", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(proxyServerToTest(QString::fromUtf8(row.typed)), QString::fromUtf8(row.tested)) << row.typed;
    }
}

TEST(DisplayRules, OnOffDefaultsStoreYOrTheBuildsOff)
{
    const QList<DefaultSetting> list = otherDefaultSettings();
    // The size is asserted first, because first() and last() need a list that is not empty.
    ASSERT_EQ(list.size(), 19);
    EXPECT_EQ(list.first().key, QStringLiteral("view_only"));
    EXPECT_EQ(list.last().key, QStringLiteral("terminal-persistent"));
    // On is stored as "Y" in every row. Off is the empty text in a standard build and "N" in a
    // custom client, except that enable-file-copy-paste stores "N" in both.
    const struct {
        const char* key;
        bool on;
        bool customClient;
        const char* stored;
    } rows[] = {
        {"disable_audio", true, false, "Y"},         {"disable_audio", false, false, ""},
        {"disable_audio", false, true, "N"},         {"enable-file-copy-paste", false, false, "N"},
        {"enable-file-copy-paste", false, true, "N"}, {"enable-file-copy-paste", true, false, "Y"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(userDefaultToStore(QString::fromUtf8(row.key), row.on, row.customClient),
                  QString::fromUtf8(row.stored))
            << row.key << " on " << row.on << " custom " << row.customClient;
    }
}

TEST(DisplayRules, CoreAnswersReadDefensively)
{
    EXPECT_EQ(trackpadSpeedStart(QStringLiteral("250")), 250);
    // Text that is no number, the empty one included, starts the slider at 100.
    EXPECT_EQ(trackpadSpeedStart(QStringLiteral("abc")), 100);
    EXPECT_EQ(trackpadSpeedStart(QString()), 100);
    // An answer that is not an object of booleans is logged; what was read
    // before the fault stays.
    const struct {
        // Reading stops at the first fault, h264 before h265. With "yes" for h264 the valid h265
        // is never taken over, while with 1 for h265 the h264 read before it stays true. An empty
        // object is no fault: both stay false and nothing is logged.
        const char* json;
        bool h264, h265;
        bool logged;
    } codecs[] = {{R"({"h264": true, "h265": false})", true, false, false},
                  {R"({"h265": true})", false, true, false},
                  {"{}", false, false, false},
                  {R"({"h264": "yes", "h265": true})", false, false, true},
                  {R"({"h264": true, "h265": 1})", true, false, true},
                  {"[]", false, false, true},
                  {"not json", false, false, true}};
    for (const auto& row : codecs) {
        // A log made anew for each row keeps an earlier failure from counting for this one.
        test::UiLog log;
        const HwDecodings d = parseHwDecodings(QString::fromUtf8(row.json));
        EXPECT_EQ(d.h264, row.h264) << row.json;
        EXPECT_EQ(d.h265, row.h265) << row.json;
        EXPECT_EQ(log.contains(QStringLiteral("failed to parse supported hwdecodings, err=")), row.logged) << row.json;
    }
    const QList<PrivacyModeImpl> impls =
        parsePrivacyModeImpls(QStringLiteral(R"([["a", "Alpha"], ["b"], ["c", "Gamma"], 3])"));
    // An entry with one element and one that is not a list are left out, so two of the four remain
    // and "c" moves up to index 1. The assertion stops the test before that index is read from a
    // shorter list.
    ASSERT_EQ(impls.size(), 2);
    EXPECT_EQ(impls[1].key, QStringLiteral("c"));
    EXPECT_TRUE(parsePrivacyModeImpls(QStringLiteral("{}")).isEmpty());
}

} // namespace
} // namespace app
