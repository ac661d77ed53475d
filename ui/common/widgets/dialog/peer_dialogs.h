#pragma once

#include <QString>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// A confirmation with a red delete icon before the title, "Cancel" and "OK";
// OK runs `onOk` and closes.
void showDeleteConfirmDialog(engine::Engine& engine, const QString& title, std::function<void()> onOk);

// "Rename" with one field "Name", filled and focused; OK hands on the
// trimmed text and closes.
void showRenameDialog(engine::Engine& engine, const QString& current, std::function<void(const QString&)> onSubmit);

} // namespace app
