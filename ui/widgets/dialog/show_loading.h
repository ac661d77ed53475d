#pragma once

#include <QString>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

// The progress dialog of a session: a spinner, the translated text and a
// Cancel that closes every dialog of the manager, then runs `onCancel`.
// Answers the dialog's automatic tag.
QString showLoading(engine::Engine* engine, OverlayDialogManager& manager, const QString& text,
                    std::function<void()> onCancel = {});

} // namespace app
