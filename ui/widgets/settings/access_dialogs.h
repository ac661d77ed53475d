#pragma once

// The IP whitelist, the trusted devices, and three small dialogs other
// pages reuse: a confirmation, a delete confirmation and a rename.

#include "models/shell/access_lists.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace app {

class OverlayDialogManager;
class ShellEnv;

void changeWhiteList(ShellEnv& env, std::function<void()> callback);
bool whitelistNotEmpty(ShellEnv& env);

// The core's trusted devices, newest first; what failed is logged and the
// devices read before it are kept.
QFuture<QList<TrustedDevice>> getTrustedDevices(ShellEnv& env);
void manageTrustedDeviceDialog(ShellEnv& env);
// Asks, then deletes the selection: every device at once when all are selected.
void confrimDeleteTrustedDevicesDialog(ShellEnv& env, std::shared_ptr<TrustedDeviceSelection> selection,
                                       std::function<void()> changed);

// No title; "OK" and Enter close first and then run `onOk`.
void CommonConfirmDialog(ShellEnv& env, OverlayDialogManager& dialogManager, const QString& text,
                         std::function<void()> onOk);
// "OK" and Enter wait for `onOk`, then close.
void deleteConfirmDialog(ShellEnv& env, std::function<QFuture<void>()> onOk, const QString& title);
// `validator` answers the message to show for a refused name.
void renameDialog(ShellEnv& env, const QString& oldName, std::function<void(QString)> onOk,
                  std::function<std::optional<QString>(const QString&)> validator = {},
                  std::function<void()> onCancel = {});

} // namespace app
