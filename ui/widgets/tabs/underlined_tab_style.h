#pragma once

#include <QProxyStyle>

#include <functional>

namespace app {

// Flat tabs for a tab bar: no frame and no ground, the current tab
// underlined in an accent colour, another one lit grey under the pointer,
// each tab its icon and label with 10 pixels at the sides and 3 above and
// below. Drawn by a style rather than a style sheet: on a page of the first
// window, one style sheet brings in the whole style-sheet engine. The accent
// is asked for at each paint, so it follows the window's theme.
class UnderlinedTabStyle : public QProxyStyle {
public:
    explicit UnderlinedTabStyle(std::function<QColor(const QWidget*)> accent);

    static constexpr int kHorizontalPadding = 10;
    static constexpr int kVerticalPadding = 3;
    static constexpr int kUnderline = 2;
    static constexpr QRgb kHoverGround = 0x28808080; // grey at 40 of 255

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    std::function<QColor(const QWidget*)> accent_;
};

} // namespace app
