/*
 * Touches on the target widget become cursor moves, clicks, drags, wheel steps and scale messages
 * for the remote peer. The event filter splits each Qt touch event into single points, feed()
 * hands them to the detector, and the recognizers run the callbacks that bind() installs. Those
 * callbacks share state: a down callback stores the device kind and the position, and later ones
 * act on them, so the down has to come first. The session is held weakly and looked up again when
 * a callback needs it.
 */
#include "widgets/input/raw_touch_gesture_region.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QEventPoint>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWidget>

#include <chrono>
#include <cmath>

namespace app {
namespace {

// A missing device, or one that is not a stylus, counts as touch. The eraser test comes after
// that, so it applies to a stylus alone.
PointerKind touchKindOf(const QTouchEvent& event)
{
    const QPointingDevice* device = event.pointingDevice();
    if (!device || device->type() != QInputDevice::DeviceType::Stylus) {
        return PointerKind::touch;
    }
    return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerKind::invertedStylus
                                                                          : PointerKind::stylus;
}

} // namespace

// `target` is also the QObject parent, so the region goes when the widget does.
RawTouchGestureRegion::RawTouchGestureRegion(FFI& session, QWidget* target, bool isCamera, Scheduler& scheduler,
                                             Clock nowMs)
    : QObject(target), session_(&session), target_(target), isCamera_(isCamera), nowMs_(std::move(nowMs)),
      detector_(scheduler), tap_(detector_.context()), doubleTap_(detector_.context()),
      longPress_(detector_.context()), holdTapMove_(detector_.context()), doubleFinerTap_(detector_.context()),
      custom_(detector_.context())
{
    // Each new pointer's arena takes them in this order: the first left
    // standing when the pointer lifts wins.
    for (GestureRecognizer* r : std::initializer_list<GestureRecognizer*>{&tap_, &doubleTap_, &longPress_,
                                                                          &holdTapMove_, &doubleFinerTap_, &custom_}) {
        detector_.add(*r);
    }
    if (!nowMs_) {
        nowMs_ = [] {
            return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
        };
    }
    // Without this attribute Qt delivers no touch events to the widget, and the filter would see
    // none.
    target->setAttribute(Qt::WA_AcceptTouchEvents);
    target->installEventFilter(this);
    bind();
}

// False until a first kind is recorded, as an empty optional equals none of the three.
bool RawTouchGestureRegion::touchBased() const
{
    return lastDeviceKind_ == PointerKind::touch || lastDeviceKind_ == PointerKind::stylus ||
           lastDeviceKind_ == PointerKind::invertedStylus;
}

// An absent kind keeps the last one. Pan starts carry none, so they go by the touch recorded
// before them.
void RawTouchGestureRegion::record(std::optional<PointerKind> kind)
{
    if (kind) {
        lastDeviceKind_ = kind;
    }
}

// False as well when the session is gone; a tap or a long press then sends no click.
bool RawTouchGestureRegion::move(QPointF p)
{
    return session_ && session_->cursorModel().move(p.x(), p.y());
}

bool RawTouchGestureRegion::inRemoteRect(QPointF p) const
{
    return session_ && session_->cursorModel().isInRemoteRect(p.x(), p.y());
}

// `step` is the change of scale in thousandths, and 0 marks the end of the pinch: a step of 25
// goes out as {"k":"touch","v":{"t":"scale","v":25}}. Nothing is sent without an engine or a
// platform binding.
void RawTouchGestureRegion::sendTouchScale(int step)
{
    if (!session_ || !session_->engine()) {
        return;
    }
    engine::Engine& engine = *session_->engine();
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    const QString msg = QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(step);
    // Sent without waiting: the peer's answer changes nothing here.
    coreOf(engine).sessionSendPointer(session_->sessionId(), msg);
}

// The tap, long-press and two-finger-tap recognizers look for their callbacks when a finger lands.
// With none of its callbacks set here, such a recognizer would stay out of the arena.
void RawTouchGestureRegion::bind()
{
    // Looked up at each use, since the session may be destroyed between two callbacks.
    const auto input = [this]() -> InputModel* { return session_ ? &session_->inputModel() : nullptr; };
    tap_.onTapDown = [this](const TapDownDetails& d) {
        record(d.kind);
        if (!touchBased()) {
            return;
        }
        // Nothing is sent yet: the button goes down in onTapUp, or a pan that takes over starts
        // from this point.
        lastTapPosition_ = d.localPosition;
        lastTapDownDetails_ = d;
    };
    tap_.onTapUp = [this, input](QPointF at) {
        const std::optional<TapDownDetails> down = lastTapDownDetails_;
        // Cleared before the early return, so a later pan can't start from a finished tap.
        lastTapDownDetails_.reset();
        if (!touchBased() || !input()) {
            return;
        }
        // The cursor moves first so the click lands under the finger. When the move reports false,
        // neither button event goes out.
        if (move(at)) {
            if (down) {
                input()->tapDown(MouseButtons::left);
            }
            input()->tapUp(MouseButtons::left);
        }
    };
    doubleTap_.onDoubleTapDown = [this](const TapDownDetails& d) {
        record(d.kind);
        if (!touchBased()) {
            return;
        }
        lastTapPosition_ = d.localPosition;
        // The cursor is put on the second touch already now; onDoubleTap clicks without another
        // move.
        move(lastTapPosition_);
    };
    doubleTap_.onDoubleTap = [this, input] {
        if (!touchBased() || !input() || !inRemoteRect(lastTapPosition_)) {
            return;
        }
        // The second click starts once the first is out: the peer sees
        // down, up, down, up.
        const auto second = [input] {
            if (InputModel* model = input()) {
                model->tap(MouseButtons::left);
            }
        };
        // Both handlers start the second click, and `second` looks the model up again because the
        // session may have gone in the meantime.
        coro::onResult(this, input()->tap(MouseButtons::left), second, [second](const QString&) { second(); });
    };
    // Runs as soon as the finger lands, before any hold time has passed, so the stored time is
    // that of the touch itself.
    longPress_.onLongPressDown = [this, input](const TapDownDetails& d) {
        record(d.kind);
        if (!touchBased()) {
            return;
        }
        lastTapPosition_ = d.localPosition;
        longPressPosition_ = d.localPosition;
        if (!inRemoteRect(longPressPosition_)) {
            return;
        }
        longPressDownMs_ = nowMs_();
        // An Android peer gets the left button held from the touch on, and the moves below drag
        // it. Other peers get a right click in onLongPress instead.
        if (session_ && session_->ffiModel().isPeerAndroid() && input()) {
            move(longPressPosition_);
            input()->tapDown(MouseButtons::left);
        }
    };
    longPress_.onLongPressMoveUpdate = [this](QPointF at) {
        if (!session_ || !session_->ffiModel().isPeerAndroid() || !touchBased()) {
            return;
        }
        // Points outside the display are dropped, which leaves the cursor at the last point
        // inside.
        if (inRemoteRect(at)) {
            move(at);
        }
    };
    longPress_.onLongPress = [this, input] {
        if (!touchBased() || !session_ || session_->ffiModel().isPeerAndroid() || !input()) {
            return;
        }
        if (move(longPressPosition_)) {
            input()->tap(MouseButtons::right);
        }
    };
    longPress_.onLongPressUp = [this, input] {
        if (touchBased() && input()) {
            input()->tapUp(MouseButtons::left);
        }
    };
    // This fires for a finger that joins the first one, so the stored point is that of the later
    // finger.
    doubleFinerTap_.onDoubleFinerTapDown = [this](const TapDownDetails& d) {
        record(d.kind);
        if (touchBased()) {
            twoFingerTapPosition_ = d.localPosition;
        }
    };
    doubleFinerTap_.onDoubleFinerTap = [this, input](const TapDownDetails& d) {
        record(d.kind);
        // The details that arrive here hold an empty position, so the stored one is tested. It
        // gates the click and nothing more: the cursor is not moved there.
        if (touchBased() && input() && inRemoteRect(twoFingerTapPosition_)) {
            input()->tap(MouseButtons::right);
        }
    };
    // A double tap held or dragged only takes the pointer from the pan.
    holdTapMove_.onHoldDragStart = [this](const DragStartDetails& d) { record(d.kind); };
    // The order shapes the drag: cursor to the starting point, button down, then cursor to the
    // finger. A pan is recognized after the finger has already travelled, so pressing at the
    // current point would miss where the drag began.
    custom_.onOneFingerPanStart = [this, input](const DragStartDetails& d) {
        const std::optional<TapDownDetails> down = lastTapDownDetails_;
        lastTapDownDetails_.reset();
        record(d.kind);
        if (!touchBased() || !session_ || !input()) {
            return;
        }
        if (down) {
            move(down->localPosition);
        }
        if (!inRemoteRect(d.localPosition)) {
            return;
        }
        // Not set for a pan that starts outside the display, whose moves onOneFingerPanUpdate then
        // ignores.
        panStarted_ = true;
        session_->cursorModel().trySetRemoteWindowCoords();
        // A pan right after a long press inside the display drags from the
        // long-press point.
        if (nowMs_() - longPressDownMs_ < kLongPressMs) {
            // With a touch at 1000 ms and a pan start at 1300 ms, the difference of 300 is under
            // the 500 ms limit and the drag begins at the long-press point; with a start at 1600
            // ms it does not.
            move(longPressPosition_);
        }
        input()->sendMouse(QStringLiteral("down"), MouseButtons::left);
        move(d.localPosition);
    };
    custom_.onOneFingerPanUpdate = [this](const DragUpdateDetails& d) {
        if (touchBased() && panStarted_ && session_) {
            session_->cursorModel().updatePan(d.delta, d.localPosition);
        }
    };
    custom_.onOneFingerPanEnd = [this, input] {
        panStarted_ = false;
        if (!touchBased() || !session_ || !input()) {
            return;
        }
        session_->cursorModel().clearRemoteWindowCoords();
        input()->sendMouse(QStringLiteral("up"), MouseButtons::left);
    };
    custom_.onTwoFingerScaleStart = [this] {
        lastTapDownDetails_.reset();
        // Each pinch's scale starts at 1: the last one's would turn its
        // first step into a zoom jump.
        lastScale_ = 1;
    };
    custom_.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) {
        if (!touchBased()) {
            return;
        }
        // A scale going from 1 to 1.0254 gives 25.4, cut to a step of 25; the fraction is not
        // carried over. A step of 0 is held back below, because the peer would be told that the
        // pinch had ended.
        const int step = int(std::trunc((d.scale - lastScale_) * 1000));
        lastScale_ = d.scale;
        if (step != 0 && !isCamera_) {
            sendTouchScale(step);
        }
    };
    custom_.onTwoFingerScaleEnd = [this, input] {
        if (!touchBased() || isCamera_ || !input()) {
            return;
        }
        sendTouchScale(0);
        input()->sendMouse(QStringLiteral("up"), MouseButtons::left);
    };
    // Android peers scroll with their own gestures.
    custom_.onThreeFingerVerticalDragUpdate = [this, input](const DragUpdateDetails& d) {
        if (!session_ || session_->ffiModel().isPeerAndroid() || !input()) {
            return;
        }
        // Four pixels of finger travel make one unit, and a wheel step needs more than one. Two
        // moves of 3 pixels give 0.75 and then 1.5, which sends one step and starts again from 0.
        // A single large move also sends just one step.
        scrollAccumulator_ += d.delta.y() / 4;
        if (scrollAccumulator_ > 1) {
            input()->scroll(1);
            scrollAccumulator_ = 0;
        } else if (scrollAccumulator_ < -1) {
            input()->scroll(-1);
            scrollAccumulator_ = 0;
        }
    };
}

void RawTouchGestureRegion::feed(const TouchInput& in)
{
    detector_.handle(in);
}

bool RawTouchGestureRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const PointerKind kind = touchKindOf(*touch);
        if (event->type() == QEvent::TouchCancel) {
            // A cancel may name no point: it ends every touch there is.
            detector_.cancelAll();
            event->accept();
            return true;
        }
        // One Qt event can list several fingers, each in its own state, so every point gets its
        // own phase.
        for (const QEventPoint& p : touch->points()) {
            TouchInput in;
            in.pointer = p.id();
            in.position = p.position();
            in.kind = kind;
            if (p.state() == QEventPoint::State::Pressed) {
                in.phase = TouchInput::Phase::down;
            } else if (p.state() == QEventPoint::State::Released) {
                in.phase = TouchInput::Phase::up;
            } else if (p.state() == QEventPoint::State::Updated) {
                in.phase = TouchInput::Phase::move;
            } else {
                // A stationary point has nothing new to tell the recognizers.
                continue;
            }
            feed(in);
        }
        // Taken, so the toolkit makes no mouse events of the touch.
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

} // namespace app
