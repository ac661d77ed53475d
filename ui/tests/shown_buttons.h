#pragma once

// The buttons a user can see, for tests that check which ones a dialog offers.

#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace app::test {

// Object names of the visible push buttons below `root`, in the order they were made.
inline QStringList visibleButtonNames(const QWidget* root)
{
    QStringList names;
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->isVisible()) {
            names << b->objectName();
        }
    }
    return names;
}

} // namespace app::test
