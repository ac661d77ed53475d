#pragma once

// The dialogs a session shows while it connects: the connection password,
// the remote OS account, the two-factor code, a wrong password, waiting for
// the remote user, the elevation block, the Windows-session choice, and the
// close confirmation. Each lives on the session's own dialog stack.

#include <QString>
#include <QUuid>

namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

void enterPasswordDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void enterUserLoginDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                          const QString& osAccountDescTip, bool canRememberAccount);
void enterUserLoginAndPasswordDialog(engine::Engine& engine, const QUuid& sessionId,
                                     OverlayDialogManager& dialogManager, const QString& osAccountDescTip,
                                     bool canRememberAccount);
void enter2FaDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void wrongPasswordDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                         const QString& type, const QString& title, const QString& text);
void showWaitAcceptDialog(engine::Engine& engine, const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager);
void showOnBlockDialog(engine::Engine& engine, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogManager);
void showWindowsSessionsDialog(engine::Engine& engine, const QString& title, const QString& text,
                               OverlayDialogManager& dialogManager, const QUuid& sessionId,
                               const QString& windowsSessionsJson);
void clientClose(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager);
// A box of message-box content whose one outlined Cancel (and Escape) closes
// the session's tab, shown beside the open dialogs (under `tag` when given).
void showCancelOnlyBox(engine::Engine& engine, OverlayDialogManager& dialogManager, const QString& type,
                       const QString& title, const QString& text, const QString& tag = {});

} // namespace app
