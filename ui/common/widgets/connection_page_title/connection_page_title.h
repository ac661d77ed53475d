#pragma once

class QWidget;

namespace app {

class ShellEnv;

// The connection card's title row: "Control Remote Desktop" and a help icon
// whose tooltip explains the ID box.
QWidget* getConnectionPageTitle(ShellEnv& env, QWidget* parent = nullptr);

} // namespace app
