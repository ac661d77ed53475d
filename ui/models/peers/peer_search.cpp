/*
 * Narrows and orders a list of peers for a view. matchPeers runs the tab's filter first, then the
 * sort, then the text search, so the result keeps the sorted order. With a filter the sort works
 * on a separate list and leaves the caller's order alone. The lists hold the same PeerPtr entries,
 * not new records.
 */
#include "models/peers/peer_search.h"

#include <algorithm>

namespace app {

std::optional<PeerUiType> parsePeerCardUiType(const QString& stored)
{
    bool ok = false;
    const qlonglong n = stored.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return n == 0 ? PeerUiType::grid : n == 1 ? PeerUiType::tile : PeerUiType::list;
}

const QStringList& peerSortTypes()
{
    static const QStringList types{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                   QStringLiteral("Username"), QStringLiteral("Status")};
    return types;
}

namespace {

template <class Less>
void sortInPlace(PeerList& peers, Less less)
{
    // A list sorted by the last keystroke is sorted still: one pass tells.
    if (!std::is_sorted(peers.begin(), peers.end(), less)) {
        // Stable, so peers that compare equal keep their relative order; under "Status" this
        // leaves the online peers, and the offline ones, as they stood among themselves.
        std::stable_sort(peers.begin(), peers.end(), less);
    }
}

void sortPeers(PeerList& peers, const QString& key)
{
    if (key == QLatin1String("Remote Host")) {
        sortInPlace(peers, [](const PeerPtr& a, const PeerPtr& b) {
            return a->hostname.compare(b->hostname, Qt::CaseInsensitive) < 0;
        });
    } else if (key == QLatin1String("Username")) {
        sortInPlace(peers, [](const PeerPtr& a, const PeerPtr& b) {
            return a->username.compare(b->username, Qt::CaseInsensitive) < 0;
        });
    } else if (key == QLatin1String("Status")) {
        sortInPlace(peers, [](const PeerPtr& a, const PeerPtr& b) { return a->online && !b->online; });
    } else {
        sortInPlace(peers, [](const PeerPtr& a, const PeerPtr& b) { return a->getId() < b->getId(); });
    }
}

} // namespace

MatchResult matchPeers(const QString& searchText, const QString& sortKey, PeerList& peers,
                       const MatchOptions& options)
{
    MatchResult result;
    PeerList filtered;
    PeerList* list = &peers;
    if (options.filter) {
        for (const PeerPtr& p : peers) {
            if (options.filter(*p)) {
                filtered.append(p);
            }
        }
        list = &filtered;
    }
    QString key = sortKey;
    // An unknown key, the empty text included, falls back before sorting; the flag is set even
    // when keepOrder then skips the sort.
    if (!peerSortTypes().contains(key)) {
        key = kDefaultPeerSort;
        result.sortKeyReplaced = true;
    }
    if (!options.keepOrder) {
        sortPeers(*list, key);
    }
    // Blank text such as "  " trims to nothing, and the whole list is returned unsearched.
    const QString text = searchText.trimmed().toLower();
    if (text.isEmpty()) {
        result.peers = *list;
        return result;
    }
    for (const PeerPtr& p : *list) {
        if (matchPeer(text, *p)) {
            result.peers.append(p);
        }
    }
    return result;
}

} // namespace app
