// Colour helpers that work on widgets and pictures: the icon tint and the
// disabled-text colour of the theme in force at a widget.

#include "services/theme/my_theme.h"

#include "test_support/contrast.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace app {
namespace {

// A blue disc on a transparent square, with a half-transparent band.
QImage twoToneShape()
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 255));
    p.drawEllipse(QRect(0, 0, 30, 30));
    p.fillRect(QRect(32, 0, 8, 40), QColor(0, 255, 0, 128));
    return image;
}

TEST(ThemeHelpers, SvgColorKeepsTheShapeAndPaintsItInOneColour)
{
    EXPECT_FALSE(svgColor(std::nullopt).has_value());
    const auto tint = svgColor(QColor(255, 0, 0));
    ASSERT_TRUE(tint.has_value());

    const QImage out = tint->apply(twoToneShape()).convertToFormat(QImage::Format_ARGB32);
    struct Probe {
        QPoint at;
        QColor expected;
    };
    const Probe probes[] = {
        {{15, 15}, QColor(255, 0, 0, 255)},  // the disc
        {{35, 20}, QColor(255, 0, 0, 128)},  // the band keeps its alpha
        {{31, 38}, QColor(0, 0, 0, 0)},      // outside the shape
    };
    for (const Probe& probe : probes) {
        const QColor got = out.pixelColor(probe.at);
        EXPECT_EQ(got.alpha(), probe.expected.alpha()) << probe.at.x() << "," << probe.at.y();
        if (probe.expected.alpha() > 0) {
            EXPECT_NEAR(got.red(), 255, 2);
            EXPECT_EQ(got.green(), 0);
            EXPECT_EQ(got.blue(), 0);
        }
    }

    const QPixmap pixmap = tint->apply(QPixmap::fromImage(twoToneShape()));
    EXPECT_EQ(pixmap.size(), QSize(40, 40));
    EXPECT_EQ(pixmap.toImage().pixelColor(15, 15).rgba(), QColor(255, 0, 0).rgba());
}

TEST(ThemeHelpers, SvgColorTintsVectorIcons)
{
    const auto tint = svgColor(QColor(0, 128, 0));
    const QIcon icon(QPixmap::fromImage(twoToneShape()));
    const QImage picture = tint->apply(icon, QSize(40, 40)).pixmap(QSize(40, 40)).toImage();
    ASSERT_EQ(picture.size(), QSize(40, 40));
    EXPECT_EQ(picture.pixelColor(15, 15).rgba(), QColor(0, 128, 0).rgba());
    EXPECT_EQ(picture.pixelColor(31, 38).alpha(), 0);

    const QIcon svg(QStringLiteral(":/assets/icon.svg"));
    const QImage tinted = tint->apply(svg, QSize(24, 24)).pixmap(QSize(24, 24)).toImage();
    ASSERT_FALSE(tinted.isNull());
    EXPECT_EQ(tinted.pixelColor(12, 12).rgba(), QColor(0, 128, 0).rgba()) << "a vector icon at the asked size";
    EXPECT_TRUE(tint->apply(QIcon(), QSize(8, 8)).isNull());
}

TEST(ThemeHelpers, DisabledTextUsesTheThemeAtTheWidget)
{
    QWidget window;
    auto* label = new QLabel(QStringLiteral("x"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(label);

    EXPECT_FALSE(disabledTextColor(label, true).has_value()) << "enabled keeps the default colour";

    applyTheme(&window, ThemeMode::dark);
    ASSERT_TRUE(disabledTextColor(label, false).has_value());
    EXPECT_EQ(disabledTextColor(label, false)->rgba(), 0x99FFFFFFu);
    applyTheme(&window, ThemeMode::light);
    EXPECT_EQ(disabledTextColor(label, false)->rgba(), 0x99000000u);

    // A window the theme never painted: its own palette's brightness decides.
    QWidget plain;
    QPalette dark = plain.palette();
    dark.setColor(QPalette::Window, QColor(0x18, 0x19, 0x1E));
    plain.setPalette(dark);
    EXPECT_EQ(disabledTextColor(&plain, false)->rgba(), 0x99FFFFFFu);
}

TEST(ThemeHelpers, DisabledButtonsLookDisabledInEitherTheme)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* enabled = new QPushButton(QStringLiteral("OK"));
        auto* disabled = new QPushButton(QStringLiteral("OK"));
        disabled->setEnabled(false);
        layout->addWidget(enabled);
        layout->addWidget(disabled);
        applyTheme(&window, mode);
        window.show();
        const char* name = mode == ThemeMode::dark ? "dark" : "light";
        EXPECT_EQ(disabled->palette().color(QPalette::Disabled, QPalette::ButtonText), *disabledTextColor(disabled, false))
            << name;
        EXPECT_NE(enabled->grab().toImage(), disabled->grab().toImage()) << name << ": the two must not look alike";
    }
}

