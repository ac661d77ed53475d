#pragma once

// The security settings' dialogs, on the window's global dialog manager:
// a new ID, two-factor login, the bot, and the unlock PIN.

#include <QString>

#include <functional>

namespace app {

class ShellEnv;

// How long the change of ID may run before the dialog gives up.
inline constexpr int kChangeIdTimeoutMs = 30000;

void changeIdDialog(ShellEnv& env, int giveUpAfterMs = kChangeIdTimeoutMs);
// Turns two-factor login off at once (also forgetting every trusted
// device), or opens its set-up.
void change2fa(ShellEnv& env, std::function<void()> callback);
void changeBot(ShellEnv& env, std::function<void()> callback);
void changeUnlockPinDialog(ShellEnv& env, const QString& currentPin, std::function<void()> callback);
void checkUnlockPinDialog(ShellEnv& env, const QString& pin, std::function<void()> callback);

} // namespace app
