#pragma once

// The dialogs behind a running session's actions: restart, the remote OS
// password and account, a note, switching sides, elevation, custom image
// quality and trackpad speed.

#include <QString>
#include <QVariant>
#include <QUuid>

#include <functional>
#include <optional>

namespace app {

class FFI;
class OverlayDialogManager;
class Scheduler;
class ShellEnv;
struct PeerInfo;

void showRestartRemoteDevice(ShellEnv& env, const PeerInfo& pi, const QString& peerId, const QUuid& sessionId,
                             OverlayDialogManager& dialogManager);
void showSetOSPassword(ShellEnv& env, const QUuid& sessionId, bool login, OverlayDialogManager& dialogManager,
                       std::optional<QString> osPassword, std::function<void()> onClose);
void showSetOSAccount(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void showAuditDialog(ShellEnv& env, FFI& session);
void showConfirmSwitchSidesDialog(ShellEnv& env, const QUuid& sessionId, const QString& peerId,
                                  OverlayDialogManager& dialogManager);
void showRequestElevationDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager);
// An action that closes a dialog (through its `close`) and opens the
// elevation request of the session.
std::function<void()> closeThenRequestElevation(ShellEnv& env, const QUuid& sessionId,
                                                OverlayDialogManager& dialogManager,
                                                std::function<void(QVariant)> close);
void showWaitUacDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                       const QString& type);
void showElevationError(ShellEnv& env, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dialogManager);
// The sliders report through `scheduler` (the loop's timers unless a test gives its own).
void customImageQualityDialog(ShellEnv& env, const QUuid& sessionId, const QString& peerId, FFI& session);
void customImageQualityDialog(ShellEnv& env, const QUuid& sessionId, const QString& peerId, FFI& session,
                              Scheduler& scheduler);
void trackpadSpeedDialog(ShellEnv& env, const QUuid& sessionId, FFI& session);

} // namespace app
