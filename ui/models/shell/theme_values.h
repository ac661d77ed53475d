#pragma once

#include <QList>
#include <QString>

#include <array>

namespace app {

enum class ThemeMode { system, light, dark };
enum class SystemWindowTheme { light, dark };

QString themeModeName(ThemeMode mode);
QString systemWindowThemeName(SystemWindowTheme theme);

// The stored preference ("theme"): exactly "light" or "dark", else the system setting.
ThemeMode themeModeFromText(const QString& text);
// What the main window stores for a mode.
QString themeOptionValue(ThemeMode mode, bool customClient);
// The mode in force: the preference, or the platform's brightness for system
// (anything but a light platform reads as dark).
ThemeMode currentThemeMode(ThemeMode preference, bool platformIsLight);

// Extra colour roles (ARGB), light and dark.
struct ColorThemeExtension {
    quint32 border = 0;
    quint32 fieldBorder = 0;
    quint32 toolbarBorder = 0;
    quint32 highlight = 0;
    quint32 dragIndicator = 0;
    quint32 shadow = 0;
    quint32 errorBannerBackground = 0;
    quint32 currentUser = 0;
    quint32 toastBackground = 0;
    quint32 toastText = 0;
    quint32 divider = 0;

    static ColorThemeExtension light();
    static ColorThemeExtension dark();
    // Linear per channel; `other` absent (a theme extension of another kind) answers this one.
    ColorThemeExtension lerp(const ColorThemeExtension* other, double t) const;
    bool operator==(const ColorThemeExtension&) const = default;
};

// The tab bar's colours, in the order of `colors`.
enum class TabbarColor {
    selectedTabIcon,
    unselectedTabIcon,
    selectedText,
    unselectedText,
    // The close icon of the selected tab, and of the others (also the action icons).
    selectedIcon,
    unselectedIcon,
    divider,
    // Behind a hovered action icon.
    hover,
    closeHover,
    selectedTabBackground,
};

struct TabbarTheme {
    std::array<quint32, 10> colors{};
    quint32 color(TabbarColor role) const { return colors[static_cast<size_t>(role)]; }
    static TabbarTheme light();
    static TabbarTheme dark();
    TabbarTheme lerp(const TabbarTheme* other, double t) const;
};

// The palette of one theme, as far as the widgets use it.
struct ThemePalette {
    bool isDark = false;
    quint32 windowBackground = 0;
    quint32 dialogBackground = 0;
    quint32 card = 0;
    quint32 hover = 0;
    quint32 primary = 0;
    quint32 accent = 0xFF0071FF;
    quint32 error = 0;
    quint32 surface = 0;
    quint32 onSurface = 0;
    quint32 text = 0;
    static ThemePalette light();
    static ThemePalette dark();
};

quint32 lerpColor(quint32 a, quint32 b, double t);
quint32 str2color(const QString& text, quint32 alpha = 255);
quint32 str2color2(const QString& name, const QList<quint32>& used);
// Disabled text: the large-title colour at 60 % alpha.
quint32 disabledTextColor(quint32 titleColor);

struct DialogPaddings {
    int left, top, right, bottom;
};
DialogPaddings dialogTitlePadding();
DialogPaddings dialogContentPadding(bool hasActions);
DialogPaddings dialogActionsPadding();
DialogPaddings dialogButtonPadding();

} // namespace app
