/*
 * Paints the buttons by hand and leaves their clicks to two different mechanisms. FixedWidthButton
 * is a bare QWidget, so its mouse handlers set the hover and press flags and ask for a repaint,
 * and paintEvent reads the flags back. FilledButton and OutlinedToolButton inherit clicks, focus
 * and the enabled state from Qt's button classes and replace the painting.
 */
#include "widgets/base/button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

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
    // Pulled in by 1 at each side so that the outline, which straddles the path, isn't cut off at
    // the widget's edge.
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
    // At the fixed width of 150 this leaves 110, the same width as the text rectangle below with
    // its 20 at each side.
    const int room = width() - 2 * 8 - 2 * 12;
    int size = 20;
    // Size 12 itself is not measured: the loop ends there, and a label that is still too wide is
    // drawn at 12.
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
    // Dragging off the button before letting go cancels the tap.
    const bool tapped = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    update();
    // Runs last, with the pressed state already cleared, so no member is read after the callback
    // returns.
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

FilledButton::FilledButton(const QString& text, QColor ground, QWidget* parent)
    : QPushButton(text, parent), ground_(ground)
{
    QPalette pal = palette();
    pal.setColor(QPalette::ButtonText, Qt::white);
    setPalette(pal);
}

QSize FilledButton::sizeHint() const
{
    // Measured with the mnemonic flag, so the ampersand that marks a shortcut adds no width. A
    // label 60 wide gives a button 92 wide.
    const QSize label = fontMetrics().size(Qt::TextShowMnemonic, text());
    return {label.width() + 2 * kPadding, label.height()};
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(ground, ground_);
    QStyleOptionButton option;
    initStyleOption(&option);
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) {
        flags |= Qt::TextHideMnemonic;
    }
    style()->drawItemText(&p, rect().adjusted(kPadding, 0, -kPadding, 0), flags, palette(), isEnabled(), text(),
                          QPalette::ButtonText);
    // The focus frame appears when focus was reached by keyboard, not after a mouse click.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void OutlinedToolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kOutline), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel in, the 1 px pen covers whole pixels and the line stays sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    const QPixmap picture = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (picture.isNull()) {
        return;
    }
    // Sized in logical units: a 32 px pixmap at a device ratio of 2 takes up 16.
    QRect at(QPoint(), picture.deviceIndependentSize().toSize());
    at.moveCenter(rect().adjusted(1, 1, -1, -1).center());
    p.drawPixmap(at, picture);
}

} // namespace app
