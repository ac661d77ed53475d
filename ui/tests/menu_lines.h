#pragma once

// A menu's lines as a user reads them, for tests that check what a menu offers.

#include "widgets/base/material_mod_popup_menu.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>

namespace app::test {

// The texts of the menu's lines in order, "-" for a divider.
inline QStringList menuLines(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

// The line with this text; none when the menu has no such line.
inline QAction* menuAction(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

// The lines of one of the application's popup menus, top to bottom.
inline QList<QWidget*> menuLineWidgets(const PopupMenu* menu)
{
    QList<QWidget*> out;
    for (int i = 0; i < menu->layout()->count(); ++i) {
        if (QWidget* w = menu->layout()->itemAt(i)->widget()) {
            out << w;
        }
    }
    return out;
}

// A popup-menu line's text: a button's text, a switch's label, "-" for a divider.
inline QString menuLineText(const QWidget* line)
{
    if (line->objectName() == QLatin1String("menuEntryDivider")) {
        return QStringLiteral("-");
    }
    if (const auto* button = qobject_cast<const QPushButton*>(line)) {
        return button->text();
    }
    const auto* label = line->findChild<QLabel*>();
    return label ? label->text() : QString();
}

inline QStringList menuLines(const PopupMenu* menu)
{
    QStringList out;
    for (const QWidget* line : menuLineWidgets(menu)) {
        out << menuLineText(line);
    }
    return out;
}

inline QWidget* menuLine(const PopupMenu* menu, const QString& text)
{
    for (QWidget* line : menuLineWidgets(menu)) {
        if (line->objectName() != QLatin1String("menuEntryDivider") && menuLineText(line) == text) {
            return line;
        }
    }
    return nullptr;
}

// A switch line's box; none for a button or a divider.
inline QCheckBox* menuSwitchBox(const QWidget* line)
{
    return line ? line->findChild<QCheckBox*>(QStringLiteral("menuEntrySwitchBox")) : nullptr;
}

// Presses a line as the pointer does: a click in its middle.
inline void pressMenuLine(QWidget* line)
{
    if (auto* button = qobject_cast<QPushButton*>(line)) {
        button->click();
        return;
    }
    const QPointF centre = QRectF(line->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, line->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(line, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, line->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(line, &release);
}

// Presses the line with this text; false when the menu has none.
inline bool pressMenuLine(const PopupMenu* menu, const QString& text)
{
    QWidget* line = menuLine(menu, text);
    if (!line) {
        return false;
    }
    pressMenuLine(line);
    return true;
}

} // namespace app::test
