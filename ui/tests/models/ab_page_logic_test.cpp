// The address-book and accessible-devices pages' rules without widgets:
// the tag filter, the book selector's order, tag names and the device filter.

#include "models/account/ab_page_logic.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Checks the rules behind the address-book and device pages as plain functions: each test passes
// names, flags and peers in and compares the answer, with no state carried from one test to the
// next. Most rules run through a table whose first field names the case, so a failure says which
// row broke. This helper turns literals into the string lists that serve as both inputs and
// expected values. Order counts in those comparisons, which is how sorting and placement are
// checked.
QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items) {
        out.append(QString::fromUtf8(item));
    }
    return out;
}

TEST(AbPageLogic, TheTagFilterTakesUntaggedAndTheModeIntoAccount)
{
    const QStringList none;
    const QStringList a = L({"A"});
    const QStringList b = L({"B"});
    const QStringList ab = L({"A", "B"});
    const QStringList lowerA = L({"a"});
    const struct {
        const char* name;
        QStringList selected;
        QStringList peer;
        // The trailing underscore is needed because union is a keyword.
        bool union_;
        bool intersection;
    } rows[] = {
        {"nothing selected lets an untagged peer through", {}, none, true, true},
        {"nothing selected lets a tagged peer through", {}, ab, true, true},
        {"only Untagged: an untagged peer", L({"Untagged"}), none, true, true},
        {"only Untagged: a tagged peer stays out", L({"Untagged"}), a, false, false},
        {"Untagged and A: an untagged peer", L({"Untagged", "A"}), none, true, true},
        {"Untagged and A: a peer with A", L({"Untagged", "A"}), a, true, true},
        {"Untagged and A: a peer with B only", L({"Untagged", "A"}), b, false, false},
        {"Untagged, A, B: a peer with A only", L({"Untagged", "A", "B"}), a, true, false},
        {"Untagged, A, B: a peer with both", L({"Untagged", "A", "B"}), ab, true, true},
        {"A: an untagged peer stays out", L({"A"}), none, false, false},
        {"A and B: a peer with B", L({"A", "B"}), b, true, false},
        {"names compare exactly", L({"A"}), lowerA, false, false},
    };
    // Every row runs in both modes. With Untagged, A and B selected, a peer holding only A passes
    // the union but fails the intersection for want of B; Untagged itself is not a tag the peer
    // has to carry. An untagged peer passes in either mode as soon as Untagged is selected,
    // whatever else is.
    for (const auto& row : rows) {
        EXPECT_EQ(abHitTag(row.selected, row.peer, false), row.union_) << row.name << " (union)";
        EXPECT_EQ(abHitTag(row.selected, row.peer, true), row.intersection) << row.name << " (intersection)";
    }
}

TEST(AbPageLogic, TheKeyMarkShowsOnlyForAStoredPasswordInASharedBook)
{
    Peer withPassword;
    withPassword.password = QStringLiteral("pw");
    const Peer without;
    // All three conditions have to hold: the first flag on, the second (a personal book) off, and
    // a password stored in the peer. Each check below changes one of them.
    EXPECT_TRUE(abPasswordMark(true, false, withPassword));
    EXPECT_FALSE(abPasswordMark(true, false, without));
    EXPECT_FALSE(abPasswordMark(true, true, withPassword)) << "a personal book keeps hashes, not passwords";
    EXPECT_FALSE(abPasswordMark(false, false, withPassword)) << "other tabs never show it";
}

TEST(AbPageLogic, TheSelectorPutsThePersonalBookFirstAndDividesOnlyWhenOthersFollow)
{
    const struct {
        const char* name;
        QStringList books;
        QStringList order;
        bool divider;
    } rows[] = {
        {"personal only", L({"My address book"}), L({"My address book"}), false},
        {"personal and one shared", L({"Zed", "My address book"}), L({"My address book", "Zed"}), true},
        {"shared by lower case", L({"beta", "My address book", "Alpha", "gamma"}),
         L({"My address book", "Alpha", "beta", "gamma"}), true},
        {"no personal book", L({"b", "A"}), L({"A", "b"}), false},
    };
    // The divider needs both the personal book and at least one other: [Zed, My address book] gets
    // one, while the personal book alone or a list without it does not. Where the personal book is
    // missing, the others are still sorted.
    for (const auto& row : rows) {
        const AbSelectorNames out = abSelectorNames(row.books);
        EXPECT_EQ(out.names, row.order) << row.name;
        EXPECT_EQ(out.divider, row.divider) << row.name;
    }
    // The stored name is searched, whatever the display name.
    EXPECT_EQ(abSearchBookNames(L({"My address book", "Team"}), QStringLiteral("MY")), L({"My address book"}));
}

TEST(AbPageLogic, TheTagPanelKeepsUntaggedFirstAndSortsByCodeUnit)
{
    EXPECT_EQ(abTagPanelNames(L({"b", "a", "B"}), false), L({"Untagged", "b", "a", "B"}));
    // Code units put B (66) before a (97) and b (98). Untagged stays in front although its U (85)
    // would sort between B and a. Without sorting, the given order is kept.
    EXPECT_EQ(abTagPanelNames(L({"b", "a", "B"}), true), L({"Untagged", "B", "a", "b"}));
}

