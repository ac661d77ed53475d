#pragma once

#include <functional>

class QWidget;

namespace app {

// What `connect` does with its caller's focus scope once the request is out:
// the scope is the window of `context`; when the keyboard focus sits on a
// widget inside it (not on the scope itself), that widget lets go of it.
std::function<void()> unfocusScopeOf(QWidget* context);

} // namespace app
