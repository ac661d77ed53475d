#include "services/theme/my_theme.h"

#include "services/theme/icon_pixmap.h"
#include "services/theme/wheel_guard.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace app {

namespace {

constexpr const char* kThemeProperty = "pelloraTheme";

// The widgets applyTheme painted, and whether dark. Every colour asked for a
// widget walks up its parents to the nearest of them; a property lookup at
// each step would search the meta-object's property names first. The
// property stays on the window for whoever reads it.
QHash<const QWidget*, bool>& themedWidgets()
{
    // Never freed: windows may outlive main().
    static auto* all = new QHash<const QWidget*, bool>;
    return *all;
}

void markTheme(QWidget* window, bool dark)
{
    window->setProperty(kThemeProperty, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QHash<const QWidget*, bool>& all = themedWidgets();
    if (!all.contains(window)) {
        QObject::connect(window, &QObject::destroyed, [window] { themedWidgets().remove(window); });
    }
    all.insert(window, dark);
}

// The nearest widget from `w` up that applyTheme painted; null for none.
const QWidget* themedAncestor(const QWidget* w)
{
    const QHash<const QWidget*, bool>& all = themedWidgets();
    while (w && !all.contains(w)) {
        w = w->parentWidget();
    }
    return w;
}

// The empty box of a check box and the empty circle of a radio button are
// drawn with an outline in the text colour mixed 60 % into the field's
// ground: the style's own outline is a shade of the window colour, which
// stands out from the ground by less than 2:1 in the light theme and barely
// at all in the dark one.
class MarkStyle : public QProxyStyle {
public:
    // Disabled text is drawn once more, offset, in the palette's light
    // colour: invisible on a light ground, a bright double of every disabled
    // line on a dark one. The disabled text colour alone says it.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_EtchDisabledText) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPalette& p = option->palette;
        const QColor ground = p.color(QPalette::Base);
        const QColor text = p.color(QPalette::Text);
        const bool keyboardFocus =
            (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        const QColor outline =
            keyboardFocus ? p.color(QPalette::Highlight) : QColor::fromRgba(lerpColor(ground.rgba(), text.rgba(), 0.6));
        const QColor fill = (option->state & State_Sunken)
                                ? QColor::fromRgba(lerpColor(ground.rgba(), text.rgba(), 0.15))
                                : ground;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(outline, 1));
        painter->setBrush(fill);
        if (element == PE_IndicatorRadioButton) {
            const qreal side = std::min(box.width(), box.height());
            const QRectF circle(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
            painter->drawEllipse(circle);
            if (option->state & State_On) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(text);
                const qreal dot = side * 0.45;
                painter->drawEllipse(QRectF(circle.center().x() - dot / 2, circle.center().y() - dot / 2, dot, dot));
            }
        } else {
            painter->drawRoundedRect(box, 1, 1);
            if (option->state & State_NoChange) {
                painter->setPen(QPen(text, 1.5));
                painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                                  QPointF(box.right() - box.width() * 0.25, box.center().y()));
            } else if (option->state & State_On) {
                QPainterPath tick;
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.28);
                painter->setPen(QPen(text, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            }
        }
        painter->restore();
    }

    // A slider's groove and handle are the bounds of a control: the style's
    // own are shades of the window colour, below 3:1 against it in both
    // themes. The groove is drawn like the outline of a mark, the part up to
    // the handle in the highlight colour, the handle as an empty mark.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || !slider) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QPalette& p = option->palette;
        const QColor ground = p.color(QPalette::Window);
        const QColor text = p.color(QPalette::WindowText);
        const QColor line = QColor::fromRgba(lerpColor(ground.rgba(), text.rgba(), 0.6));
        const bool horizontal = slider->orientation == Qt::Horizontal;
        const QRect grooveRect = subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
        const QRect handleRect = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (slider->subControls & SC_SliderGroove) {
            constexpr qreal thickness = 4;
            const QPointF centre = QRectF(grooveRect).center();
            const QRectF groove = horizontal ? QRectF(grooveRect.left(), centre.y() - thickness / 2,
                                                      grooveRect.width(), thickness)
                                             : QRectF(centre.x() - thickness / 2, grooveRect.top(), thickness,
                                                      grooveRect.height());
            painter->setPen(Qt::NoPen);
            painter->setBrush(line);
            painter->drawRoundedRect(groove, thickness / 2, thickness / 2);
            // The part from the minimum up to the handle. The option puts
            // the minimum of a horizontal slider at the left unless upside
            // down, and of a vertical one at the bottom when upside down
            // (its default).
            QRectF filled = groove;
            const QPoint handleCentre = handleRect.center();
            if (horizontal && !slider->upsideDown) {
                filled.setRight(handleCentre.x());
            } else if (horizontal) {
                filled.setLeft(handleCentre.x());
            } else if (slider->upsideDown) {
                filled.setTop(handleCentre.y());
            } else {
                filled.setBottom(handleCentre.y());
            }
            if (option->state & State_Enabled) {
                painter->setBrush(p.color(QPalette::Highlight));
                painter->drawRoundedRect(filled, thickness / 2, thickness / 2);
            }
        }
        if (slider->subControls & SC_SliderHandle) {
            const bool keyboardFocus =
                (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
            const qreal side = std::min(handleRect.width(), handleRect.height()) - 1.0;
            const QRectF knob(QRectF(handleRect).center().x() - side / 2, QRectF(handleRect).center().y() - side / 2,
                              side, side);
            painter->setPen(QPen(keyboardFocus ? p.color(QPalette::Highlight) : line, 1.5));
            painter->setBrush(p.color(QPalette::Base));
            painter->drawEllipse(knob);
        }
        painter->restore();
        if (slider->subControls & SC_SliderTickmarks) {
            QStyleOptionSlider ticks(*slider);
            ticks.subControls = SC_SliderTickmarks;
            QProxyStyle::drawComplexControl(control, &ticks, painter, widget);
        }
    }
};

// Tells the palette followers inside `window` that it has been painted in a
// theme. A widget under a style sheet keeps the palette it had when the
// sheet's style polished it, so a window's new palette does not reach it as a
// palette change: its follower hears of the theme here instead.
void tellFollowers(QWidget* window);

QColor windowTextOfTheme(bool dark)
{
    return QColor::fromRgba(dark ? 0xFFFFFFFF : 0xFF000000);
}

// Menus and a combo box's list are windows of their own, and a window does
// not take its parent's palette: without this they would open in the
// application's light palette from a dark window.
class PopupTheme : public QObject {
public:
    static constexpr const char* kName = "pelloraPopupTheme";
    explicit PopupTheme(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(kName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        auto* popup = static_cast<QWidget*>(watched);
        if (popup->windowType() != Qt::Popup || themedWidgets().contains(popup)) {
            return false;
        }
        // The nearest themed widget it opens from: its window, or a part
        // themed on its own.
        const QWidget* owner = themedAncestor(popup->parentWidget());
        if (owner && popup->palette() != owner->palette()) {
            popup->setPalette(owner->palette());
        }
        return false;
    }
};

void installPopupTheme()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application ||
        application->findChild<PopupTheme*>(QString::fromLatin1(PopupTheme::kName), Qt::FindDirectChildrenOnly)) {
        return;
    }
    application->installEventFilter(new PopupTheme(application));
}

