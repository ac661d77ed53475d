// The IP whitelist's entries and text, and the trusted-device records and
// selection, without a display.

#include "models/shell/access_lists.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace app {
namespace {

using test_support::S;

TEST(Whitelist, EntriesAreAddressesWithPrefixesInRange)
{
    const struct {
        const char* entry;
        bool valid;
    } rows[] = {
        {"1.2.3.4", true},       {"10.0.0.0/8", true},   {"0.0.0.0", true},     {"255.255.255.255/32", true},
        {"1.2.3.4/0", false},    {"1.2.3.4/33", false},  {"01.2.3.4", false},   {"1.2.3.256", false},
        {"1.2.3", false},        {"1.2.3.4/", false},    {"::1", true},         {"::", true},
        {"::/128", true},        {"::/129", false},      {"::/0", false},       {"12345::", false},
        {"fe80::1/64", true},    {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7:8:9", false},
        {"1::2::3", false},      {"::ffff:1.2.3.4", false}, {"g::1", false},     {"", false},
        {"::1/64/64", false},    {" ::1", false},        {"FE80::ABCD", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isValidWhitelistEntry(S(row.entry)), row.valid) << row.entry;
    }
}

TEST(Whitelist, TextIsStoredAsEntriesJoinedByCommas)
{
    // An empty value and no value differ: "" with custom off is accepted and stored as "", while
    // std::nullopt means the text was refused. With custom on, a text without entries is stored as
    // "," instead. A leading comma is refused with an empty invalidEntry, so an empty invalidEntry
    // alone does not mean success.
    const struct {
        const char* text;
        bool custom;
        std::optional<QString> value;
        const char* invalid;
    } rows[] = {
        {"1.2.3.4; 10.0.0.0/8\n::1", false, S("1.2.3.4,10.0.0.0/8,::1"), ""},
        {"1.2.3.4,  5.6.7.8\t\n 9.9.9.9", false, S("1.2.3.4,5.6.7.8,9.9.9.9"), ""},
        {"", false, S(""), ""},
        {"  \n ", true, S(","), ""},
        {"", true, S(","), ""},
        {"1.2.3.4\n::/129", false, std::nullopt, "::/129"},
        {", 1.2.3.4", false, std::nullopt, ""},
        {"1.2.3.4 bad 5.6.7.8", false, std::nullopt, "bad"},
    };
    for (const auto& row : rows) {
        const WhitelistCheck check = checkWhitelistText(S(row.text), row.custom);
        EXPECT_EQ(check.value, row.value) << row.text;
        // The invalid entry is compared only for refused texts; for accepted ones the row's "" is
        // just a filler.
        if (!row.value) {
            EXPECT_EQ(check.invalidEntry, S(row.invalid)) << row.text;
        }
    }
}

TEST(Whitelist, ChecksALongTextInLinearTime)
{
    // The kind of entry that makes a backtracking IPv6 pattern blow up.
    const QString hostile = QString(S("1:")).repeated(20000) + S("x");
    const WhitelistCheck check = checkWhitelistText(hostile, false);
    EXPECT_FALSE(check.value);
    // One character over the length limit must be refused.
    EXPECT_FALSE(checkWhitelistText(QString(kMaxWhitelistTextLength + 1, QLatin1Char('1')), false).value);
}

TEST(Whitelist, FieldShowsOneEntryPerLineAndTheDefaultAsEmpty)
{
    // Undoes the stored form: commas become line breaks, and the lone "," comes back as an empty
    // field.
    EXPECT_EQ(whitelistFieldText(S("1.2.3.4,::1"), false), S("1.2.3.4\n::1"));
    EXPECT_EQ(whitelistFieldText(S(""), false), S(""));
    EXPECT_EQ(whitelistFieldText(S(","), true), S(""));
    EXPECT_FALSE(whitelistNotEmpty(S("")));
    EXPECT_FALSE(whitelistNotEmpty(S(",")));
    EXPECT_TRUE(whitelistNotEmpty(S("1.2.3.4")));
}

// Both are in milliseconds: 24 * 60 * 60 * 1000 = 86400000.
constexpr qint64 kDay = 86400000;
constexpr qint64 kHour = 3600000;

TEST(TrustedDevices, DaysRemainingOfNinety)
{
    // A fixed now keeps the rows independent of the clock. At 89 days 13 hours, 11 of 24 hours are
    // left, about 0.46 day, which rounds to 0. Past 90 days the count stays at 0, but a device
    // dated one day ahead gives 91, as there is no cap at 90.
    const qint64 now = 1'800'000'000'000;
    const struct {
        qint64 trustedAgo;
        const char* days;
    } rows[] = {
        {0, "90"},
        {89 * kDay + 10 * kHour, "1"},
        {89 * kDay + 12 * kHour, "1"}, // half a day left rounds up
        {89 * kDay + 13 * kHour, "0"},
        {90 * kDay, "0"},
        {91 * kDay, "0"},
        {-kDay, "91"},
    };
    for (const auto& row : rows) {
        TrustedDevice d;
        d.time = now - row.trustedAgo;
        EXPECT_EQ(d.daysRemaining(now), S(row.days)) << row.trustedAgo;
    }
}

TEST(TrustedDevices, ListIsReadNewestFirstUpToTheFirstBadEntry)
{
    // A bad entry ends the reading but keeps what came before it: in the missing-key row "a"
    // stays, "b" fails for want of a platform, and the well-formed "c" after it is dropped.
    const struct {
        const char* name;
        const char* json;
        QStringList ids;
        bool error;
    } rows[] = {
        {"newest first",
         R"([{"hwid":[1],"time":5,"id":"a","name":"n","platform":"Linux"},
             {"hwid":[2],"time":9,"id":"b","name":"n","platform":"Mac OS"}])",
         {S("b"), S("a")}, false},
        {"empty text", "", {}, false},
        {"stops at a missing key",
         R"([{"hwid":[1],"time":5,"id":"a","name":"n","platform":"p"},{"hwid":[2],"time":9,"id":"b","name":"n"},
             {"hwid":[3],"time":7,"id":"c","name":"n","platform":"p"}])",
         {S("a")}, true},
        {"a byte out of range", R"([{"hwid":[256],"time":5,"id":"a","name":"n","platform":"p"}])", {}, true},
        {"time as text", R"([{"hwid":[1],"time":"5","id":"a","name":"n","platform":"p"}])", {}, true},
        {"not a list", R"({"hwid":[1]})", {}, true},
        {"not JSON", "[", {}, true},
    };
    for (const auto& row : rows) {
        const TrustedDeviceList list = parseTrustedDevices(S(row.json));
        QStringList ids;
        for (const auto& d : list.devices) {
            ids << d.id;
        }
        EXPECT_EQ(ids, row.ids) << row.name;
        // Only the presence of an error is checked, so its wording can change freely.
        EXPECT_EQ(!list.error.isEmpty(), row.error) << row.name;
    }
}

