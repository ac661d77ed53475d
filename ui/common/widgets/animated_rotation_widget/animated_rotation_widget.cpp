#include "common/widgets/animated_rotation_widget/animated_rotation_widget.h"

#include <QMouseEvent>
#include <QPainter>

namespace app {

AnimatedRotationWidget::AnimatedRotationWidget(QPixmap content, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onPressed_(std::move(onPressed)), onHover_(std::move(onHover))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    animation_.setDuration(kTurnMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

void AnimatedRotationWidget::press()
{
    // Only a button still on screen turns; the action runs either way.
    if (isVisible()) {
        turns_ += 1;
        // Each press restarts the animation from where it is drawn now to
        // the new number of turns, so two quick presses make two turns.
        animation_.stop();
        animation_.setStartValue(angle_);
        animation_.setEndValue(turns_ * 360.0);
        animation_.start();
    }
    if (onPressed_) {
        onPressed_();
    }
}

void AnimatedRotationWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    const QSizeF size = content_.deviceIndependentSize();
    painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), content_);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        press();
    }
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*)
{
    if (onHover_) {
        onHover_(true);
    }
}

void AnimatedRotationWidget::leaveEvent(QEvent*)
{
    if (onHover_) {
        onHover_(false);
    }
}

} // namespace app
