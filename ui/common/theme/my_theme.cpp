/*
 * Turns a theme mode into widget colours and tells whether the platform itself looks light.
 * applyTheme starts from the window's own palette and replaces the roles it names, so the other
 * roles keep their colours. Child widgets with no palette of their own then inherit the result.
 */
#include "common/theme/my_theme.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace app {

// Lightness runs from 0 to 255 and the cut is at the middle: a window grey of 127 counts as dark,
// 128 as light.
bool platformIsLight()
{
    // The platform palette tells its brightness on this Qt.
    return QGuiApplication::palette().color(QPalette::Window).lightness() >= 128;
}

void applyTheme(QWidget* window, ThemeMode effective)
{
    if (!window) {
        return;
    }
    // A mode other than dark, whatever it is, ends up with the light palette.
    const bool dark = effective == ThemeMode::dark;
    const ThemePalette p = dark ? ThemePalette::dark() : ThemePalette::light();
    QPalette pal = window->palette();
    const QColor bg = QColor::fromRgba(p.windowBackground);
    const QColor text = QColor::fromRgba(dark ? 0xFFFFFFFF : 0xFF000000);
    pal.setColor(QPalette::Window, bg);
    pal.setColor(QPalette::Base, QColor::fromRgba(p.card));
    pal.setColor(QPalette::AlternateBase, QColor::fromRgba(p.hover));
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Button, QColor::fromRgba(p.card));
    pal.setColor(QPalette::Highlight, QColor::fromRgba(p.accent));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    pal.setColor(QPalette::ToolTipBase, QColor::fromRgba(p.card));
    pal.setColor(QPalette::ToolTipText, text);
    window->setPalette(pal);
    // A plain child widget paints no background by itself; this makes Qt fill it with the Window
    // colour set above.
    window->setAutoFillBackground(true);
    window->setProperty("pelloraTheme", dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

} // namespace app
