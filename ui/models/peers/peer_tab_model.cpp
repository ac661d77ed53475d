/*
 * Keeps the state of the peer tabs and hands layout changes, as JSON text, to the writer.
 * configure takes the stored settings once and has to come before the setters if their changes are
 * to be stored, since it also supplies the writer. isEnabled_ and isVisible_ are indexed by tab,
 * while tabOrder_ lists tab indexes from left to right; a tab is shown when it passes both flags.
 * Selection ranges run over currentTabCachedPeers_, which is replaced on a later turn of the event
 * loop.
 */
#include "models/peers/peer_tab_model.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/shell/app_options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace app {
namespace {

// A stored JSON array, or the reason it is none.
std::optional<QJsonArray> readArray(const QString& text, QString& error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isArray()) {
        error = QStringLiteral("not a list");
        return std::nullopt;
    }
    return doc.array();
}

} // namespace

PeerTabSettings readPeerTabSettings(AppOptions& options, bridge::PelloraImpl& core)
{
    PeerTabSettings s;
    s.tabVisible = options.get(kPeerTabVisible);
    s.tabOrder = options.get(kPeerTabOrder);
    s.tabIndex = options.get(kPeerTabIndex);
    s.lanDisabled = options.get(kDisableDiscoveryPanel) == QLatin1String("Y");
    // Without accounts both the address book and the group tab are off, whatever their own
    // switches say.
    const bool noAccount = core.isDisableAccount();
    s.abDisabled = core.isDisableAb() || noAccount;
    s.groupDisabled = core.isDisableGroupPanel() || noAccount;
    return s;
}

void PeerTabModel::configure(const PeerTabSettings& settings, OptionWriter writer)
{
    if (configured_) {
        return;
    }
    configured_ = true;
    writer_ = std::move(writer);
    // The order follows PeerTabIndex; the settings cannot disable the first two tabs.
    isEnabled_ = {true, true, !settings.lanDisabled, !settings.abDisabled, !settings.groupDisabled};

    QString error;
    if (!settings.tabVisible.isEmpty()) {
        if (const auto list = readArray(settings.tabVisible, error)) {
            if (list->size() == kPeerTabCount) {
                for (int i = 0; i < kPeerTabCount; ++i) {
                    // An entry that is no boolean leaves that tab's flag as it was; a list of the
                    // wrong length is ignored as a whole.
                    if (list->at(i).isBool()) {
                        isVisible_[i] = list->at(i).toBool();
                    }
                }
            }
        } else {
            qCDebug(lcModels).noquote() << QStringLiteral("failed to get peer tab visible list:") + error;
        }
    }
    if (!settings.tabOrder.isEmpty()) {
        if (const auto list = readArray(settings.tabOrder, error)) {
            if (list->size() == kPeerTabCount) {
                std::array<int, kPeerTabCount> order{};
                bool numbers = true;
                for (int i = 0; i < kPeerTabCount; ++i) {
                    const QJsonValue v = list->at(i);
                    numbers = numbers && v.isDouble() && v.toDouble() == static_cast<int>(v.toDouble());
                    order[i] = static_cast<int>(v.toDouble());
                }
                auto sorted = order;
                std::sort(sorted.begin(), sorted.end());
                if (numbers && sorted == std::array<int, kPeerTabCount>{0, 1, 2, 3, 4}) {
                    tabOrder_ = order;
                }
            }
        } else {
            qCDebug(lcModels).noquote() << QStringLiteral("failed to get peer tab order list: ") + error;
        }
    }
    bool ok = false;
    const int index = settings.tabIndex.toInt(&ok);
    // Text that is no number or lies outside 0 to 4, such as "7", selects tab 0; the next call
    // moves on from there if that tab is not shown.
    currentTab_ = ok && inRange(index) ? index : 0;
    trySetCurrentTabToFirstVisibleEnabled();
}

QString PeerTabModel::tabName(int index)
{
    static const char* const names[] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                        "Accessible devices"};
    return inRange(index) ? QString::fromLatin1(names[index]) : QString::number(index);
}

