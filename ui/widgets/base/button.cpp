#include "widgets/base/button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace app {
namespace {

constexpr QRgb kAccent = 0xFF0071FF;

} // namespace

FixedWidthButton::FixedWidthButton(QString label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), onTap_(std::move(onTap))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void FixedWidthButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    if (pressed_) {
        p.fillPath(path, QColor(kAccent));
    }
    p.setPen(QPen(pressed_ ? QColor(kAccent) : hovered_ ? QColor(Qt::gray) : QColor(Qt::white), 1));
    p.drawPath(path);
    // Size 20, shrunk in steps of 1 down to 12 until the label fits.
    QFont font = this->font();
    const int room = width() - 2 * 8 - 2 * 12;
    int size = 20;
    for (; size > 12; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(label_) <= room) {
            break;
        }
    }
    font.setPixelSize(size);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(20, 8, -20, -8), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

void FixedWidthButton::mousePressEvent(QMouseEvent*)
{
    pressed_ = true;
    update();
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tapped = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    update();
    if (tapped && onTap_) {
        onTap_();
    }
}

void FixedWidthButton::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void FixedWidthButton::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

} // namespace app
