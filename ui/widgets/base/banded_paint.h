#pragma once

#include <QPainter>
#include <QRect>

#include <algorithm>

namespace app {

// The raster engine hands any fill of about a hundred spans or more (a
// tall rule, a gradient ground, an antialiased outline) to its fill
// threads, starting them on first use, and waits for them. For a widget's
// ground or outline that costs more than it saves: five thread starts in the
// first frame, and a hand-over to them at every repaint under a blinking
// caret. Painted through a clip of a few rows at a time, each fill stays on
// the calling thread, with the same pixels.
inline constexpr int kPaintBandRows = 16;

template <class Paint>
void paintInBands(QPainter& painter, const QRect& area, Paint&& paint)
{
    for (int top = area.top(); top <= area.bottom(); top += kPaintBandRows) {
        painter.save();
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(kPaintBandRows, area.bottom() - top + 1)),
                            Qt::IntersectClip);
        paint(painter);
        painter.restore();
    }
}

} // namespace app
