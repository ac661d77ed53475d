#pragma once

#include "models/shell/debouncer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace engine {
class Engine;
}

namespace app {

// The custom image quality panel: a quality slider (10..100, or 10..2000
// with "More"), optionally an FPS slider (5..120). Each slider reports its
// value once it has rested a second; a slider without callback is inert.
class CustomImageQualityWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(double)>;
    CustomImageQualityWidget(engine::Engine* engine, Callback fpsCallback, Callback qualityCallback, bool showFps,
                             bool showMore, double fpsStart, double qualityStart, Scheduler& scheduler = loopScheduler(),
                             QWidget* parent = nullptr);

    double quality() const { return quality_; }
    double fps() const { return fps_; }
    bool more() const { return more_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QSlider* fpsSlider() const { return fpsSlider_; }
    QCheckBox* moreBox() const { return moreBox_; }
    // The slider's lowest and highest value as now shown.
    double qualityMaximum() const { return more_ ? 2000 : 100; }

private:
    void setQualityFromSlider(int position);
    void setMore(bool on);
    void showQuality();

    double quality_;
    double fps_;
    bool more_;
    std::shared_ptr<Debouncer<double>> qualityDebouncer_;
    std::shared_ptr<Debouncer<double>> fpsDebouncer_;
    QSlider* qualitySlider_;
    QLabel* qualityLabel_;
    QCheckBox* moreBox_ = nullptr;
    QSlider* fpsSlider_ = nullptr;
    QLabel* fpsLabel_ = nullptr;
};

// The trackpad speed panel: a slider 10..1000 in steps of 10 and a number
// field; both apply a value clamped to 10..1000 to the shared holder.
class TrackpadSpeedWidget : public QWidget {
    Q_OBJECT
public:
    TrackpadSpeedWidget(std::shared_ptr<int> value, std::function<void(int)> onDebouncer,
                        Scheduler& scheduler = loopScheduler(), QWidget* parent = nullptr);
    QSlider* slider() const { return slider_; }
    QLineEdit* field() const { return field_; }
    void apply(int speed);

private:
    std::shared_ptr<int> value_;
    std::shared_ptr<Debouncer<int>> debouncer_;
    bool hasCallback_;
    QSlider* slider_;
    QLineEdit* field_;
};

} // namespace app
