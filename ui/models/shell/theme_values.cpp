/*
 * Converts theme modes to and from their texts, supplies the fixed light and dark colour sets, and
 * computes colours by blending or from a name. The functions keep no changing state, so their
 * results depend on their arguments alone. Both lerp methods rest on lerpColor, which treats a
 * colour as four separate bytes with alpha on top.
 */
#include "models/shell/theme_values.h"

#include <algorithm>
#include <cmath>

namespace app {

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

QString systemWindowThemeName(SystemWindowTheme theme)
{
    return theme == SystemWindowTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

ThemeMode themeModeFromText(const QString& text)
{
    if (text == QLatin1String("light")) {
        return ThemeMode::light;
    }
    if (text == QLatin1String("dark")) {
        return ThemeMode::dark;
    }
    return ThemeMode::system;
}

// System is stored as an empty text, or as "system" for a custom client; themeModeFromText reads
// both back as system, so the round trip holds either way.
QString themeOptionValue(ThemeMode mode, bool customClient)
{
    if (mode == ThemeMode::system) {
        return customClient ? QStringLiteral("system") : QString();
    }
    return themeModeName(mode);
}

ThemeMode currentThemeMode(ThemeMode preference, bool platformIsLight)
{
    if (preference != ThemeMode::system) {
        return preference;
    }
    return platformIsLight ? ThemeMode::light : ThemeMode::dark;
}

ColorThemeExtension ColorThemeExtension::light()
{
    return {0xFFCCCCCC, 0xFFBBBBBB, 0x42000000, 0xFFE5E5E5, 0xFF424242, 0xFF000000,
            0xFFFDEEEB, 0xFF4CAF50, 0x99000000, 0xFFFFFFFF, 0x61000000};
}

ColorThemeExtension ColorThemeExtension::dark()
{
    return {0xFF555555, 0xFFE5E5E5, 0x3DFFFFFF, 0xFF3F3F3F, 0xFF9E9E9E, 0xFF9E9E9E,
            0xFF470F2D, 0xFF69F0AE, 0x99FFFFFF, 0xFF000000, 0x62FFFFFF};
}

// Blends alpha like the other channels. With channels 0x00 and 0xFF and t = 0.5 the value is
// 127.5, which rounds to 128 (0x80). A t outside 0 to 1 extrapolates until the clamp stops it.
quint32 lerpColor(quint32 a, quint32 b, double t)
{
    quint32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double ca = (a >> shift) & 0xFF;
        const double cb = (b >> shift) & 0xFF;
        const long v = std::lround(ca + (cb - ca) * t);
        // Without the clamp, a value above 255 or below 0 would spill into the bits of the
        // neighbouring channels.
        out |= static_cast<quint32>(std::clamp(v, 0L, 255L)) << shift;
    }
    return out;
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension* other, double t) const
{
    if (!other) {
        return *this;
    }
    ColorThemeExtension r;
    r.border = lerpColor(border, other->border, t);
    r.fieldBorder = lerpColor(fieldBorder, other->fieldBorder, t);
    r.toolbarBorder = lerpColor(toolbarBorder, other->toolbarBorder, t);
    r.highlight = lerpColor(highlight, other->highlight, t);
    r.dragIndicator = lerpColor(dragIndicator, other->dragIndicator, t);
    r.shadow = lerpColor(shadow, other->shadow, t);
    r.errorBannerBackground = lerpColor(errorBannerBackground, other->errorBannerBackground, t);
    r.currentUser = lerpColor(currentUser, other->currentUser, t);
    r.toastBackground = lerpColor(toastBackground, other->toastBackground, t);
    r.toastText = lerpColor(toastText, other->toastText, t);
    r.divider = lerpColor(divider, other->divider, t);
    return r;
}

TabbarTheme TabbarTheme::light()
{
    return {{0xFF0071FF, 0xFFA2CBF1, 0xFF000000, 0xFF707070, 0xFF1A1A1A, 0xFF606060, 0xFFEEEEEE, 0x8AFFFFFF,
             0xFFFFFFFF, 0x8AFFFFFF}};
}

TabbarTheme TabbarTheme::dark()
{
    return {{0xFF0071FF, 0xFF1E4162, 0xFFFFFFFF, 0xFFC0C0C0, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF404040, 0x42000000,
             0xFF000000, 0x42000000}};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme* other, double t) const
{
    if (!other) {
        return *this;
    }
    TabbarTheme r;
    // Both arrays are indexed in TabbarColor order, so equal positions are the same role.
    for (size_t i = 0; i < colors.size(); ++i) {
        r.colors[i] = lerpColor(colors[i], other->colors[i], t);
    }
    return r;
}

ThemePalette ThemePalette::light()
{
    // The accent isn't set here or in dark(), so both palettes keep the member's default.
    ThemePalette p;
    p.isDark = false;
    p.windowBackground = 0xFFFFFFFF;
    p.dialogBackground = 0xFFFFFFFF;
    p.card = 0xFFEFEFF2;
    p.hover = 0xFFE0E0E0;
    p.primary = 0xFF2196F3;
    p.error = 0xFFB00020;
    p.surface = 0xFFFFFFFF;
    p.onSurface = 0xFF000000;
    p.text = 0xDD000000;
    return p;
}

ThemePalette ThemePalette::dark()
{
    ThemePalette p;
    p.isDark = true;
    p.windowBackground = 0xFF18191E;
    p.dialogBackground = 0xFF18191E;
    p.card = 0xFF24252B;
    p.hover = 0xFF2D2E35;
    p.primary = 0xFF2196F3;
    p.error = 0xFFCF6679;
    p.surface = 0xFF121212;
    p.onSurface = 0xFFFFFFFF;
    p.text = 0xFFFFFFFF;
    return p;
}

// Hashes the UTF-16 units with factor 31, wrapping modulo 2^64 on long texts. "ab" gives 97 * 31 +
// 98 = 3105 (0xC21), so with alpha 255 the colour is 0xFF000C21. The mask clears bit 15, which
// keeps green at 0x7F or below, and leaves the top byte free for alpha.
quint32 str2color(const QString& text, quint32 alpha)
{
    quint64 h = 0;
    for (QChar c : text) {
        h = h * 31 + c.unicode();
    }
    return (alpha << 24) + static_cast<quint32>(h & 0xFF7FFF);
}

// A known colour name wins in any letter case, even if that colour is already in use. Otherwise
// the sum of the name's units picks a table entry: "ab" gives 195, and 195 % 12 = 3 is orange. The
// sum keeps the letter case, so "AB" gives 131 and lands on 11, brown.
quint32 str2color2(const QString& name, const QList<quint32>& used)
{
    static const std::array<std::pair<const char*, quint32>, 12> table = {{
        {"red", 0xFFF44336}, {"green", 0xFF4CAF50}, {"blue", 0xFF2196F3}, {"orange", 0xFFFF9800},
        {"purple", 0xFF9C27B0}, {"grey", 0xFF9E9E9E}, {"cyan", 0xFF00BCD4}, {"lime", 0xFFCDDC39},
        {"teal", 0xFF009688}, {"pink", 0xFFF48FB1}, {"indigo", 0xFF3F51B5}, {"brown", 0xFF795548},
    }};
    const QString lower = name.toLower();
    for (const auto& [key, color] : table) {
        if (lower == QLatin1String(key)) {
            return color;
        }
    }
    // Yellow stays outside the table, so it is returned only for its own name and not as a
    // fallback; adding it to the table would change the modulus and so the colours of other names.
    if (lower == QLatin1String("yellow")) {
        return 0xFFFFEB3B;
    }
    quint64 sum = 0;
    for (QChar c : name) {
        sum += c.unicode();
    }
    const quint32 candidate = table[sum % table.size()].second;
    if (!used.contains(candidate)) {
        return candidate;
    }
    // The picked colour is taken, so the first free one in table order is used.
    for (const auto& entry : table) {
        if (!used.contains(entry.second)) {
            return entry.second;
        }
    }
    // All twelve are in use, so a repeat is accepted.
    return candidate;
}

quint32 disabledTextColor(quint32 titleColor)
{
    // The title's own alpha is discarded, not scaled: 0xFF112233 becomes 0x99112233, and 0x99 is
    // 153 of 255, or 60 %.
    return (titleColor & 0x00FFFFFF) | 0x99000000;
}

DialogPaddings dialogTitlePadding() { return {24, 24, 24, 0}; }
DialogPaddings dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
DialogPaddings dialogActionsPadding() { return {24, 0, 24, 20}; }
DialogPaddings dialogButtonPadding() { return {24, 0, 0, 0}; }

} // namespace app
