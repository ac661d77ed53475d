#include "widgets/base/menu_line_indent.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace app {
namespace {

constexpr char kIndent[] = "menuLineIndent";

// Without a base style of its own the proxy draws with a fresh instance of
// the platform's style, not with the application's style object: it cannot
// take the application's style as its base, because a proxy owns its base
// and would delete it with the menu. The marks of check and radio lines are
// therefore handed to the application's style, so that they look as in every
// other menu and control of the theme.
class IndentingMenuStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QStyle* application = QApplication::style();
        const bool mark = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
                          element == PE_IndicatorMenuCheckMark;
        if (mark && application && application != this) {
            application->drawPrimitive(element, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        const QAction* action = element == CE_MenuItem && item && menu ? menu->actionAt(option->rect.center()) : nullptr;
        const int indent = action ? lineIndent(*action) : 0;
        if (indent <= 0 || item->text.isEmpty()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The line without its text: background, highlight and check mark
        // where every line has them.
        QStyleOptionMenuItem bare(*item);
        bare.text.clear();
        QProxyStyle::drawControl(element, &bare, painter, widget);
        // Then its text alone, moved right. Without the selected state the
        // style draws no highlight over the first pass, so the text takes
        // the highlighted colour itself.
        QStyleOptionMenuItem text(*item);
        text.checkType = QStyleOptionMenuItem::NotCheckable;
        text.checked = false;
        text.icon = QIcon();
        if (item->state & State_Selected) {
            text.state &= ~State_Selected;
            const QColor on = item->palette.color(QPalette::HighlightedText);
            for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
                text.palette.setColor(role, on);
            }
        }
        painter->save();
        painter->setClipRect(option->rect);
        painter->translate(indent, 0);
        QProxyStyle::drawControl(element, &text, painter, widget);
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (type == CT_MenuItem && item && menu) {
            // Lines are measured before they have a place, so by their text.
            for (const QAction* action : menu->actions()) {
                if (lineIndent(*action) > 0 && !action->text().isEmpty() &&
                    item->text.startsWith(action->text())) {
                    out.rwidth() += lineIndent(*action);
                    break;
                }
            }
        }
        return out;
    }
};

} // namespace

void allowIndentedLines(QMenu& menu)
{
    if (menu.property(kIndent).toBool()) {
        return;
    }
    menu.setProperty(kIndent, true);
    auto* style = new IndentingMenuStyle;
    style->setParent(&menu);
    menu.setStyle(style);
}

void setLineIndent(QAction& action, int pixels)
{
    action.setProperty(kIndent, pixels);
}

int lineIndent(const QAction& action)
{
    return action.property(kIndent).toInt();
}

} // namespace app