TEST(AbPageLogic, AddTagSplitsAtSeparatorsAndRefusesUntagged)
{
    // Commas, semicolons and line breaks all separate, and blanks around a piece are trimmed, so
    // the space in "a, b" does not become part of the name.
    EXPECT_EQ(splitAbTagNames(QStringLiteral("a, b;c")), L({"a", "b", "c"}));
    EXPECT_EQ(splitAbTagNames(QStringLiteral(" x\n\ny ")), L({"x", "y"}));
    EXPECT_EQ(splitAbTagNames(QStringLiteral(",a;")), L({"a"})) << "empty pieces are dropped";
    EXPECT_TRUE(splitAbTagNames(QStringLiteral("   ")).isEmpty());

    // The answer is the offending name, or none when all are allowed. The second argument is the
    // translated label, which is refused as well. Here it comes earlier in the list, so the result
    // shows that list order does not decide which one is reported.
    EXPECT_EQ(forbiddenAbTagName(L({"a", "Ohne Tag", "Untagged"}), QStringLiteral("Ohne Tag")),
              std::optional<QString>(QStringLiteral("Untagged")))
        << "\"Untagged\" is reported before its translation";
    EXPECT_EQ(forbiddenAbTagName(L({"a", "Ohne Tag"}), QStringLiteral("Ohne Tag")),
              std::optional<QString>(QStringLiteral("Ohne Tag")));
    EXPECT_EQ(forbiddenAbTagName(L({"a"}), QStringLiteral("Ohne Tag")), std::nullopt);
}

TEST(AbPageLogic, ATagRenameRefusesBlanksAndAnotherTagsName)
{
    const QStringList tags = L({"work", "home"});
    EXPECT_EQ(abTagRenameRefusal(QStringLiteral("   "), QStringLiteral("work"), tags),
              std::optional<QString>(QStringLiteral("Can not be empty")));
    // The new name is trimmed before it is looked up, so " home " collides with "home".
    EXPECT_EQ(abTagRenameRefusal(QStringLiteral(" home "), QStringLiteral("work"), tags),
              std::optional<QString>(QStringLiteral("Already exists")));
    // Keeping the old name is allowed although the list contains it; without that exception an
    // unchanged name would be refused as a duplicate.
    EXPECT_EQ(abTagRenameRefusal(QStringLiteral("work"), QStringLiteral("work"), tags), std::nullopt);
    // The comparison is exact, so "Home" may exist beside "home".
    EXPECT_EQ(abTagRenameRefusal(QStringLiteral("Home"), QStringLiteral("work"), tags), std::nullopt);
}

TEST(AbPageLogic, AccessibleDevicesPassTheSearchAndTheSelection)
{
    Peer annsLaptop;
    annsLaptop.loginName = QStringLiteral("ann");
    annsLaptop.deviceGroupName = QStringLiteral("Lab");
    // Neither this peer's user nor its group is in the lists below. It still shows while there is
    // no search and no selection.
    Peer orphan;
    orphan.loginName = QStringLiteral("zed");
    orphan.deviceGroupName = QStringLiteral("Gone");
    const QStringList users = L({"ann", "bob"});
    const QStringList groups = L({"Lab"});
    const struct {
        const char* name;
        // A reference, so the rows only point at the two peers above, which must outlive the
        // table.
        const Peer& peer;
        QString search;
        QString selected;
        bool group;
        bool shown;
    } rows[] = {
        {"no search, no selection", orphan, {}, {}, false, true},
        {"search by user name", annsLaptop, QStringLiteral("an"), {}, false, true},
        {"search by group name", annsLaptop, QStringLiteral("La"), {}, false, true},
        {"search counts letter case", annsLaptop, QStringLiteral("AN"), {}, false, false},
        {"a match of an unknown user or group hides", orphan, QStringLiteral("e"), {}, false, false},
        {"selected user", annsLaptop, {}, QStringLiteral("ann"), false, true},
        {"selected other user", annsLaptop, {}, QStringLiteral("bob"), false, false},
        {"selected group", annsLaptop, {}, QStringLiteral("Lab"), true, true},
        {"a group's name read as a user", annsLaptop, {}, QStringLiteral("Lab"), false, false},
    };
    // Searching "e" matches both "zed" and "Gone", but neither is a known user or group, so the
    // peer is hidden. The group flag picks the field the selection is compared with: "Lab" selects
    // the laptop as a group and nothing as a user.
    for (const auto& row : rows) {
        const AccessibleFilter filter{row.search, row.selected, row.group, users, groups};
        EXPECT_EQ(accessiblePeerShown(row.peer, filter), row.shown) << row.name;
    }
    // Filtering the names ignores letter case, unlike the device search above, where "AN" does not
    // find "ann".
    EXPECT_EQ(filterAccessibleNames(L({"Lab", "Office", "lab2"}), QStringLiteral("LAB")), L({"Lab", "lab2"}));
}

} // namespace
} // namespace app
