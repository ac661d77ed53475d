#pragma once

#include <functional>

class QWidget;

namespace app {

// Text of a window is never scaled by the platform's text-scale setting.
// Qt scales point-sized fonts by the screen's logical DPI, which is where a
// desktop's text-scale factor (Xft.dpi, the font-DPI setting) reaches an
// application; so the window's root font is given in pixels, converted at
// the reference 96 DPI, and descendants that take their size from it (or
// from pixel sizes in style sheets) keep one size whatever that setting is.
// High-DPI screens still render crisply through the device pixel ratio.
void keepTextScale(QWidget* root);

// Calls `changed` with the platform's new brightness (true = light) each time
// it turns, for as long as `owner` lives. Qt 6.4 tells of it through the
// application's palette change (and a theme change to every window).
void watchPlatformBrightness(QWidget* owner, std::function<void(bool light)> changed);

} // namespace app
