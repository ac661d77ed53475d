#pragma once

#include "models/shell/theme_values.h"

#include <QColor>
#include <QIcon>
#include <QLabel>

#include <functional>
#include <optional>

class QImage;
class QPixmap;
class QSize;
class QWidget;

namespace app {

// Paints a window in the light or dark palette.
void applyTheme(QWidget* window, ThemeMode effective);
bool platformIsLight();

// The palette in force at a widget: the one its window (or the nearest
// ancestor) was painted with, else the brightness of the widget's own palette.
ThemePalette themePaletteAt(const QWidget* context);
// The extra colour roles and the tab bar's colours of that same theme.
ColorThemeExtension colorAt(const QWidget* context);
TabbarTheme tabbarAt(const QWidget* context);

// The text colour of the theme in force at a widget, as applyTheme gives it
// to the window: for pictures in widgets whose own palette may not be the
// window's (one under a style sheet keeps the palette it was polished with).
QColor themeTextColor(const QWidget* context);

// Colour for disabled text at a widget: the theme's large-title colour at 60 %
// alpha; none while enabled, so the caller keeps its default colour.
std::optional<QColor> disabledTextColor(const QWidget* context, bool enabled);

// Paints an icon's own shape in one colour (source-in composition), for
// single-colour vector icons.
class SvgColorFilter {
public:
    explicit SvgColorFilter(const QColor& color) : color_(color) {}
    const QColor& color() const { return color_; }
    QImage apply(const QImage& image) const;
    QPixmap apply(const QPixmap& pixmap) const;
    // Every size the icon offers; icons without fixed sizes (vector ones) at `fallbackSize`.
    QIcon apply(const QIcon& icon, const QSize& fallbackSize) const;

private:
    QColor color_;
};

// None for no colour.
std::optional<SvgColorFilter> svgColor(const std::optional<QColor>& color);

// One of our single-colour pictures (":/assets/<name>.svg") at `size`, in `color`.
QIcon tintedPicture(const QString& resource, const QColor& color, int size);

// Runs `redraw` now and again whenever the widget's palette changes (the
// window's theme changing), for pictures drawn in the palette's colours.
void followPalette(QWidget* widget, std::function<void()> redraw);

// A label with a picture of ours in the label's text colour.
QLabel* textColourPicture(const QString& resource, int size);

} // namespace app
