/*
 * Measures and paints flat tabs by overriding three steps of a Fusion style, which still does the
 * rest. pixelMetric zeroes the tab bar's own spacing, sizeFromContents adds the padding and the
 * underline's height, and drawControl insets the label by the same constants, so measuring and
 * painting have to change together.
 */
#include "widgets/tabs/underlined_tab_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionTab>

namespace app {
namespace {

// Room a tab keeps beside its icon, as the tab bar lays one out.
constexpr int kIconRoom = 12;

} // namespace

UnderlinedTabStyle::UnderlinedTabStyle(std::function<QColor(const QWidget*)> accent)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), accent_(std::move(accent))
{
}

int UnderlinedTabStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // Zero, since sizeFromContents adds all the padding; the base style's values would come on top
    // of it.
    switch (metric) {
    case PM_TabBarTabHSpace:
    case PM_TabBarTabVSpace:
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
    case PM_TabBarTabOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize UnderlinedTabStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                           const QWidget* widget) const
{
    if (type != CT_TabBarTab) {
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }
    // Every tab has room for the underline: the bar gives all its tabs the
    // height of the tallest, the current one among them.
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    const int iconRoom = tab && !tab->icon.isNull() ? kIconRoom : 0;
    // With an icon, contents of 40 by 16 come to 40 + 12 + 20 = 72 wide and 16 + 6 + 2 = 24 high.
    return {contents.width() + iconRoom + 2 * kHorizontalPadding,
            contents.height() + 2 * kVerticalPadding + kUnderline};
}

void UnderlinedTabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab || (element != CE_TabBarTabShape && element != CE_TabBarTabLabel)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool current = tab->state & State_Selected;
    if (element == CE_TabBarTabShape) {
        if (current) {
            // bottom() is the last row inside the rectangle, hence the + 1: a tab on rows 0 to 23
            // gets its line on rows 22 and 23.
            const QRect line(tab->rect.left(), tab->rect.bottom() - kUnderline + 1, tab->rect.width(), kUnderline);
            painter->fillRect(line, accent_ ? accent_(widget) : tab->palette.color(QPalette::Highlight));
        } else if (tab->state & State_MouseOver) {
            painter->fillRect(tab->rect, QColor::fromRgba(kHoverGround));
        }
        return;
    }
    QStyleOptionTab label(*tab);
    // The current tab's label keeps clear of the line; the others draw none and leave those rows
    // to the label.
    label.rect = tab->rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding,
                                    -kVerticalPadding - (current ? kUnderline : 0));
    QProxyStyle::drawControl(element, &label, painter, widget);
}

} // namespace app
