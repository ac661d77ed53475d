#pragma once

// A window's pages close their stand-in sessions on the loop's later turns,
// and only while the window's engine is there: a test that takes a window
// down waits for that before its engine goes, as the window's own teardown
// lets the pages go first.

#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "test_support/qt_wait.h"

namespace app::test {

// Waits (bounded) until the stand-in has at most `kept` sessions open.
inline bool standInSessionsClosed(size_t kept = 0)
{
    return test_support::waitUntil([kept] { return core::openSessions().size() <= kept; });
}

// Closes a session window's tabs as its close button does, and waits until
// the sessions their pages close are closed; the window and its engine may
// go after that.
inline bool closeTabsAndTheirSessions(engine::Engine& engine)
{
    if (auto tabs = engine.registry().find<DesktopTabController>()) {
        tabs->clear();
    }
    return standInSessionsClosed();
}

} // namespace app::test
