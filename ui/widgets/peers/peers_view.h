#pragma once

#include "models/peers/online_poller.h"
#include "models/peers/peer.h"
#include "models/peers/peer_search.h"
#include "models/peers/peer_tab_model.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QStackedLayout;

namespace engine {
class Engine;
}

namespace app {

class Peers;
class PeerViewState;

// Runs `ready` once the window's core is up: at once when it is, else when
// it comes up (a window may build its page before starting the core).
void whenCoreReady(engine::Engine& engine, QObject* context, std::function<void()> ready);

// The peers a view shows, one row a card.
class PeerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // The tooltip word "Tags", translated.
    void setTagsWord(QString word) { tagsWord_ = std::move(word); }
    // The same peers in the same order only repaint; anything else resets.
    void setPeers(const PeerList& peers);
    const PeerList& peers() const { return peers_; }
    PeerPtr peerAt(int row) const { return row >= 0 && row < peers_.size() ? peers_[row] : nullptr; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    PeerList peers_;
    QString tagsWord_;
};

// One tab's peers as grid cards, tiles or list rows, searched and sorted
// with the window's shared search text and sort key, polled for online
// state while on screen. Only the cards on screen are painted; none is a
// widget of its own.
class PeersView : public QWidget {
    Q_OBJECT
public:
    // Sends the tab's core requests each time the view is put on screen.
    using Requests = std::function<void()>;

    PeersView(engine::Engine& engine, PeerTabIndex tab, Peers& list, Requests requests, QWidget* parent = nullptr);
    ~PeersView() override;

    PeerTabIndex tab() const { return tab_; }
    // A tab's own filter, applied before the search and the sort.
    void setFilter(std::function<bool(const Peer&)> filter);
    // Runs the filter, search and sort again (the filter's inputs changed).
    void refresh() { rebuild(); }
    // Null until the view first has a peer to show.
    QListView* listView() const { return list_; }
    PeerListModel& model() const { return *model_; }
    bool showsEmptyPage() const;
    // Only the view of the peer tab page's current tab works; the others
    // wait, without timer, search or query, until their tab is current.
    bool live() const { return live_; }
    // Starts or stops the view's work as its tab becomes current or not.
    void followCurrentTab();
    // Test access to the polling decisions.
    OnlinePoller& poller() { return *poller_; }
    bool polling() const { return passTimer_.isActive(); }
    // The card of a row within the list's viewport.
    QRect cardRect(int row) const;
    QRect moreButtonRect(int row) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Delegate;

    void attachCore();
    void rebuild();
    void publishShown();
    void applyLayout();
    QListView* ensureList();
    void scheduleVisibilityCheck();
    void checkVisibility();
    void handlePress(QMouseEvent* event);
    void handleRelease(QMouseEvent* event);
    void watchWindowFocus();

    engine::Engine& engine_;
    PeerTabIndex tab_;
    QPointer<Peers> peers_;
    Requests requests_;
    std::function<bool(const Peer&)> filter_;
    PeerTabModel& tabModel_;
    PeerViewState& state_;
    PeerListModel* model_;
    QListView* list_ = nullptr;
    QWidget* emptyPage_;
    QStackedLayout* stack_;
    std::unique_ptr<OnlinePoller> poller_;
    QTimer passTimer_;
    QTimer longPress_;
    QElapsedTimer clock_;
    QHash<QString, double> visibleFractions_;
    bool visibilityCheckQueued_ = false;
    bool baselinePending_ = false;
    // The vertical scroll position when the last load was shown.
    int baselineScroll_ = 0;
    QPoint menuPos_;
    bool focusWatched_ = false;
    bool live_ = false;
    // A rebuild was skipped while the view was not live.
    bool stale_ = false;
    // Gestures: the card pressed, where, and the last tap for double taps.
    QPersistentModelIndex pressed_;
    bool longPressed_ = false;
    QPersistentModelIndex lastTap_;
    QElapsedTimer lastTapAt_;
    int doubleClickMs_ = 500;
};

} // namespace app
