#pragma once

// Finding a widget the user can see, whichever window holds it.

#include <QApplication>
#include <QString>
#include <QWidget>

namespace app::test {

// A widget of that name shown in any window.
template <class T = QWidget>
T* findShown(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (T* w : top->findChildren<T*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
    }
    return nullptr;
}

} // namespace app::test
