#pragma once

#include "models/model/observable.h"

namespace app {

// The peer tabs' shared state. Only the parts the shell needs so far: the
// multi-selection switch and whether Shift is held for range selection.
class PeerTabModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;

    bool shiftDown() const { return shiftDown_; }
    // Listeners only care about Shift while they select several peers.
    void setShiftDown(bool down);

    bool multiSelectionMode() const { return multiSelectionMode_; }
    void setMultiSelectionMode(bool on);

private:
    bool shiftDown_ = false;
    bool multiSelectionMode_ = false;
};

} // namespace app
