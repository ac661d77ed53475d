#pragma once

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>

class QLineEdit;
class QObject;
class QTimer;
class QWidget;

namespace engine {
class Engine;
}

namespace app {

class BlockedFlag;

// The core's version order: negative, zero or positive.
long long versionCmp(engine::Engine& engine, const QString& a, const QString& b);
// Runs `callback` on the next turn of the loop and then every `period`; the
// caller owns (and stops) the returned timer, a child of `owner`.
QTimer* periodicImmediate(QObject* owner, std::chrono::milliseconds period, std::function<void()> callback);
// Sets the text; when a range was selected, the whole new text is selected.
void updateTextAndPreserveSelection(QLineEdit* editor, const QString& text);
// Whether the window's home tab is the selected one.
bool isInHomePage(engine::Engine& engine);
// Puts a fingerprint on the clipboard and says so in a toast.
void onCopyFingerprint(engine::Engine& engine, QWidget* window, const QString& fingerprint);

// Whether the access settings let input from the controlled side block parts
// of the window ("access-mode", "allow-remote-config-modification").
QFuture<bool> canBeBlocked(engine::Engine& engine);
// Sets `flag` to whether the core saw remote mouse input within the last
// 120 ms; `check` (when given) first decides whether blocking applies at all,
// and a false answer clears the flag. A failing core call ends it with the
// flag unchanged and fails the answered future.
QFuture<void> shouldBeBlocked(engine::Engine& engine, BlockedFlag* flag, const std::function<QFuture<bool>()>& check = {});

} // namespace app