void PeerTabModel::setCurrentTab(int index)
{
    if (currentTab_ != index) {
        currentTab_ = index;
        notifyListeners();
    }
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const
{
    QList<int> shown;
    for (int tab : tabOrder_) {
        if (isVisibleEnabled(tab)) {
            shown.append(tab);
        }
    }
    return shown;
}

void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled()
{
    const QList<int> shown = visibleEnabledOrderedIndexs();
    // With no tab shown at all, currentTab_ keeps its value.
    if (!shown.contains(currentTab_) && !shown.isEmpty()) {
        currentTab_ = shown.first();
    }
}

void PeerTabModel::store(const QString& key, const QString& value)
{
    if (writer_) {
        writer_(key, value);
    }
}

void PeerTabModel::setTabVisible(int index, bool visible)
{
    if (!inRange(index) || isVisible_[index] == visible) {
        return;
    }
    isVisible_[index] = visible;
    if (index == currentTab_ && !visible) {
        trySetCurrentTabToFirstVisibleEnabled();
    } else if (visible && visibleEnabledOrderedIndexs().size() == 1) {
        currentTab_ = index;
    }
    QJsonArray flags;
    for (bool v : isVisible_) {
        flags.append(v);
    }
    // The flags are stored by tab index, not in display order, because configure reads them back
    // by index.
    store(QStringLiteral("peer-tab-visible"), QString::fromUtf8(QJsonDocument(flags).toJson(QJsonDocument::Compact)));
    notifyListeners();
}

void PeerTabModel::reorder(int oldIndex, int newIndex)
{
    const QList<int> shown = visibleEnabledOrderedIndexs();
    const auto n = shown.size();
    if (oldIndex < 0 || oldIndex >= n) {
        return;
    }
    // Taking the dragged tab out shifts the places to its right down by one, so a move to the
    // right lands one lower.
    if (oldIndex < newIndex) {
        --newIndex;
    }
    if (newIndex < 0 || newIndex >= n) {
        return;
    }
    const int moved = shown[oldIndex];
    const int target = shown[newIndex];
    // Positions among the shown tabs are translated to positions in tabOrder_, which also holds
    // the hidden ones. With order 0,1,2,3,4 and tab 1 hidden, dragging from 0 to 2 gives newIndex
    // 1 and target tab 2, so from is 0 and to is 2; the result is 1,2,0,3,4, shown as 2,0,3,4.
    const auto from = std::find(tabOrder_.begin(), tabOrder_.end(), moved) - tabOrder_.begin();
    const auto to = std::find(tabOrder_.begin(), tabOrder_.end(), target) - tabOrder_.begin();
    QList<int> order(tabOrder_.begin(), tabOrder_.end());
    order.removeAt(from);
    order.insert(to, moved);
    std::copy(order.begin(), order.end(), tabOrder_.begin());
    QJsonArray stored;
    for (int tab : tabOrder_) {
        stored.append(tab);
    }
    store(QStringLiteral("peer-tab-order"), QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    notifyListeners();
}

bool PeerTabModel::isPeerSelected(const QString& id) const
{
    return std::any_of(selectedPeers_.cbegin(), selectedPeers_.cend(), [&id](const PeerPtr& p) { return p->id == id; });
}

void PeerTabModel::select(const PeerPtr& peer)
{
    if (!multiSelectionMode_ || !peer) {
        return;
    }
    const auto positionOf = [this](const QString& id) -> qsizetype {
        for (qsizetype i = 0; i < currentTabCachedPeers_.size(); ++i) {
            if (currentTabCachedPeers_[i]->id == id) {
                return i;
            }
        }
        return -1;
    };
    const auto removeId = [this](const QString& id) {
        // Ids are compared rather than pointers, so an entry selected from an earlier list still
        // counts as the same peer.
        selectedPeers_.removeIf([&id](const PeerPtr& p) { return p->id == id; });
    };
    const qsizetype here = positionOf(peer->id);
    const qsizetype last = positionOf(lastSelectedId_);
    // A range needs both ends in the current list; if the last clicked peer is no longer there,
    // the click toggles just this one.
    if (shiftDown_ && here >= 0 && last >= 0) {
        // Decided once, before the loop changes the selection: the clicked peer's state sets the
        // direction for the whole range, both ends included. With b clicked last, Shift on an
        // unselected d selects b, c and d; on a selected d it clears all three.
        const bool selecting = !isPeerSelected(peer->id);
        for (qsizetype i = std::min(here, last); i <= std::max(here, last); ++i) {
            const PeerPtr& p = currentTabCachedPeers_[i];
            const bool selected = isPeerSelected(p->id);
            if (selecting && !selected) {
                selectedPeers_.append(p);
            } else if (!selecting && selected) {
                removeId(p->id);
            }
        }
    } else if (isPeerSelected(peer->id)) {
        removeId(peer->id);
    } else {
        selectedPeers_.append(peer);
    }
    lastSelectedId_ = peer->id;
    notifyListeners();
}

void PeerTabModel::selectAll()
{
    // lastSelectedId_ stays, so a following Shift click still extends from the peer clicked last.
    selectedPeers_ = currentTabCachedPeers_;
    notifyListeners();
}

void PeerTabModel::setShiftDown(bool down)
{
    if (shiftDown_ == down) {
        return;
    }
    // Recorded outside multi-selection too, so a key already held counts once the mode is switched
    // on.
    shiftDown_ = down;
    if (multiSelectionMode_) {
        notifyListeners();
    }
}

void PeerTabModel::setMultiSelectionMode(bool on)
{
    multiSelectionMode_ = on;
    if (!on) {
        selectedPeers_.clear();
        lastSelectedId_.clear();
    }
    notifyListeners();
}

void PeerTabModel::setCurrentTabCachedPeers(const PeerList& peers)
{
    // The lambda holds its own copy of the list, and with this as context it is dropped if the
    // model is destroyed first. Emptiness is compared when it runs, so several calls in one turn
    // are applied one after another.
    QTimer::singleShot(0, this, [this, peers] {
        const bool wasEmpty = currentTabCachedPeers_.isEmpty();
        currentTabCachedPeers_ = peers;
        if (wasEmpty != peers.isEmpty()) {
            notifyListeners();
        }
    });
}

} // namespace app
