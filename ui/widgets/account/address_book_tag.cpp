/*
 * Draws one address-book tag as a rounded chip and turns mouse input into a tap or a menu request.
 * The selected state comes through isSelected at paint time, so a tap runs the callback and then
 * repaints. A press starts the long-press timer, whose flag tells the release not to count as a
 * tap as well.
 */
#include "widgets/account/address_book_tag.h"

#include "services/theme/my_theme.h"
#include "models/account/ab_books.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

namespace app {
namespace {

constexpr int kDot = 8;
constexpr int kPadX = 8;
constexpr int kDotGap = 4;
constexpr int kHeight = 24;

} // namespace

AddressBookTag::AddressBookTag(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("abTag"));
    setAccessibleName(options_.name);
    setToolTip(QString());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    longPress_.setSingleShot(true);
    longPress_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&longPress_, &QTimer::timeout, this, [this] {
        longPressed_ = true;
        emit menuRequested(pressPos_);
    });
}

bool AddressBookTag::hasDot() const
{
    // The untagged entry has no dot, and the press handler uses the same test to deny it a menu.
    return options_.name != kUntagged;
}

QSize AddressBookTag::sizeHint() const
{
    const int text = fontMetrics().horizontalAdvance(options_.label);
    // One pixel of slack each side, so the label is never cut at its natural width.
    const int width = kPadX * 2 + text + 2 + (hasDot() ? kDot + kDotGap : 0);
    // A 50 pixel label with a dot needs 16 + 50 + 2 + 12 = 80; a wider one stops at maxWidth and
    // is elided when painted.
    return {std::min(width, options_.maxWidth), kHeight};
}

void AddressBookTag::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = themePaletteAt(this);
    const bool selected = isSelected();
    // The half-pixel inset centres the 1 pixel outline on whole pixels, so it stays sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(options_.color, 1));
    painter.setBrush(selected ? options_.color : QColor::fromRgba(palette.windowBackground));
    painter.drawRoundedRect(box, 6, 6);
    int x = kPadX;
    if (hasDot()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? QColor(Qt::white) : options_.color);
        painter.drawEllipse(QRectF(x, (height() - kDot) / 2.0, kDot, kDot));
        x += kDot + kDotGap;
    }
    painter.setPen(selected ? QColor(Qt::white) : QColor::fromRgba(palette.text));
    // Gives the slack back to the text: at width 80 with a dot, x is 20 and 54 pixels remain for a
    // 50 pixel label.
    const QRect textRect(x, 0, width() - x - kPadX + 2, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(options_.label, Qt::ElideRight, textRect.width()));
}

void AddressBookTag::mousePressEvent(QMouseEvent* event)
{
    longPressed_ = false;
    // Only the menu is skipped here; a tap still works, as it is handled on release.
    if (!options_.menu || !hasDot()) {
        return;
    }
    pressPos_ = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        emit menuRequested(pressPos_);
    } else if (event->button() == Qt::LeftButton) {
        longPress_.start();
    }
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event)
{
    longPress_.stop();
    // Sliding off the chip before letting go cancels the tap.
    if (event->button() != Qt::LeftButton || longPressed_ || !rect().contains(event->position().toPoint())) {
        return;
    }
    if (options_.onTap) {
        options_.onTap();
    }
    update();
}

} // namespace app
