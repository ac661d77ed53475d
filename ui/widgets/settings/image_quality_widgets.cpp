/*
 * Offers sliders for image quality, frame rate and trackpad speed and reports their values with a
 * delay. The sliders count whole steps, so values are converted to a position when shown and back
 * when the slider moves. A change updates the stored value and its text at once, then goes to a
 * debouncer that calls the callback later. Code that moves a slider to match a value blocks its
 * signals or runs before they are connected, so that a value between two steps is not overwritten
 * by the rounded one.
 */
#include "widgets/settings/image_quality_widgets.h"

#include "models/shell/session_dialog_rules.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace app {
namespace {

// Without an engine the English text is used as it is.
QString translated(engine::Engine* engine, const char* text)
{
    const QString t = QString::fromLatin1(text);
    return engine ? translate(*engine, t) : t;
}

// A slider over `steps` equal steps from `min`.
QSlider* stepSlider(int steps)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, steps);
    slider->setPageStep(1);
    return slider;
}

// Finds the nearest step and keeps it on the slider. With min 10 and step 5, 52 gives 8.4 and so
// position 8; a value below min gives 0.
int positionOf(double value, double min, double step, int steps)
{
    return std::clamp(static_cast<int>(std::lround((value - min) / step)), 0, steps);
}

QString rounded(double v)
{
    return QString::number(std::lround(v));
}

} // namespace

// `more_` is computed from `quality_` and the quality slider's range from `more_`, so these
// members must stay declared in that order in the class.
CustomImageQualityWidget::CustomImageQualityWidget(engine::Engine* engine, Callback fpsCallback,
                                                   Callback qualityCallback, bool showFps, bool showMore,
                                                   double fpsStart, double qualityStart, Scheduler& scheduler,
                                                   QWidget* parent)
    : QWidget(parent), quality_(correctedQualityStart(qualityStart, showMore)), fps_(correctedFpsStart(fpsStart)),
      more_(quality_ > 100), qualitySlider_(stepSlider(more_ ? 199 : 18)), qualityLabel_(new QLabel)
{
    Debouncer<double>::Callback q;
    if (qualityCallback) {
        q = [qualityCallback](const double& v) { qualityCallback(v); };
    }
    qualityDebouncer_ = Debouncer<double>::make(scheduler, 1000, quality_, q);
    auto* column = new QVBoxLayout(this);
    auto* qualityRow = new QHBoxLayout;
    qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
    // Without a callback the slider is disabled; the debouncer is still made, with an empty
    // callback, so the handlers can use it unchecked.
    qualitySlider_->setEnabled(static_cast<bool>(qualityCallback));
    qualityLabel_->setObjectName(QStringLiteral("qualityValue"));
    qualityRow->addWidget(qualitySlider_, 1);
    qualityRow->addWidget(qualityLabel_);
    qualityRow->addWidget(new QLabel(translated(engine, "Bitrate")));
    if (showMore) {
        moreBox_ = new QCheckBox(translated(engine, "More"));
        moreBox_->setObjectName(QStringLiteral("moreBox"));
        // Set before connecting, so the starting state does not run setMore() and report a value
        // nobody chose.
        moreBox_->setChecked(more_);
        connect(moreBox_, &QCheckBox::toggled, this, &CustomImageQualityWidget::setMore);
        qualityRow->addWidget(moreBox_);
    }
    column->addLayout(qualityRow);
    showQuality();
    connect(qualitySlider_, &QSlider::valueChanged, this, &CustomImageQualityWidget::setQualityFromSlider);

    if (showFps) {
        Debouncer<double>::Callback f;
        if (fpsCallback) {
            f = [fpsCallback](const double& v) { fpsCallback(v); };
        }
        fpsDebouncer_ = Debouncer<double>::make(scheduler, 1000, fps_, f);
        auto* fpsRow = new QHBoxLayout;
        fpsSlider_ = stepSlider(23);
        fpsSlider_->setObjectName(QStringLiteral("fpsSlider"));
        fpsSlider_->setEnabled(static_cast<bool>(fpsCallback));
        // Also set before connecting. 30 FPS gives (30 - 5) / 5 = position 5, and the last
        // position, 23, stands for 5 + 23 * 5 = 120.
        fpsSlider_->setValue(positionOf(fps_, 5, 5, 23));
        fpsLabel_ = new QLabel(rounded(fps_));
        fpsLabel_->setObjectName(QStringLiteral("fpsValue"));
        fpsRow->addWidget(fpsSlider_, 1);
        fpsRow->addWidget(fpsLabel_);
        fpsRow->addWidget(new QLabel(translated(engine, "FPS")));
        column->addLayout(fpsRow);
        connect(fpsSlider_, &QSlider::valueChanged, this, [this](int position) {
            fps_ = 5 + position * 5;
            fpsLabel_->setText(rounded(fps_));
            fpsDebouncer_->give(fps_);
        });
    }
}

