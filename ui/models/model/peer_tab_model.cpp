/*
 * Setting Shift notifies only on a change made during multi-selection; setting the mode notifies
 * on each call, even unchanged.
 */
#include "models/model/peer_tab_model.h"

namespace app {

void PeerTabModel::setShiftDown(bool down)
{
    if (shiftDown_ == down) {
        return;
    }
    shiftDown_ = down;
    if (multiSelectionMode_) {
        notifyListeners();
    }
}

void PeerTabModel::setMultiSelectionMode(bool on)
{
    multiSelectionMode_ = on;
    notifyListeners();
}

} // namespace app
