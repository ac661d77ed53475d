/*
 * Event filters on a widget turn Qt mouse, wheel, pinch and key events into calls on the session's
 * input model, and tell the page about enter, leave, presses and focus. The pointer filters report
 * positions in window coordinates and let the widget see enter and leave as well. The key filter
 * passes a key to the lock-state provider first and then to the input model. The model is held
 * weakly, so events that come after it is gone are not forwarded to it.
 */
#include "widgets/input/remote_input_region.h"

#include "engine/engine.h"
#include "models/input/input_model.h"
#include "models/input/lock_state.h"
#include "services/platform/lock_state_x11.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

namespace app {
namespace {

// The eraser is tested first because its device type is still that of a stylus, and the switch
// would report a plain one. An event without a device counts as a mouse.
PointerKind kindOf(const QSinglePointEvent& event)
{
    const QPointingDevice* device = event.pointingDevice();
    if (device && device->pointerType() == QPointingDevice::PointerType::Eraser) {
        return PointerKind::invertedStylus;
    }
    switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    case QInputDevice::DeviceType::Mouse:
        return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
        return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
        return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
        return PointerKind::stylus;
    default:
        return PointerKind::unknown;
    }
}

// Any source but the not-synthesized one counts, whether the system or Qt made the event.
bool synthesizedFromTouch(const QMouseEvent& event)
{
    return event.source() != Qt::MouseEventNotSynthesized;
}

// The provider is shared through the engine's registry: the first call makes and stores it, later
// ones find it. TrackedLockState stands in when no X11 provider can be made.
LockStateProvider& lockState(engine::Engine& engine)
{
    if (auto provider = engine.registry().find<LockStateProvider>()) {
        return *provider;
    }
    std::shared_ptr<LockStateProvider> made = makeX11LockState();
    if (!made) {
        made = std::make_shared<TrackedLockState>();
    }
    return engine.registry().put<LockStateProvider>(made);
}

} // namespace

PointerRegion::PointerRegion(InputModel& input, QWidget* target, PointerRegionCallbacks callbacks)
    : QObject(target), input_(&input), target_(target), callbacks_(std::move(callbacks))
{
    // Without tracking, Qt sends moves only while a button is held, and hovering would never reach
    // the input model.
    target->setMouseTracking(true);
    target->installEventFilter(this);
}

// Without a `toWindow` the local point is used as it is.
QPointF PointerRegion::windowPos(QPointF local) const
{
    return callbacks_.toWindow ? callbacks_.toWindow(local) : local;
}

// A Leave event carries no position, so the page gets the last one the input model knows. The
// result is true even when no callback is set.
bool PointerRegion::enterOrLeave(const QEvent& event)
{
    if (event.type() == QEvent::Enter) {
        if (callbacks_.onEnter) {
            callbacks_.onEnter();
        }
        return true;
    }
    if (event.type() == QEvent::Leave) {
        if (callbacks_.onExit && input_) {
            callbacks_.onExit(input_->lastPointerPos());
        }
        return true;
    }
    return false;
}

RawPointerMouseRegion::RawPointerMouseRegion(InputModel& input, QWidget* target, PointerRegionCallbacks callbacks)
    : PointerRegion(input, target, std::move(callbacks))
{
}

bool RawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_ || !input_) {
        return false;
    }
    InputModel& input = *input_;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!synthesizedFromTouch(*e)) {
            mouse(*e);
        }
        // Synthesized events are swallowed too: neither the input model nor the widget gets them.
        return true;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        const QPointF at = windowPos(e->position());
        switch (e->phase()) {
        // A wheel turned away from the user, with an angle delta of (0, 120), goes out as (0,
        // -120).
        case Qt::NoScrollPhase:
            // Toward the user is positive.
            input.onPointerSignalImage(-QPointF(e->angleDelta()));
            break;
        case Qt::ScrollBegin:
            input.onPointerPanZoomStart({at, {}, 1});
            break;
        // The current pinch scale goes along, so a scroll in the middle of a pinch does not report
        // the zoom as undone.
        case Qt::ScrollUpdate:
            input.onPointerPanZoomUpdate({at, QPointF(e->pixelDelta()), pinchScale_});
            break;
        case Qt::ScrollEnd:
            input.onPointerPanZoomEnd({at, {}, pinchScale_});
            // Reset after the end is sent, as that end still carries the final scale.
            pinchScale_ = 1;
            break;
        case Qt::ScrollMomentum:
            // The session runs its own fling after the gesture.
            break;
        }
        e->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        const QPointF at = windowPos(g->position());
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            pinchScale_ = 1;
            input.onPointerPanZoomStart({at, {}, pinchScale_});
            return true;
        case Qt::ZoomNativeGesture:
            // Qt reports each zoom as an increment, while the model gets the running total: 0.02
            // and then 0.03 take the scale from 1 to 1.02 and 1.05.
            pinchScale_ += g->value();
            input.onPointerPanZoomUpdate({at, {}, pinchScale_});
            return true;
        case Qt::EndNativeGesture:
            input.onPointerPanZoomEnd({at, {}, pinchScale_});
            return true;
        // Rotation, swipes and other gestures stay with the widget.
        default:
            return false;
        }
    }
    default:
        enterOrLeave(*event);
        return false;
    }
}

