#pragma once

// Typing into a widget as a user would, one character at a time.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace app::test {

// Sends a press and a release for each character of `text` to `target`.
inline void typeText(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

} // namespace app::test
