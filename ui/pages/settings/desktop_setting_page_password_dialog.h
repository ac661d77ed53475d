#pragma once

#include <QFuture>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// Sets, changes or removes the permanent password, on the window's dialog
// manager. Completes once the dialog shows. `notEmptyCallback` runs after a
// non-empty password was stored; a store that fails shows its error under
// "Password" and keeps the dialog.
QFuture<void> setPasswordDialog(engine::Engine& engine, std::function<void()> notEmptyCallback = {});

} // namespace app
