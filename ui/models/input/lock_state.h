#pragma once

#include "models/input/input_events.h"

namespace app {

// Lock bits of the local keyboard: 2 Caps Lock, 4 Num Lock, 8 Scroll Lock.
enum LockBit { capsLock = 2, numLock = 4, scrollLock = 8 };

// Where the keyboard's lock state comes from. A window puts the platform's
// one in its registry; without it the state is tracked from key events.
class LockStateProvider {
public:
    virtual ~LockStateProvider() = default;
    virtual int lockBits() = 0;
    // Every key the view sees, before any check.
    virtual void onKey(const GuiKeyEvent&) {}
};

// Flips a lock on each press of its key; starts with every lock off.
class TrackedLockState : public LockStateProvider {
public:
    int lockBits() override { return bits_; }
    void onKey(const GuiKeyEvent& event) override;

private:
    int bits_ = 0;
};

} // namespace app
