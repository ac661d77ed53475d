#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace app {

// The picture of the icon file at `path` at `size` (device-independent
// pixels): the same pixels as QIcon(path).pixmap(size). The SVG icon engine
// parses a file when the icon is made and again for every size it draws, and
// is a plugin looked up on first use; an SVG file is drawn here from one
// parse per size asked and kept in the pixmap cache, so a repaint, a re-tint
// or another widget with the same picture parses nothing. Other files go
// through QIcon. GUI thread only.
QPixmap iconPixmap(const QString& path, const QSize& size);

} // namespace app
