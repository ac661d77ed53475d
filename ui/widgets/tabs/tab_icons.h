#pragma once

#include <QPixmap>
#include <QString>

namespace app {

// A picture of the tab bar (an SVG resource) drawn at `size` in one colour,
// as icon fonts are.
QPixmap tintedIcon(const QString& resource, int size, quint32 argb);

} // namespace app
