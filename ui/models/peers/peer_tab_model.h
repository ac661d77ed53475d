#pragma once

#include "models/base/observable.h"
#include "models/peers/peer.h"

#include <QString>

#include <array>
#include <functional>

namespace bridge {
class PelloraImpl;
}

namespace app {

class AppOptions;

// The index of a peer tab in options, in the model and in the page.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
inline constexpr int kPeerTabCount = 5;

// What the tabs take from the stored options and the build, read once.
struct PeerTabSettings {
    QString tabVisible; // "peer-tab-visible"
    QString tabOrder;   // "peer-tab-order"
    QString tabIndex;   // "peer-tab-index"
    bool lanDisabled = false;   // "disable-discovery-panel" is "Y"
    bool abDisabled = false;    // the build disables the address book or accounts
    bool groupDisabled = false; // the build disables the group panel or accounts
};

// The settings as the window's core holds them (synchronous calls).
PeerTabSettings readPeerTabSettings(AppOptions& options, bridge::PelloraImpl& core);

// Which peer tabs exist, which the user shows and in what order, which one
// is current, and the multi-selection of peers in the current tab.
class PeerTabModel : public ChangeNotifier {
    Q_OBJECT
public:
    // Stores a user-interface-only option; failures are the writer's to log.
    using OptionWriter = std::function<void(const QString& key, const QString& value)>;

    using ChangeNotifier::ChangeNotifier;

    // Reads the stored layout once per model; later calls change nothing.
    // Does not notify.
    void configure(const PeerTabSettings& settings, OptionWriter writer);
    bool configured() const { return configured_; }

    // The translated name of the tab; an index out of range as a number.
    static QString tabName(int index);

    int currentTab() const { return currentTab_; }
    // Notifies only on a change.
    void setCurrentTab(int index);
    bool isEnabled(int index) const { return inRange(index) && isEnabled_[index]; }
    bool isVisible(int index) const { return inRange(index) && isVisible_[index]; }
    bool isVisibleEnabled(int index) const { return isEnabled(index) && isVisible(index); }
    const std::array<int, kPeerTabCount>& tabOrder() const { return tabOrder_; }
    // The tabs on screen, left to right.
    QList<int> visibleEnabledOrderedIndexs() const;

    void setTabVisible(int index, bool visible);
    // Positions within the shown tabs as a drag reports them: the new
    // position counts the dragged tab still in its old place.
    void reorder(int oldIndex, int newIndex);

    // Selection, only in multi-selection mode; Shift extends it over a range.
    void select(const PeerPtr& peer);
    bool isPeerSelected(const QString& id) const;
    const PeerList& selectedPeers() const { return selectedPeers_; }
    const QString& lastSelectedId() const { return lastSelectedId_; }
    void selectAll();

    bool shiftDown() const { return shiftDown_; }
    // Listeners only care about Shift while they select several peers.
    void setShiftDown(bool down);

    bool multiSelectionMode() const { return multiSelectionMode_; }
    // Notifies also when nothing changed; switching off forgets the selection.
    void setMultiSelectionMode(bool on);

    // What the current tab shows. Applied on the next turn of the loop (the
    // caller is still building its list) and notified only when the list
    // turns empty or stops being empty.
    const PeerList& currentTabCachedPeers() const { return currentTabCachedPeers_; }
    void setCurrentTabCachedPeers(const PeerList& peers);

private:
    static bool inRange(int index) { return index >= 0 && index < kPeerTabCount; }
    void trySetCurrentTabToFirstVisibleEnabled();
    void store(const QString& key, const QString& value);

    int currentTab_ = 0;
    std::array<bool, kPeerTabCount> isEnabled_{true, true, true, true, true};
    std::array<bool, kPeerTabCount> isVisible_{true, true, true, true, true};
    std::array<int, kPeerTabCount> tabOrder_{0, 1, 2, 3, 4};
    PeerList selectedPeers_;
    PeerList currentTabCachedPeers_;
    QString lastSelectedId_;
    OptionWriter writer_;
    bool multiSelectionMode_ = false;
    bool shiftDown_ = false;
    bool configured_ = false;
};

} // namespace app