void CustomImageQualityWidget::showQuality()
{
    // The last position gives the maximum: 10 + 18 * 5 = 100, or 10 + 199 * 10 = 2000 with
    // `more_`.
    const int steps = more_ ? 199 : 18;
    const double step = more_ ? 10 : 5;
    // Changing range or value would otherwise run setQualityFromSlider(): a quality of 52 sits at
    // position 8 and would come back as 50.
    const QSignalBlocker block(qualitySlider_);
    // The range goes first, since setValue() clamps to the range in force.
    qualitySlider_->setRange(0, steps);
    qualitySlider_->setValue(positionOf(quality_, 10, step, steps));
    qualityLabel_->setText(rounded(quality_) + QLatin1Char('%'));
}

void CustomImageQualityWidget::setQualityFromSlider(int position)
{
    quality_ = 10 + position * (more_ ? 10 : 5);
    qualityLabel_->setText(rounded(quality_) + QLatin1Char('%'));
    qualityDebouncer_->give(quality_);
}

// Switching on keeps the quality and only changes the scale: 85 moves to position 8 of the coarser
// steps while the label still says 85%. Switching off caps it at 100, so 350 becomes 100. Either
// way the value is given to the debouncer, even if it is unchanged.
void CustomImageQualityWidget::setMore(bool on)
{
    more_ = on;
    if (!on && quality_ > 100) {
        quality_ = 100;
    }
    showQuality();
    qualityDebouncer_->give(quality_);
}

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<int> value, std::function<void(int)> onDebouncer,
                                         Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), hasCallback_(static_cast<bool>(onDebouncer)),
      slider_(stepSlider(99)), field_(new QLineEdit)
{
    Debouncer<int>::Callback cb;
    if (onDebouncer) {
        cb = [onDebouncer](const int& v) { onDebouncer(v); };
    }
    // Reads the shared holder, which therefore must not be null.
    debouncer_ = Debouncer<int>::make(scheduler, 1000, *value_, cb);
    auto* row = new QHBoxLayout(this);
    slider_->setObjectName(QStringLiteral("speedSlider"));
    slider_->setValue(positionOf(*value_, 10, 10, 99));
    field_->setObjectName(QStringLiteral("speedField"));
    field_->setFixedWidth(56);
    field_->setAlignment(Qt::AlignCenter);
    field_->setText(QString::number(*value_));
    row->addWidget(slider_, 1);
    row->addWidget(field_);
    row->addWidget(new QLabel(QStringLiteral("%")));
    connect(slider_, &QSlider::valueChanged, this, [this](int position) { apply(10 + position * 10); });
    // Typed text counts only on Enter. Text that cannot be parsed changes nothing and stays in the
    // field.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (const auto typed = parseTrackpadField(field_->text())) {
            apply(*typed);
        }
    });
}

// The common path for slider and field. The holder and the field change at once; only the callback
// waits for the debouncer.
void TrackpadSpeedWidget::apply(int speed)
{
    // A typed 1500 becomes 1000, and the field is rewritten to show it.
    const int v = clampTrackpadSpeed(speed);
    *value_ = v;
    field_->setText(QString::number(v));
    // A typed 123 puts the slider at position 11; unblocked, its signal would call apply() again
    // with 10 + 11 * 10 = 120 and replace the typed value.
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(v, 10, 10, 99));
    if (hasCallback_) {
        debouncer_->give(v);
    }
}

} // namespace app
