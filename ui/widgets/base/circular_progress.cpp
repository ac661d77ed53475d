/*
 * Draws an arc whose angle lives in an endless animation. Value changes request a repaint, and
 * paintEvent reads the current angle back; the show and hide events start and stop the animation,
 * which is what turning() reports.
 */
#include "widgets/base/circular_progress.h"

#include <QPainter>
#include <QVariantAnimation>

namespace app {

CircularProgress::CircularProgress(QWidget* parent, qreal strokeWidth, int diameter)
    : QWidget(parent), strokeWidth_(strokeWidth), diameter_(diameter), turn_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("progress"));
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(1200);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

bool CircularProgress::turning() const
{
    return turn_->state() == QAbstractAnimation::Running;
}

QSize CircularProgress::sizeHint() const
{
    return {diameter_, diameter_};
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), strokeWidth_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A widget larger than the diameter keeps the circle at its size and centres it; a smaller one
    // shrinks it.
    const int side = std::min({width(), height(), diameter_});
    // The pen straddles the circle's edge. With a side of 36 and a stroke of 2, the circle is 34
    // across and starts 1 px in.
    const qreal inset = strokeWidth_ / 2;
    const QRectF circle(QPointF((width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset),
                        QSizeF(side - strokeWidth_, side - strokeWidth_));
    // Qt counts angles counter-clockwise in sixteenths of a degree; the arc
    // covers three quarters of the circle and turns clockwise.
    const int start = -static_cast<int>(turn_->currentValue().toDouble() * 16);
    painter.drawArc(circle, start, 270 * 16);
}

void CircularProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    turn_->start();
}

void CircularProgress::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    turn_->stop();
}

} // namespace app
