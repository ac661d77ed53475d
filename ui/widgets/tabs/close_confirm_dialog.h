#pragma once

#include <QFuture>

namespace engine {
class Engine;
}

namespace app {

// "Disconnect all devices?" before a window closes several tabs at once, on
// the window's own overlay. OK (or Enter) stores whether to ask again
// ("enable-confirm-closing-tabs") and answers true; Cancel (or Escape)
// stores nothing and answers false.
QFuture<bool> closeConfirmDialog(engine::Engine& engine);

} // namespace app
