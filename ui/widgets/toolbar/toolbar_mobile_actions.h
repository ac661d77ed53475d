#pragma once

#include <functional>

class QWidget;

namespace app {

class FFI;
class MenuButton;

// Shows or hides a button of the toolbar's row with its cell; `relayout` runs
// when that changed anything.
void showInRow(QWidget& button, bool shown, const std::function<void()>& relayout);

// Makes `button` the toolbar's mobile-actions button: shown only for an
// Android peer, blue while the action bar is shown, and pressing it shows or
// hides the bar (and stores that). `relayout` runs when the button comes or
// goes.
void bindMobileActionsButton(MenuButton& button, FFI& ffi, std::function<void()> relayout);

} // namespace app
