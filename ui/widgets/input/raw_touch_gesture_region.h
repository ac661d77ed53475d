#pragma once

#include "widgets/input/touch_gestures.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;
class QTouchEvent;

namespace app {

class FFI;

// Touch-screen and stylus gestures over the remote view, turned into cursor
// moves, mouse buttons, wheel steps and the core's touch-scale steps. It
// takes every touch, so the toolkit makes no mouse events of them, and no
// mouse ever reaches these callbacks.
class RawTouchGestureRegion : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>;

    // `nowMs` reads a monotonic clock (the steady clock without one): the
    // pan that follows a long press within 500 ms measures on it.
    RawTouchGestureRegion(FFI& session, QWidget* target, bool isCamera, Scheduler& scheduler, Clock nowMs = {});

    // One touch point as the view saw it; also what the event filter feeds.
    void feed(const TouchInput& input);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool touchBased() const;
    void record(std::optional<PointerKind> kind);
    bool move(QPointF p);
    bool inRemoteRect(QPointF p) const;
    void sendTouchScale(int step);
    void bind();

    QPointer<FFI> session_;
    QPointer<QWidget> target_;
    bool isCamera_ = false;
    Clock nowMs_;
    // The detector (and its arena) outlives the recognizers that join it.
    GestureDetector detector_;
    TapGestureRecognizer tap_;
    DoubleTapGestureRecognizer doubleTap_;
    LongPressGestureRecognizer longPress_;
    HoldTapMoveGestureRecognizer holdTapMove_;
    DoubleFinerTapGestureRecognizer doubleFinerTap_;
    CustomTouchGestureRecognizer custom_;

    std::optional<PointerKind> lastDeviceKind_;
    std::optional<TapDownDetails> lastTapDownDetails_;
    QPointF lastTapPosition_;
    QPointF longPressPosition_;
    std::int64_t longPressDownMs_ = 0;
    QPointF twoFingerTapPosition_;
    bool panStarted_ = false;
    double scrollAccumulator_ = 0;
    double lastScale_ = 1;
};

} // namespace app