void installMarkStyle()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        dynamic_cast<MarkStyle*>(QApplication::style())) {
        return;
    }
    QApplication::setStyle(new MarkStyle);
}

} // namespace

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
    // Before the palette: a change of the application's style resets what
    // the application has not set itself.
    installMarkStyle();
    const bool dark = effective == ThemeMode::dark;
    const ThemePalette p = dark ? ThemePalette::dark() : ThemePalette::light();
    QPalette pal = window->palette();
    const QColor bg = QColor::fromRgba(p.windowBackground);
    const QColor text = windowTextOfTheme(dark);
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
    // A hint in an empty field is read too: the text colour at 60 %.
    QColor placeholder = text;
    placeholder.setAlphaF(0.6);
    pal.setColor(QPalette::PlaceholderText, placeholder);
    // Links keep a contrast of 4.5:1 or more on the window and on cards.
    const QColor link = dark ? QColor(0x64, 0xB5, 0xF6) : QColor(0x00, 0x5C, 0xC5);
    pal.setColor(QPalette::Link, link);
    pal.setColor(QPalette::LinkVisited, link);
    // setColor() fills every group: without this a disabled button or field
    // would read exactly like an enabled one.
    const QColor disabledText = QColor::fromRgba(disabledTextColor(p.text));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, disabledText);
    }
    // The mark first: widgets that redraw on the palette change ask it.
    markTheme(window, dark);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    tellFollowers(window);
    // Every window of ours comes through here: part of our controls' look is
    // that scrolling a page never turns one of them.
    installWheelGuard();
    installPopupTheme();
}

