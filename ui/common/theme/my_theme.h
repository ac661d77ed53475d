#pragma once

#include "models/shell/theme_values.h"

class QWidget;

namespace app {

// Paints a window in the light or dark palette.
void applyTheme(QWidget* window, ThemeMode effective);
bool platformIsLight();

} // namespace app
