#pragma once

#include "models/base/observable.h"
#include "models/peers/peer.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace app {

// The card layout of every peers view of a window; the number is what the
// option "peer-card-ui-type" stores.
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

// A stored "peer-card-ui-type": none for the empty text or one that is no
// number; 0 grid, 1 tile, any other number list.
std::optional<PeerUiType> parsePeerCardUiType(const QString& stored);

// The sort keys in menu order: "Remote ID", "Remote Host", "Username", "Status".
const QStringList& peerSortTypes();
inline const QString kDefaultPeerSort = QStringLiteral("Remote ID");

// At most this many cards are shown (and queried after a load).
inline constexpr qsizetype kMaxPeerCards = 1000;

struct MatchOptions {
    // A tab's own filter; none for the recent, favourite and discovered tabs.
    std::function<bool(const Peer&)> filter;
    // The recent list keeps the core's order whatever the sort key.
    bool keepOrder = false;
};

struct MatchResult {
    PeerList peers;
    // The sort key was none of the four: "Remote ID" was used and should be
    // stored as the option.
    bool sortKeyReplaced = false;
};

// Filters, sorts and searches what a view shows. Without a filter the list
// is sorted in place, so the next keystroke finds it in order already.
MatchResult matchPeers(const QString& searchText, const QString& sortKey, PeerList& peers,
                       const MatchOptions& options = {});

// The search text, sort key and card layout shared by the peer tabs of one
// window; one per engine, in its registry.
class PeerViewState : public QObject {
    Q_OBJECT
public:
    ObservableText& searchText() { return searchText_; }
    ObservableText& sort() { return sort_; }
    PeerUiType cardUiType() const { return cardUiType_; }
    void setCardUiType(PeerUiType type)
    {
        if (cardUiType_ != type) {
            cardUiType_ = type;
            emit cardUiTypeChanged(type);
        }
    }
    ObservableBool& hideAbTagsPanel() { return hideAbTagsPanel_; }

    // The built-in "hide-username-on-card", read once per window.
    std::optional<bool> hideUsernameOnCard;
    // Whether `sort` was read from "peer-sorting" yet.
    bool sortLoaded = false;

signals:
    void cardUiTypeChanged(app::PeerUiType type);

private:
    ObservableText searchText_;
    ObservableText sort_;
    ObservableBool hideAbTagsPanel_;
    PeerUiType cardUiType_ = PeerUiType::grid;
};

} // namespace app
