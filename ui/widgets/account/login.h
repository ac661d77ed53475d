#pragma once

// Signing in to the account server: the login dialog (user name and
// password, or an identity provider), the verification-code dialog the
// server may ask for, and signing out. Every dialog shows on the window's
// own dialog manager.

#include "models/account/account_payloads.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

// True once the user-name sign-in got a token or a provider sign-in ended;
// false when the dialog was cancelled, or closed after a code step; none
// when it was taken away from outside. The books and groups are pulled
// after a true or false.
QFuture<std::optional<bool>> loginDialog(engine::Engine& engine);
// True once the code was accepted and its token stored; none when cancelled.
QFuture<std::optional<bool>> verificationCodeDialog(engine::Engine& engine, const std::optional<UserPayload>& user,
                                                    const std::optional<QString>& secret, bool isEmailCheck);
// Asks before signing out; "OK" signs out.
void logOutConfirmDialog(engine::Engine& engine);
// Signs out of `apiServer` (the core's account server when empty): at most
// 2 s for the server, then the user is forgotten whatever it answered.
void logOut(engine::Engine& engine, const QString& apiServer = {});

} // namespace app