QList<TrustedDevice> threeDevices()
{
    QList<TrustedDevice> devices;
    for (int i = 0; i < 3; ++i) {
        TrustedDevice d;
        // The second byte, 200, does not fit a signed char, so the removal JSON shows whether
        // bytes are written as 0 to 255 and not as -56.
        d.hwid = QByteArray(1, static_cast<char>(i + 1)) + QByteArray(1, static_cast<char>(200));
        d.time = 100 - i;
        d.id = QString::number(i);
        devices << d;
    }
    return devices;
}

TEST(TrustedDevices, SelectingEveryRowByHandTicksSelectAllAndClearsAll)
{
    TrustedDeviceSelection s(threeDevices());
    EXPECT_FALSE(s.selectAll());
    // Each call builds a new list, so rows are matched by the hwid's value, not by object.
    for (const auto& d : threeDevices()) {
        s.setRow(d.hwid, true);
    }
    s.setRow(threeDevices()[0].hwid, true); // ticked twice, listed once
    EXPECT_EQ(s.selected().size(), 3);
    EXPECT_TRUE(s.selectAll());
    const auto deletion = s.deletion();
    // ASSERT ends the test here, before an empty optional would be dereferenced.
    ASSERT_TRUE(deletion);
    EXPECT_TRUE(deletion->clearAll);
    s.applyDeletion();
    EXPECT_TRUE(s.devices().isEmpty());
    EXPECT_TRUE(s.selected().isEmpty());
}

TEST(TrustedDevices, SomeSelectedAreRemovedByListInSelectionOrder)
{
    TrustedDeviceSelection s(threeDevices());
    // Ticked last row first, so the JSON must list 3 before 1, unlike the device order.
    s.setRow(threeDevices()[2].hwid, true);
    s.setRow(threeDevices()[0].hwid, true);
    EXPECT_FALSE(s.selectAll());
    const auto deletion = s.deletion();
    ASSERT_TRUE(deletion);
    EXPECT_FALSE(deletion->clearAll);
    EXPECT_EQ(deletion->removeJson, S("[[3,200],[1,200]]"));
    s.applyDeletion();
    ASSERT_EQ(s.devices().size(), 1);
    EXPECT_EQ(s.devices()[0].id, S("1"));
}

TEST(TrustedDevices, SelectAllAndItsEdgeCases)
{
    TrustedDeviceSelection s(threeDevices());
    s.setAll(true);
    EXPECT_TRUE(s.selectAll());
    s.setRow(threeDevices()[1].hwid, false);
    EXPECT_FALSE(s.selectAll());
    s.setAll(false);
    // With nothing selected there is no deletion at all, rather than one with an empty list.
    EXPECT_FALSE(s.deletion());

    // With no devices, select-all stays off even after setAll(true); otherwise an empty list would
    // count as fully selected and offer a clear-all.
    TrustedDeviceSelection none({});
    none.setAll(true);
    EXPECT_FALSE(none.selectAll());
    EXPECT_FALSE(none.deletion());
}

} // namespace
} // namespace app
