#pragma once

#include "models/input/lock_state.h"

#include <memory>

namespace app {

// The keyboard's lock LEDs as the X server has them; none when the
// application does not run on X11 or the server lacks the keyboard extension.
std::shared_ptr<LockStateProvider> makeX11LockState();

} // namespace app
