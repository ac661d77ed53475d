#pragma once

#include "widgets/toolbar/toolbar_menus.h"

class QMenu;

namespace app {

class FFI;

// Set while the OS password line's edit button acts, so that the same press
// reaching the line itself types nothing; the password dialog clears it.
// One per window engine.
struct OsPasswordEditFlag {
    bool set = false;
};

// The session's kind, view-only flag, peer platform and permissions.
toolbar::SessionFacts sessionFacts(FFI& ffi);
// The control menu's facts, read from the session and the core now.
toolbar::ControlFacts controlFacts(FFI& ffi);
// Fills the (empty) menu with the session's control lines; each re-sends the
// last pointer position before it acts.
void fillControlMenu(QMenu& menu, FFI& ffi);

} // namespace app