namespace {

bool isDarkAt(const QWidget* context)
{
    // A widget can sit inside a window painted by applyTheme, or in a
    // stand-alone window that only has Qt's palette to go by.
    if (const QWidget* themed = themedAncestor(context)) {
        return themedWidgets().value(themed);
    }
    const QPalette palette = context ? context->palette() : QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

ThemePalette themePaletteAt(const QWidget* context)
{
    return isDarkAt(context) ? ThemePalette::dark() : ThemePalette::light();
}

ColorThemeExtension colorAt(const QWidget* context)
{
    return isDarkAt(context) ? ColorThemeExtension::dark() : ColorThemeExtension::light();
}

TabbarTheme tabbarAt(const QWidget* context)
{
    return isDarkAt(context) ? TabbarTheme::dark() : TabbarTheme::light();
}

QColor themeTextColor(const QWidget* context)
{
    return windowTextOfTheme(isDarkAt(context));
}

std::optional<QColor> disabledTextColor(const QWidget* context, bool enabled)
{
    if (enabled) {
        return std::nullopt;
    }
    // Both palettes define the large-title colour (ThemePalette::text).
    return QColor::fromRgba(disabledTextColor(themePaletteAt(context).text));
}

QImage SvgColorFilter::apply(const QImage& image) const
{
    if (image.isNull()) {
        return image;
    }
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color_);
    painter.end();
    return out;
}

QPixmap SvgColorFilter::apply(const QPixmap& pixmap) const
{
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPixmap out = QPixmap::fromImage(apply(pixmap.toImage()));
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    return out;
}

QIcon SvgColorFilter::apply(const QIcon& icon, const QSize& fallbackSize) const
{
    if (icon.isNull()) {
        return icon;
    }
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) {
        sizes << fallbackSize;
    }
    QIcon out;
    // Only the normal pictures: the style derives the disabled look from them.
    for (const QSize& size : sizes) {
        out.addPixmap(apply(icon.pixmap(size)));
    }
    return out;
}

std::optional<SvgColorFilter> svgColor(const std::optional<QColor>& color)
{
    if (!color) {
        return std::nullopt;
    }
    return SvgColorFilter(*color);
}

QIcon tintedPicture(const QString& resource, const QColor& color, int size)
{
    // Followers redraw on every palette change and show, mostly in a colour
    // they had before.
    const QString key = QStringLiteral("tintedPicture:%1:%2:%3").arg(resource).arg(size).arg(color.rgba(), 8, 16);
    QPixmap tinted;
    if (!QPixmapCache::find(key, &tinted)) {
        const QPixmap shape = iconPixmap(resource, QSize(size, size));
        if (shape.isNull()) {
            // Not one of our SVG files: whatever the icon engines make of it.
            return SvgColorFilter(color).apply(QIcon(resource), QSize(size, size));
        }
        tinted = SvgColorFilter(color).apply(shape);
        QPixmapCache::insert(key, tinted);
    }
    return QIcon(tinted);
}

namespace {

class PaletteFollower;

// Never freed: followers of widgets that outlive main() still leave it.
QList<PaletteFollower*>& paletteFollowers()
{
    static auto* all = new QList<PaletteFollower*>;
    return *all;
}

class PaletteFollower : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void()> redraw)
        : QObject(widget), widget_(widget), redraw_(std::move(redraw))
    {
        widget->installEventFilter(this);
        paletteFollowers().append(this);
        redraw_();
    }
    ~PaletteFollower() override { paletteFollowers().removeOne(this); }

    void themeApplied(QWidget* window)
    {
        if (window == widget_ || window->isAncestorOf(widget_)) {
            redraw_();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shown: a widget built before it was put into its window learns
        // the window's theme only now.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Show) {
            redraw_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* widget_;
    std::function<void()> redraw_;
};

void tellFollowers(QWidget* window)
{
    // A copy: a redraw may add or remove followers.
    const QList<PaletteFollower*> now = paletteFollowers();
    for (PaletteFollower* follower : now) {
        if (paletteFollowers().contains(follower)) {
            follower->themeApplied(window);
        }
    }
}

} // namespace

void followPalette(QWidget* widget, std::function<void()> redraw)
{
    new PaletteFollower(widget, std::move(redraw));
}

QLabel* textColourPicture(const QString& resource, int size)
{
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    followPalette(label, [label, resource, size] {
        label->setPixmap(tintedPicture(resource, label->palette().color(QPalette::WindowText), size).pixmap(size, size));
    });
    return label;
}

} // namespace app
