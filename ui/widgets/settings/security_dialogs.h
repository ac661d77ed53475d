#pragma once

// The security settings' dialogs, on the window's global dialog manager:
// a new ID, two-factor login, the bot, and the unlock PIN.

#include <QString>

#include <functional>
#include <utility>

namespace engine {
class Engine;
}

namespace app {

// How long the change of ID may run before the dialog gives up.
inline constexpr int kChangeIdTimeoutMs = 30000;

void changeIdDialog(engine::Engine& engine, int giveUpAfterMs = kChangeIdTimeoutMs);
// Turns two-factor login off at once (also forgetting every trusted
// device), or opens its set-up.
void change2fa(engine::Engine& engine, std::function<void()> callback);
void changeBot(engine::Engine& engine, std::function<void()> callback);
void changeUnlockPinDialog(engine::Engine& engine, const QString& currentPin, std::function<void()> callback);
void checkUnlockPinDialog(engine::Engine& engine, const QString& pin, std::function<void()> callback);

} // namespace app
