#include "widgets/base/pane_rule.h"

#include "widgets/base/banded_paint.h"

#include <QPainter>
#include <QPalette>

namespace app {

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

void PaneRule::paintEvent(QPaintEvent*)
{
    // The frame's own line covers the whole one-pixel rule over its ground:
    // the same colour blended twice, both filled here a band at a time.
    QPainter painter(this);
    paintInBands(painter, rect(), [this](QPainter& p) {
        p.fillRect(rect(), color());
        p.fillRect(rect(), color());
    });
}

} // namespace app
