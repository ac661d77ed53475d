// The card menus' entries by tab, platform, sign-in and favourites.

#include "models/model/peer_card_menu.h"

#include <gtest/gtest.h>

namespace app {
namespace {

QString names(const QList<PeerMenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        out.append(e.action == PeerAction::divider ? QStringLiteral("-") : e.label + e.suffix);
    }
    return out.join(QStringLiteral(" | "));
}

TEST(PeerCardMenu, EntriesFollowTheTabTable)
{
    Peer linux;
    linux.id = QStringLiteral("123456789");
    linux.platform = QStringLiteral("Linux");
    Peer windows = linux;
    windows.platform = QStringLiteral("Windows");
    windows.alias = QStringLiteral("Office");
    Peer android = linux;
    android.platform = QStringLiteral("Android");
    Peer lowerWindows = linux;
    lowerWindows.platform = QStringLiteral("windows");

    const QString common = QStringLiteral("Transfer file | View camera | Terminal (beta) | ");
    const struct {
        const char* name;
        PeerTabIndex tab;
        const Peer& peer;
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
        {"discovered favourite", PeerTabIndex::lan, linux, {false, true, false},
         QStringLiteral("Connect | ") + common +
             QStringLiteral("TCP tunneling | Always connect via relay | WOL | Remove from Favorites | - | Delete")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(names(peerMenuEntries(row.tab, row.peer, row.facts)), row.entries) << row.name;
    }
}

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
