#pragma once

// The dialogs a session shows while it connects: the connection password,
// the remote OS account, the two-factor code, a wrong password, waiting for
// the remote user, the elevation block, the Windows-session choice, and the
// close confirmation. Each lives on the session's own dialog stack.

#include <QString>
#include <QUuid>

namespace app {

class OverlayDialogManager;
class ShellEnv;

void enterPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void enterUserLoginDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                          const QString& osAccountDescTip, bool canRememberAccount);
void enterUserLoginAndPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                     const QString& osAccountDescTip, bool canRememberAccount);
void enter2FaDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void wrongPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                         const QString& type, const QString& title, const QString& text);
void showWaitAcceptDialog(ShellEnv& env, const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager);
void showOnBlockDialog(ShellEnv& env, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogManager);
void showWindowsSessionsDialog(ShellEnv& env, const QString& title, const QString& text,
                               OverlayDialogManager& dialogManager, const QUuid& sessionId,
                               const QString& windowsSessionsJson);
void clientClose(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager);
// A box of message-box content whose one outlined Cancel (and Escape) closes
// the session's tab, shown beside the open dialogs (under `tag` when given).
void showCancelOnlyBox(ShellEnv& env, OverlayDialogManager& dialogManager, const QString& type, const QString& title,
                       const QString& text, const QString& tag = {});

} // namespace app
