// The card menus' entries by tab, platform, sign-in and favourites.

#include "models/peers/peer_card_menu.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Flattens a menu to one line so that a whole menu is checked in a single comparison: a divider
// becomes "-", another entry its label followed directly by its suffix. An entry's detail is not
// part of the text, so a test that cares about it has to look at the entry itself.
QString names(const QList<PeerMenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        out.append(e.action == PeerAction::divider ? QStringLiteral("-") : e.label + e.suffix);
    }
    return out.join(QStringLiteral(" | "));
}

// The base record of these tests, with id and platform set and the other texts left empty. Tests
// copy it and change single fields, so a field set here can alter the expected menus of both
// tables.
Peer linuxPeer()
{
    Peer p;
    p.id = QStringLiteral("123456789");
    p.platform = QStringLiteral("Linux");
    return p;
}

TEST(PeerCardMenu, EntriesFollowTheTabTable)
{
    // The table below holds its peers by reference, so these records must be declared before it
    // and outlive it.
    const Peer linux = linuxPeer();
    Peer windows = linux;
    windows.platform = QStringLiteral("Windows");
    windows.alias = QStringLiteral("Office");
    Peer android = linux;
    android.platform = QStringLiteral("Android");
    // A lower-case platform name. The row that uses it expects no administrator terminal, unlike
    // the rows whose platform is spelled "Windows".
    Peer lowerWindows = linux;
    lowerWindows.platform = QStringLiteral("windows");

    const QString common = QStringLiteral("Transfer file | View camera | Terminal (beta) | ");
    const struct {
        const char* name;
        PeerTabIndex tab;
        const Peer& peer;
        // The flags are positional, in the order the second row names them: password, favourite,
        // signed in. The Discovered row with the first flag set still expects no Forget Password.
        PeerMenuFacts facts;
        QString entries;
    } rows[] = {
        {"recent, plain", PeerTabIndex::recent, linux, {},
         QStringLiteral("Connect | ") + common +
             QStringLiteral("TCP tunneling | Always connect via relay | - | Rename | Add to Favorites | - | Delete")},
        {"recent, Windows with alias, password, favourite, signed in", PeerTabIndex::recent, windows,
         {true, true, true},
         QStringLiteral("Connect 123456789 | ") + common +
             QStringLiteral("Terminal (Run as administrator) (beta) | TCP tunneling | Always connect via relay | - | "
                            "Rename | Forget Password | Remove from Favorites | Add to address book | - | Delete")},
        {"favourites always remove", PeerTabIndex::fav, android, {false, false, false},
         QStringLiteral("Connect | ") + common +
             QStringLiteral("Always connect via relay | - | Rename | Remove from Favorites | - | Delete")},
        {"discovered", PeerTabIndex::lan, lowerWindows, {true, false, true},
         QStringLiteral("Connect | ") + common +
             QStringLiteral("TCP tunneling | Always connect via relay | WOL | Add to Favorites | Add to address book | "
                            "- | Delete")},
        {"accessible device, signed in", PeerTabIndex::group, windows, {true, true, true},
         QStringLiteral("Connect 123456789 | ") + common +
             QStringLiteral("Terminal (Run as administrator) (beta) | TCP tunneling | Always connect via relay | "
                            "Add to address book")},
        {"accessible device, signed out", PeerTabIndex::group, android, {false, false, false},
         QStringLiteral("Connect | ") + common + QStringLiteral("Always connect via relay")},
        {"discovered favourite", PeerTabIndex::lan, linux, {false, true, false},
         QStringLiteral("Connect | ") + common +
             QStringLiteral("TCP tunneling | Always connect via relay | WOL | Remove from Favorites | - | Delete")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(names(peerMenuEntries(row.tab, row.peer, row.facts)), row.entries) << row.name;
    }
}

TEST(PeerCardMenu, AddressBookEntriesFollowTheBooksRight)
{
    const Peer plain = linuxPeer();
    // Has both secrets at once: the personal row answers them with Forget Password, the shared row
    // with Change Password where a peer without them gets Set shared password.
    Peer withSecrets = plain;
    withSecrets.hash = QStringLiteral("h");
    withSecrets.password = QStringLiteral("pw");

    const QString head = QStringLiteral("Connect | Transfer file | View camera | Terminal (beta) | TCP tunneling | "
                                        "Always connect via relay | ");
    const struct {
        const char* name;
        const Peer& peer;
        // Positional as well: writable, personal, has tags, another writable book to add to, and
        // the exist-in text. The read-only rows have the third flag set and still expect no Edit
        // Tag.
        AbCardFacts facts;
        QString entries;
    } rows[] = {
        {"read-only or no book: the short menu", plain, {false, false, true, true, {}},
         head + QStringLiteral("Add to address book | Exist in")},
        {"read-only, no other writable book", withSecrets, {false, true, true, false, {}},
         head + QStringLiteral("Exist in")},
        {"personal book, no hash, no tags", plain, {true, true, false, false, {}},
         head + QStringLiteral("- | Rename | Exist in | - | Delete")},
        {"personal book, a hash and tags", withSecrets, {true, true, true, true, {}},
         head + QStringLiteral("- | Rename | Forget Password | Edit Tag | Add to address book | Exist in | - | Delete")},
        {"writable shared book, no password", plain, {true, false, true, false, {}},
         head + QStringLiteral("- | Rename | Set shared password | Edit Tag | Exist in | - | Delete")},
        {"writable shared book with a password never forgets it", withSecrets, {true, false, false, false, {}},
         head + QStringLiteral("- | Rename | Change Password | Exist in | - | Delete")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(names(abPeerMenuEntries(row.peer, row.facts)), row.entries) << row.name;
    }
    // names() drops the detail, so the list of books is read from the last entry, which with
    // otherwise default facts is the one that carries it.
    AbCardFacts facts;
    facts.existIn = QStringLiteral("My address book, X");
    EXPECT_EQ(abPeerMenuEntries(plain, facts).last().detail, facts.existIn);
}

// The title quotes the alias if there is one, otherwise the id in groups of three digits:
// 123456789 becomes 123 456 789. Setting the alias on the same peer replaces the id altogether.
TEST(PeerCardMenu, DeleteTitleNamesTheAliasElseTheGroupedId)
{
    Peer p;
    p.id = QStringLiteral("123456789");
    EXPECT_EQ(deletePeerTitle(QStringLiteral("Delete"), p), QStringLiteral("Delete \"123 456 789\"?"));
    p.alias = QStringLiteral("Office");
    EXPECT_EQ(deletePeerTitle(QStringLiteral("Delete"), p), QStringLiteral("Delete \"Office\"?"));
}

} // namespace
} // namespace app
