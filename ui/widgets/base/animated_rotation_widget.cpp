#include "widgets/base/animated_rotation_widget.h"

#include <QMouseEvent>
#include <QPainter>

namespace app {

TurnAnimation::TurnAnimation(QObject* parent) : QObject(parent)
{
    animation_.setDuration(kTurnMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (rearming_) {
            return;
        }
        shown_ = v.toDouble();
        emit moved();
    });
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        shown_ = turns_;
        emit moved();
        emit settled();
    });
}

void TurnAnimation::addTurn()
{
    turns_ += 1;
    // Restarted from where it is drawn now to the new number of turns, so two
    // quick asks make two turns.
    // New ends move the stopped animation's value to where its old time falls
    // between them, a jump ahead for one frame: not drawn.
    rearming_ = true;
    animation_.stop();
    animation_.setStartValue(shown_);
    animation_.setEndValue(turns_);
    rearming_ = false;
    animation_.start();
}

AnimatedRotationWidget::AnimatedRotationWidget(QPixmap content, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onPressed_(std::move(onPressed)), onHover_(std::move(onHover))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(&turn_, &TurnAnimation::moved, this, qOverload<>(&QWidget::update));
}

void AnimatedRotationWidget::press()
{
    // Only a button still on screen turns; the action runs either way.
    if (isVisible()) {
        turn_.addTurn();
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
    painter.rotate(angle());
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
