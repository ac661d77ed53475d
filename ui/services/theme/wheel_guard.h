#pragma once

class QWidget;

namespace app {

// Controls that hold a value (combo boxes, spin boxes, sliders) take the
// mouse wheel only once the user has given them the focus by a click or the
// keyboard; a wheel over an unfocused one scrolls what holds it instead, so
// scrolling a page never changes a setting on the way. Installed once for the
// whole application; calling it again does nothing.
void installWheelGuard();

// Whether `widget` is a control the guard keeps from the wheel while unfocused.
bool wheelGuarded(const QWidget* widget);

} // namespace app
