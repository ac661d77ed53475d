#pragma once

// The dialogs behind a running session's actions: restart, the remote OS
// password and account, a note, switching sides, elevation, custom image
// quality and trackpad speed.

#include <QString>
#include <QVariant>
#include <QUuid>

#include <functional>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

class FFI;
class OverlayDialogManager;
class Scheduler;
struct PeerInfo;

void showRestartRemoteDevice(engine::Engine& engine, const PeerInfo& pi, const QString& peerId, const QUuid& sessionId,
                             OverlayDialogManager& dialogManager);
void showSetOSPassword(engine::Engine& engine, const QUuid& sessionId, bool login, OverlayDialogManager& dialogManager,
                       std::optional<QString> osPassword, std::function<void()> onClose);
void showSetOSAccount(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager);
void showAuditDialog(engine::Engine& engine, FFI& session);
void showConfirmSwitchSidesDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId,
                                  OverlayDialogManager& dialogManager);
void showRequestElevationDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager);
// An action that closes a dialog (through its `close`) and opens the
// elevation request of the session.
std::function<void()> closeThenRequestElevation(engine::Engine& engine, const QUuid& sessionId,
                                                OverlayDialogManager& dialogManager,
                                                std::function<void(QVariant)> close);
void showWaitUacDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                       const QString& type);
void showElevationError(engine::Engine& engine, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dialogManager);
// The sliders report through `scheduler` (the loop's timers unless a test gives its own).
void customImageQualityDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId, FFI& session);
void customImageQualityDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId, FFI& session,
                              Scheduler& scheduler);
void trackpadSpeedDialog(engine::Engine& engine, const QUuid& sessionId, FFI& session);

} // namespace app
