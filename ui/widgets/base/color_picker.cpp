/*
 * Keeps one current colour in ColorPicker and has the swatches, the wheel and the slider feed it
 * through setColor. That call drops a repeat, recolours the preview and emits colorChanged, and a
 * listener on the signal brings wheel and slider into line. The wheel doesn't store what the
 * pointer picks: it emits picked and gets the colour back through its own setColor. Its colorAt
 * and paintEvent share one geometry, so a change to either has to be made in both.
 */
#include "widgets/base/color_picker.h"

#include <QConicalGradient>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace app {

const QList<QRgb>& ColorPicker::primaryColors()
{
    static const QList<QRgb> colors{0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3,
                                    0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39,
                                    0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF9E9E9E,
                                    0xFF607D8B, 0xFF000000};
    return colors;
}

ColorPicker::ColorPicker(const QColor& initial, const QString& primaryLabel, const QString& hsvLabel, QWidget* parent)
    : QWidget(parent), color_(initial), tabs_(new QTabWidget(this)), preview_(new QWidget(this))
{
    setObjectName(QStringLiteral("colorPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    preview_->setObjectName(QStringLiteral("colorPreview"));
    preview_->setFixedHeight(24);
    preview_->setAutoFillBackground(true);
    column->addWidget(preview_);
    column->addWidget(tabs_);

    auto* swatches = new QWidget;
    auto* grid = new QGridLayout(swatches);
    grid->setSpacing(6);
    const auto& colors = primaryColors();
    for (int i = 0; i < colors.size(); ++i) {
        auto* swatch = new QToolButton;
        // The index is part of the object name, so reordering the colours renames the swatches.
        swatch->setObjectName(QStringLiteral("swatch%1").arg(i));
        swatch->setFixedSize(32, 32);
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 16px; border: none; }")
                                  .arg(QColor::fromRgba(colors[i]).name()));
        connect(swatch, &QToolButton::clicked, this, [this, c = colors[i]] { setColor(QColor::fromRgba(c)); });
        // Five to a row: swatch 7 lands in row 1, column 2.
        grid->addWidget(swatch, i / 5, i % 5);
    }
    tabs_->addTab(swatches, primaryLabel);

    auto* hsv = new QWidget;
    auto* hsvRow = new QHBoxLayout(hsv);
    auto* wheel = new HsvWheel;
    wheel->setObjectName(QStringLiteral("hsvWheel"));
    auto* value = new QSlider(Qt::Vertical);
    value->setObjectName(QStringLiteral("hsvValue"));
    value->setRange(0, 255);
    hsvRow->addWidget(wheel, 1);
    hsvRow->addWidget(value);
    tabs_->addTab(hsv, hsvLabel);
    connect(wheel, &HsvWheel::picked, this, &ColorPicker::setColor);
    connect(value, &QSlider::valueChanged, this, [this](int v) {
        // Colours without a hue, such as greys, report -1, which is taken as 0 here.
        setColor(QColor::fromHsv(std::max(0, color_.hsvHue()), color_.hsvSaturation(), v));
    });
    connect(this, &ColorPicker::colorChanged, this, [wheel, value](const QColor& c) {
        wheel->setColor(c);
        // Without the blocker the slider would answer with a colour rebuilt from HSV. QColor
        // treats that as different from the same colour in RGB, so a swatch click would emit
        // colorChanged twice.
        const QSignalBlocker block(value);
        value->setValue(c.value());
    });
    wheel->setColor(color_);
    value->setValue(color_.value());
    // Setting the slider above isn't blocked and may have replaced color_ with its HSV rebuild;
    // this puts the caller's colour back.
    setColor(initial);
    // setColor returns early when the colour is unchanged, for instance with an initial black, so
    // the preview gets its first colour here.
    QPalette p = preview_->palette();
    p.setColor(QPalette::Window, color_);
    preview_->setPalette(p);
}

void ColorPicker::setColor(const QColor& color)
{
    if (color == color_) {
        return;
    }
    color_ = color;
    QPalette p = preview_->palette();
    p.setColor(QPalette::Window, color_);
    preview_->setPalette(p);
    emit colorChanged(color_);
}

HsvWheel::HsvWheel(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(120, 120);
}

// Emits nothing, which keeps the picker's update of the wheel from coming back as a new pick.
void HsvWheel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

std::optional<QColor> HsvWheel::colorAt(const QPoint& pos) const
{
    const double radius = std::min(width(), height()) / 2.0;
    const QPointF d = QPointF(pos) - QPointF(width() / 2.0, height() / 2.0);
    const double distance = std::hypot(d.x(), d.y());
    // The radius test also keeps a widget without area from dividing by zero below.
    if (distance > radius || radius <= 0) {
        return std::nullopt;
    }
    // Hue counter-clockwise from the right, as the conical gradient paints it.
    double degrees = std::atan2(-d.y(), d.x()) * 180.0 / std::numbers::pi;
    // atan2 answers from -180 to 180: a point straight below the centre gives -90 and becomes 270.
    if (degrees < 0) {
        degrees += 360.0;
    }
    // Rounding can reach 360, as 359.6 does; the remainder turns it into 0.
    const int hue = static_cast<int>(std::lround(degrees)) % 360;
    // Halfway out on a wheel of radius 90, a distance of 45 gives 128.
    const int saturation = static_cast<int>(std::lround(255.0 * distance / radius));
    return QColor::fromHsv(hue, std::min(saturation, 255), color_.value());
}

void HsvWheel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(width(), height()) / 2.0;
    const QPointF center(width() / 2.0, height() / 2.0);
    QConicalGradient hues(center, 0);
    // Seven stops 60 degrees apart; the last repeats the hue of the first, so the ring closes
    // without a seam.
    for (int i = 0; i <= 6; ++i) {
        hues.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, color_.value()));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(hues);
    painter.drawEllipse(center, radius, radius);
    QRadialGradient white(center, radius);
    const QColor grey = QColor::fromHsv(0, 0, color_.value());
    white.setColorAt(0, grey);
    // The same grey with no opacity, so the overlay fades from the centre to the rim without
    // changing shade on the way.
    QColor clear = grey;
    clear.setAlpha(0);
    white.setColorAt(1, clear);
    painter.setBrush(white);
    painter.drawEllipse(center, radius, radius);
    // The chosen point.
    const double angle = std::max(0, color_.hsvHue()) * std::numbers::pi / 180.0;
    // The reverse of colorAt; y is subtracted below because widget coordinates grow downwards.
    const double r = radius * color_.hsvSaturation() / 255.0;
    const QPointF mark(center.x() + r * std::cos(angle), center.y() - r * std::sin(angle));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(mark, 5, 5);
}

void HsvWheel::mousePressEvent(QMouseEvent* event)
{
    if (const auto c = colorAt(event->position().toPoint())) {
        emit picked(*c);
    }
}

void HsvWheel::mouseMoveEvent(QMouseEvent* event)
{
    // A drag that leaves the wheel picks nothing, so the last colour inside it stays.
    if (event->buttons() & Qt::LeftButton) {
        mousePressEvent(event);
    }
}

} // namespace app
