#include "widgets/base/pane_rule.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace app {

namespace {

// Taller translucent fills are split over the raster engine's fill threads.
constexpr int kBandRows = 64;

} // namespace

PaneRule::PaneRule(Qt::Orientation orientation, QWidget* parent) : QFrame(parent)
{
    setFrameShape(orientation == Qt::Vertical ? QFrame::VLine : QFrame::HLine);
    if (orientation == Qt::Vertical) {
        setFixedWidth(1);
    } else {
        setFixedHeight(1);
    }
    // Only the line's colour is set: the rest follows the window's palette.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color());
    setPalette(pal);
}

QColor PaneRule::color()
{
    return QColor(128, 128, 128, 60);
}

void PaneRule::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        const QRect area = rect();
        for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
            painter.fillRect(QRect(area.left(), top, area.width(), std::min(kBandRows, area.bottom() - top + 1)),
                             color());
        }
    }
    QFrame::paintEvent(event);
}

} // namespace app