TEST(ThemeHelpers, ColourRolesFollowTheWindowTheWidgetIsIn)
{
    QWidget window;
    auto* inner = new QWidget(&window);
    auto* leaf = new QLabel(inner);
    applyTheme(&window, ThemeMode::dark);
    EXPECT_EQ(colorAt(leaf), ColorThemeExtension::dark());
    EXPECT_EQ(tabbarAt(leaf).colors, TabbarTheme::dark().colors);
    applyTheme(&window, ThemeMode::light);
    EXPECT_EQ(colorAt(leaf), ColorThemeExtension::light());
    EXPECT_EQ(tabbarAt(leaf).colors, TabbarTheme::light().colors);
}

// A menu or a combo box's list is a window of its own: it opens in the
// theme of the window it opens from, also after the theme changed, and two
// windows of different themes each keep theirs.
TEST(ThemeHelpers, PopupsOpenInTheThemeOfTheirWindow)
{
    QWidget darkWindow;
    QWidget lightWindow;
    applyTheme(&darkWindow, ThemeMode::dark);
    applyTheme(&lightWindow, ThemeMode::light);
    auto* darkButton = new QPushButton(QStringLiteral("Display"), &darkWindow);
    auto* lightButton = new QPushButton(QStringLiteral("Display"), &lightWindow);
    darkWindow.show();
    lightWindow.show();
    const auto groundOf = [](QMenu& menu) {
        menu.addAction(QStringLiteral("Adjust Window"));
        menu.popup(QPoint(10, 10));
        const QColor ground = menu.grab().toImage().pixelColor(2, menu.height() / 2);
        menu.hide();
        return ground;
    };
    QMenu darkMenu(darkButton);
    QMenu lightMenu(lightButton);
    EXPECT_EQ(groundOf(darkMenu).lightness() < 128, true) << "dark window's menu";
    EXPECT_EQ(darkMenu.palette().color(QPalette::Window), darkWindow.palette().color(QPalette::Window));
    EXPECT_EQ(groundOf(lightMenu).lightness() < 128, false) << "light window's menu";
    applyTheme(&darkWindow, ThemeMode::light);
    EXPECT_EQ(groundOf(darkMenu).lightness() < 128, false) << "after the window turned light";

    auto* combo = new QComboBox(&darkWindow);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    applyTheme(&darkWindow, ThemeMode::dark);
    combo->showPopup();
    QWidget* list = combo->view()->window();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->palette().color(QPalette::Window), darkWindow.palette().color(QPalette::Window));
    EXPECT_EQ(combo->view()->palette().color(QPalette::Base), darkWindow.palette().color(QPalette::Base));
    combo->hidePopup();
}

// A widget under a style sheet keeps the palette that the sheet's style
// polished it with, so a window's new palette does not reach it as a change:
// its follower still redraws for every theme the window is painted in.
TEST(ThemeHelpers, FollowersUnderAStyleSheetRedrawForEveryThemeOfTheirWindow)
{
    QWidget window;
    auto* sheet = new QWidget(&window);
    sheet->setObjectName(QStringLiteral("sheet"));
    sheet->setStyleSheet(QStringLiteral("#sheet { background: black; }"));
    auto* label = new QLabel(sheet);
    window.show();
    std::vector<bool> dark;
    followPalette(label, [&] { dark.push_back(themePaletteAt(label).isDark); });
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
        dark.clear();
        applyTheme(&window, mode);
        ASSERT_FALSE(dark.empty()) << themeModeName(mode).toStdString();
        EXPECT_EQ(dark.back(), mode == ThemeMode::dark);
    }
}

// The groove and the handle of a slider bound a control: each stands out
// from the window's ground by 3:1 or more in both themes, on either side of
// the handle.
TEST(ThemeHelpers, SliderGrooveAndHandleStandOutFromTheGround)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(themeModeName(mode).toStdString());
        QWidget window;
        auto* slider = new QSlider(Qt::Horizontal, &window);
        slider->setGeometry(10, 10, 200, 24);
        slider->setRange(0, 100);
        slider->setValue(50);
        applyTheme(&window, mode);
        window.resize(220, 44);
        window.show();
        const QImage picture = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = window.palette().color(QPalette::Window).rgb();
        // The strongest pixel of a column of the picture, or of a rectangle.
        const auto strongest = [&](const QRect& area) {
            double best = 1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    best = std::max(best, test_support::contrast(ground, picture.pixel(x, y)));
                }
            }
            return best;
        };
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = 0;
        option.maximum = 100;
        option.sliderPosition = option.sliderValue = 50;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        EXPECT_GE(strongest(QRect(20, 0, 1, picture.height())), 3.0) << "the groove up to the handle";
        EXPECT_GE(strongest(QRect(picture.width() - 20, 0, 1, picture.height())), 3.0) << "the groove after it";
        EXPECT_GE(strongest(handle), 3.0) << "the handle";
    }
}

} // namespace
} // namespace app
