/*
 * Measures, paints and hit-tests a text with a clickable part, using only font metrics and a
 * painter. The setters store their values and call relayout(), which has the layout ask for sizes
 * again and schedules a repaint. wraps() chooses between the wrapped and the single-line form, and
 * sizes, link rectangle and painting must agree on it. A click counts only when both press and
 * release fall inside linkRect().
 */
#include "widgets/base/link_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// Shared by measuring and drawing: with different flags the lines would break elsewhere and the
// measured height would no longer fit.
constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;

// A line as tall as the font's ascent and descent, as text layouts make it.
int lineHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    // Rounded up so that a fraction of a pixel is not cut off: 11.2 + 2.9 gives 15.
    return static_cast<int>(std::ceil(metrics.ascent() + metrics.descent()));
}

} // namespace

LinkLabel::LinkLabel(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held, and hovering would not change
    // the cursor.
    setMouseTracking(true);
}

void LinkLabel::setLink(const QString& href, const QString& text, const QString& before)
{
    href_ = href;
    text_ = text;
    before_ = before;
    setAccessibleName(before_ + text_);
    relayout();
}

void LinkLabel::setWordWrap(bool wrap)
{
    wrap_ = wrap;
    relayout();
}

void LinkLabel::relayout()
{
    QSizePolicy policy = sizePolicy();
    // wraps() depends on both the wrap flag and `before_`, so a change to either has to come
    // through here to keep the policy right.
    policy.setHeightForWidth(wraps());
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QFont LinkLabel::linkFont() const
{
    QFont f = font();
    f.setUnderline(!href_.isEmpty());
    return f;
}

QSize LinkLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Each part is measured in the font it is drawn in. This is the width of the whole text on one
    // line, also when wrapping is on.
    const int width = metrics.horizontalAdvance(before_) + QFontMetrics(linkFont()).horizontalAdvance(text_);
    return QSize(width, lineHeight(font())).grownBy(contentsMargins());
}

QSize LinkLabel::minimumSizeHint() const
{
    if (!wraps()) {
        return sizeHint();
    }
    // Wrapping anywhere, it fits any width: a few characters keep it readable.
    const QMargins m = contentsMargins();
    // The margins are included because heightForWidth() takes them off again. With characters 7
    // wide and margins of 2, this is 60, of which 56 are for text.
    const int width = fontMetrics().averageCharWidth() * 8 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

int LinkLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    if (!wraps()) {
        return lineHeight(font()) + m.top() + m.bottom();
    }
    // The width is at least 1 even when the margins use up all of it, and the great height leaves
    // ample room for the lines.
    const QRect room(0, 0, std::max(1, width - m.left() - m.right()), 1 << 20);
    return QFontMetrics(linkFont()).boundingRect(room, kWrapFlags, text_).height() + m.top() + m.bottom();
}

QRect LinkLabel::linkRect() const
{
    const QRect room = contentsRect();
    if (wraps()) {
        return QFontMetrics(linkFont()).boundingRect(room, kWrapFlags, text_);
    }
    const int height = lineHeight(font());
    // Centres the line vertically: a height of 15 in a room of 21 starts 3 pixels down.
    const int top = room.top() + (room.height() - height) / 2;
    const int left = room.left() + QFontMetrics(font()).horizontalAdvance(before_);
    return {left, top, QFontMetrics(linkFont()).horizontalAdvance(text_), height};
}

void LinkLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    if (wraps()) {
        painter.setPen(palette().color(href_.isEmpty() ? QPalette::WindowText : QPalette::Link));
        painter.setFont(linkFont());
        painter.drawText(room, kWrapFlags, text_);
        return;
    }
    // On one baseline, the link where the text before it ends, to the
    // fraction of a pixel, as a text layout places them.
    const QFontMetricsF metrics(font());
    // linkRect() starts at the top of the line, so adding the ascent gives the baseline for both
    // parts.
    const qreal baseline = linkRect().top() + metrics.ascent();
    const qreal left = room.left();
    if (!before_.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPointF(left, baseline), before_);
    }
    painter.setPen(palette().color(href_.isEmpty() ? QPalette::WindowText : QPalette::Link));
    painter.setFont(linkFont());
    painter.drawText(QPointF(left + metrics.horizontalAdvance(before_), baseline), text_);
}

bool LinkLabel::onLink(const QPoint& at) const
{
    return !href_.isEmpty() && !text_.isEmpty() && linkRect().contains(at);
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (onLink(event->position().toPoint())) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    // A press on the link is kept here, so the release comes to this widget as well. Others go to
    // QWidget, which ignores them and so lets the parent have them.
    pressedOnLink_ = event->button() == Qt::LeftButton && onLink(event->position().toPoint());
    if (!pressedOnLink_) {
        QWidget::mousePressEvent(event);
    }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Worked out before the flag is cleared. Sliding off the link before letting go cancels the
    // click.
    const bool activated =
        pressedOnLink_ && event->button() == Qt::LeftButton && onLink(event->position().toPoint());
    pressedOnLink_ = false;
    if (activated) {
        emit linkActivated(href_);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

void LinkLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        // Both changes alter the size hints, so the layout has to ask for them again.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

} // namespace app
