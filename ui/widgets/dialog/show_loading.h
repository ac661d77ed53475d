#pragma once

#include <QString>

#include <functional>

namespace app {

class OverlayDialogManager;
class ShellEnv;

// The progress dialog of a session: a spinner, the translated text and a
// Cancel that closes every dialog of the manager, then runs `onCancel`.
// Answers the dialog's automatic tag.
QString showLoading(ShellEnv* env, OverlayDialogManager& manager, const QString& text,
                    std::function<void()> onCancel = {});

} // namespace app
