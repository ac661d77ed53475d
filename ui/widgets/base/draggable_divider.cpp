/*
 * A vertical bar that turns a drag into horizontal steps for a callback and leaves any resizing to
 * it.
 */
#include "widgets/base/draggable_divider.h"

#include <QMouseEvent>
#include <QPainter>

namespace app {

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QWidget* parent)
    : QWidget(parent), onPointerMove_(std::move(onPointerMove))
{
    setObjectName(QStringLiteral("divider"));
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(kThickness + 2 * kInset);
}

QSize DraggableDivider::sizeHint() const
{
    return {kThickness + 2 * kInset, 20};
}

void DraggableDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(kInset, kInset, kThickness, height() - 2 * kInset), QColor::fromRgba(0xC8B1AFAF));
}

void DraggableDivider::mousePressEvent(QMouseEvent* event)
{
    // Measured in the parent's coordinates, because the divider's own would shift if the callback
    // moves it during the drag.
    lastX_ = mapToParent(event->position()).x();
    event->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton) {
        return;
    }
    const double x = mapToParent(event->position()).x();
    const double dx = x - lastX_;
    // Stored before the callback, so steps are relative: x going 100, 104, 101 reports 4, then -3.
    lastX_ = x;
    if (dx != 0 && onPointerMove_) {
        onPointerMove_(dx);
    }
}

} // namespace app