// The first button pressed is the pointer's down and the last one released is its up. Changes
// between them go out as moves that carry the new button mask.
void RawPointerMouseRegion::mouse(const QMouseEvent& e)
{
    InputModel& input = *input_;
    const PointerEvent p{windowPos(e.position()), int(e.buttons()), kindOf(e)};
    // buttons() already includes the button just pressed, so that one is masked out. Right pressed
    // while left is held gives 3 & ~2 = 1, so true; a lone left press gives 1 & ~1 = 0.
    const bool othersHeld = e.buttons() & ~e.button();
    switch (e.type()) {
    case QEvent::MouseMove:
        if (e.buttons() == Qt::NoButton) {
            input.onPointHoverImage(p);
        } else {
            input.onPointMoveImage(p);
        }
        break;
    case QEvent::MouseButtonRelease:
        // A release while another button stays held is a move with the
        // buttons left.
        if (e.buttons() != Qt::NoButton) {
            input.onPointMoveImage(p);
        } else {
            input.onPointUpImage(p);
        }
        break;
    // A double click lands here as well, since Qt sends it in place of the second press.
    default:
        // A press while another button stays held is a move with the new buttons.
        if (othersHeld) {
            input.onPointMoveImage(p);
        } else {
            if (callbacks_.onPointerDown) {
                callbacks_.onPointerDown();
            }
            input.onPointDownImage(p);
        }
        break;
    }
}

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(InputModel& input, QWidget* target,
                                                         PointerRegionCallbacks callbacks)
    : PointerRegion(input, target, std::move(callbacks))
{
}

// Buttons are swallowed without reaching the input model. A double click is swallowed without a
// call to onPointerDown, which runs for plain presses.
bool CameraRawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_ || !input_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (callbacks_.onPointerDown) {
            callbacks_.onPointerDown();
        }
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Moves with a button held are swallowed but not reported.
        if (e->buttons() == Qt::NoButton) {
            const QPointF at = callbacks_.toWindow ? callbacks_.toWindow(e->position()) : e->position();
            // A position above the window's top edge is raised to it, so a y of -3 becomes 0; x
            // passes unchanged.
            input_->handlePointerDevicePos(true, true, QString(), at.x(), std::max(0.0, at.y()));
        }
        return true;
    }
    default:
        enterOrLeave(*event);
        return false;
    }
}

RawKeyFocusScope::RawKeyFocusScope(InputModel& input, engine::Engine* engine, QWidget* target,
                                   std::function<void(bool)> onFocusChange)
    : QObject(target), input_(&input), engine_(engine), target_(target), onFocusChange_(std::move(onFocusChange))
{
    // Key events go to the widget with the focus, so the view has to be able to take it, by click
    // as well as by Tab.
    target->setFocusPolicy(Qt::StrongFocus);
    target->installEventFilter(this);
    if (engine) {
        // Makes the provider now, so it exists before the first key arrives.
        lockState(*engine);
    }
}

void RawKeyFocusScope::key(QKeyEvent* event)
{
    // Qt offers an ignored key to the parent widget, so the key is accepted even when the input
    // model is gone.
    event->accept();
    if (!input_) {
        return;
    }
    // X repeats a held key as release and press pairs: the press is the
    // repeat, the release goes.
    if (event->type() == QEvent::KeyRelease && event->isAutoRepeat()) {
        return;
    }
    const GuiKeyEvent e = guiKeyEventOf(*event);
    // The lock state gets the key before the input model does, and sees the repeated presses too.
    if (engine_) {
        lockState(*engine_).onKey(e);
    }
    input_->handleKeyEvent(e);
}

bool RawKeyFocusScope::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so the window's shortcuts never see a key of the peer.
        event->accept();
        return true;
    // Returning true keeps a key from the widget's own handling, where Tab would move the focus.
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        key(static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (onFocusChange_) {
            onFocusChange_(event->type() == QEvent::FocusIn);
        }
        // The widget still needs the focus change for itself.
        return false;
    default:
        return false;
    }
}

} // namespace app
