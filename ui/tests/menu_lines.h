#pragma once

// A menu's lines as a user reads them, for tests that check what a menu offers.

#include <QAction>
#include <QMenu>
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

} // namespace app::test
