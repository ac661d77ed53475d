#pragma once

// The IP whitelist, the trusted devices, and three small dialogs other
// pages reuse: a confirmation, a delete confirmation and a rename.

#include "models/shell/access_lists.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

void changeWhiteList(engine::Engine& engine, std::function<void()> callback);
bool whitelistNotEmpty(engine::Engine& engine);

// The core's trusted devices, newest first; what failed is logged and the
// devices read before it are kept.
QFuture<QList<TrustedDevice>> getTrustedDevices(engine::Engine& engine);
void manageTrustedDeviceDialog(engine::Engine& engine);
// Asks, then deletes the selection: every device at once when all are selected.
void confrimDeleteTrustedDevicesDialog(engine::Engine& engine, std::shared_ptr<TrustedDeviceSelection> selection,
                                       std::function<void()> changed);

// No title; "OK" and Enter close first and then run `onOk`.
void CommonConfirmDialog(engine::Engine& engine, OverlayDialogManager& dialogManager, const QString& text,
                         std::function<void()> onOk);
// "OK" and Enter wait for `onOk`, then close.
void deleteConfirmDialog(engine::Engine& engine, std::function<QFuture<void>()> onOk, const QString& title);
// `validator` answers the message to show for a refused name.
void renameDialog(engine::Engine& engine, const QString& oldName, std::function<void(QString)> onOk,
                  std::function<std::optional<QString>(const QString&)> validator = {},
                  std::function<void()> onCancel = {});

} // namespace app
