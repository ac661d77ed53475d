/*
 * Recognizers sort raw touches into taps, double taps, long presses, two-finger taps, pans,
 * pinches and three-finger drags. When a finger lands, a recognizer that allows it joins the arena
 * of that pointer; routed events then make it accept or reject, and verdicts come in through
 * acceptGesture and rejectGesture. Recognizers that wait for another touch hold the arena open
 * past the lift, until a timer or a later touch decides. Trackers leave the map before they are
 * rejected, since a rejection can lead back into the same code.
 */
#include "widgets/input/touch_gestures.h"

#include "models/base/log_categories.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

using Phase = TouchInput::Phase;

constexpr int kPrimaryButton = 1;
// Long presses keep following the finger once they won.
constexpr double kNoSlop = -1;

} // namespace

TapGestureRecognizer::TapGestureRecognizer(GestureContext context)
    : PrimaryPointerGestureRecognizer(context, kPressTimeoutMs, kTouchSlop, kTouchSlop)
{
}

// The match is exact: any further button rules the touch out. With no tap callback set, the
// recognizer does not compete at all.
bool TapGestureRecognizer::isPointerAllowed(const TouchInput& down) const
{
    return down.buttons == kPrimaryButton && (onTapDown || onTapUp || onTap);
}

void TapGestureRecognizer::addAllowedPointer(const TouchInput& down)
{
    if (state() == State::ready) {
        // A tap still waiting for its arena gives way to the new touch.
        if (down_ && up_) {
            reset();
        }
        down_ = down;
    }
    // Without a down the tap was given up while its pointer is still down:
    // further pointers are ignored until it lifts.
    if (down_) {
        PrimaryPointerGestureRecognizer::addAllowedPointer(down);
    }
}

// The up is stored first because it may come before the arena has decided. checkUp() then does
// nothing, and acceptGesture() finishes the tap later.
void TapGestureRecognizer::handlePrimaryPointer(const TouchInput& event)
{
    switch (event.phase) {
    case Phase::up:
        up_ = event;
        checkUp();
        break;
    case Phase::cancel:
        resolve(GestureDisposition::rejected);
        reset();
        break;
    case Phase::down:
    case Phase::move:
        // Other buttons than at the down mean that this is no longer the same tap.
        if (down_ && event.buttons != down_->buttons) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(primaryPointer());
        }
        break;
    }
}

// checkDown() runs first, so onTapDown precedes onTapUp even for a finger that has already lifted.
// wonArena_ has to be set before checkUp(), which does nothing without it.
void TapGestureRecognizer::acceptGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::acceptGesture(pointer);
    if (pointer == primaryPointer()) {
        checkDown();
        wonArena_ = true;
        checkUp();
    }
}

void TapGestureRecognizer::rejectGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
    if (pointer == primaryPointer()) {
        reset();
    }
}

// Reports once per tap: sentTapDown_ stays set until reset().
void TapGestureRecognizer::checkDown()
{
    if (sentTapDown_ || !down_) {
        return;
    }
    sentTapDown_ = true;
    if (onTapDown) {
        onTapDown({down_->position, down_->kind});
    }
}

// Needs both the win and the lift, in whichever order they come; the later of the two gets
// through.
void TapGestureRecognizer::checkUp()
{
    if (!wonArena_ || !up_) {
        return;
    }
    // Copied because reset() clears up_. The reset comes before the callbacks, so a touch they set
    // off finds no leftovers of this tap.
    const QPointF at = up_->position;
    reset();
    if (onTapUp) {
        onTapUp(at);
    }
    if (onTap) {
        onTap();
    }
}

// An empty down_ also makes addAllowedPointer() ignore further fingers until the state is ready
// again.
void TapGestureRecognizer::reset()
{
    sentTapDown_ = false;
    wonArena_ = false;
    up_.reset();
    down_.reset();
}

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureContext context, int holdMs)
    : PrimaryPointerGestureRecognizer(context, holdMs, kTouchSlop, kNoSlop)
{
}

bool LongPressGestureRecognizer::isPointerAllowed(const TouchInput& down) const
{
    return down.buttons == kPrimaryButton && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

// onLongPressDown fires on the touch itself, before the hold is known to succeed, so its receiver
// must expect that nothing may follow. Moves and the up are reported after acceptance alone.
void LongPressGestureRecognizer::handlePrimaryPointer(const TouchInput& event)
{
    switch (event.phase) {
    case Phase::down:
        accepted_ = false;
        if (onLongPressDown) {
            onLongPressDown({event.position, event.kind});
        }
        break;
    case Phase::move:
        if (accepted_ && onLongPressMoveUpdate) {
            onLongPressMoveUpdate(event.position);
        }
        break;
    case Phase::up:
        if (accepted_) {
            accepted_ = false;
            if (onLongPressUp) {
                onLongPressUp();
            }
        } else {
            // Lifted too soon: giving up lets another recognizer win the pointer.
            resolve(GestureDisposition::rejected);
        }
        break;
    case Phase::cancel:
        // A cancelled press ends without onLongPressUp.
        accepted_ = false;
        break;
    }
}

// Holding for the whole time is what wins. The arena is claimed first, then accepted_ opens the
// way for the move and up callbacks, and onLongPress comes last.
void LongPressGestureRecognizer::didExceedDeadline()
{
    resolve(GestureDisposition::accepted);
    accepted_ = true;
    PrimaryPointerGestureRecognizer::acceptGesture(primaryPointer());
    if (onLongPress) {
        onLongPress();
    }
}

// A distance equal to the tolerance is still inside.
bool TapTrackingRecognizer::TapTracker::withinTolerance(const TouchInput& event, double tolerance) const
{
    return gestureDistance(initialPosition, event.position) <= tolerance;
}

void TapTrackingRecognizer::handleEvent(const TouchInput& event)
{
    const auto it = trackers_.find(event.pointer);
    if (it != trackers_.end()) {
        // The copy keeps the tracker alive, as the handler may erase the map entry it came from.
        const Tracker tracker = it->second;
        handleTrackedEvent(tracker, event);
    }
}

void TapTrackingRecognizer::handleTrackedEvent(const Tracker& tracker, const TouchInput& event)
{
    switch (event.phase) {
    case Phase::up:
        trackedUp(tracker);
        break;
    case Phase::move:
        if (!tracker->withinTolerance(event, kTouchSlop)) {
            reject(tracker);
        }
        break;
    case Phase::cancel:
        reject(tracker);
        break;
    case Phase::down:
        break;
    }
}

TapTrackingRecognizer::Tracker TapTrackingRecognizer::trackPointer(const TouchInput& down)
{
    auto tracker = std::make_shared<TapTracker>(scheduler());
    tracker->pointer = down.pointer;
    tracker->entry = arena().add(down.pointer, this);
    tracker->initialPosition = down.position;
    tracker->initialButtons = down.buttons;
    tracker->kind = down.kind;
    // The countdown is part of the tracker, so its callback takes a raw pointer; a shared one
    // would let the tracker keep itself alive.
    tracker->countdown.start(kDoubleTapMinTimeMs, [raw = tracker.get()] { raw->minTimeElapsed = true; });
    trackers_[down.pointer] = tracker;
    startTracking(*tracker);
    return tracker;
}

// The flag pairs the route changes: a second start or a second stop does nothing.
void TapTrackingRecognizer::startTracking(TapTracker& tracker)
{
    if (!tracker.tracking) {
        router().addRoute(tracker.pointer, this);
        tracker.tracking = true;
    }
}

void TapTrackingRecognizer::stopTracking(TapTracker& tracker)
{
    if (tracker.tracking) {
        router().removeRoute(tracker.pointer, this);
        tracker.tracking = false;
    }
}

// Works on a copy because reject() erases from trackers_, which would break a loop over the map
// itself.
void TapTrackingRecognizer::clearTrackers()
{
    std::vector<Tracker> all;
    for (const auto& [pointer, tracker] : trackers_) {
        all.push_back(tracker);
    }
    for (const Tracker& tracker : all) {
        reject(tracker);
    }
}

// Once a first tap is kept, a touch is let through whatever its buttons; addAllowedPointer()
// compares them with those of the first.
bool SecondTapRecognizer::isPointerAllowed(const TouchInput& down) const
{
    return firstTap_ || (down.buttons == kPrimaryButton && hasCallbacks());
}

// A touch too far away is ignored, and the first tap goes on waiting. One that comes too early or
// with other buttons resets everything and is tracked as a new first tap. Any other is announced
// through secondDown() and then tracked.
void SecondTapRecognizer::addAllowedPointer(const TouchInput& down)
{
    if (firstTap_) {
        if (!firstTap_->withinTolerance(down, kDoubleTapSlop)) {
            return; // too far to be the second tap
        }
        // Touch screens may report one touch twice in quick succession.
        if (!firstTap_->minTimeElapsed || firstTap_->initialButtons != down.buttons) {
            reset();
        } else {
            secondDown(down);
        }
    }
    trackTap(down);
}

// The hold keeps the lifted pointer's arena undecided while the second tap is awaited. It must be
// released again, which dropFirstTap() does, or registerSecondTap() in the hold-and-drag
// recognizer.
void SecondTapRecognizer::keepFirstTap(const Tracker& tracker, bool dropOthers)
{
    arena().hold(tracker->pointer, this);
    stopTracking(*tracker);
    trackers_.erase(tracker->pointer);
    // Before the first tap is kept, so their rejection does not reset it.
    if (dropOthers) {
        clearTrackers();
    }
    firstTap_ = tracker;
}

void SecondTapRecognizer::dropFirstTap()
{
    if (firstTap_) {
        const Tracker first = firstTap_;
        // Emptied first because reject() may call reset(), which comes back here and then finds
        // nothing to do. The release follows the rejection, so this recognizer has given up before
        // the arena is let go.
        firstTap_.reset();
        reject(first);
        arena().release(first->pointer, this);
    }
}

void SecondTapRecognizer::rejectGesture(int pointer)
{
    Tracker tracker;
    // A kept first tap is no longer in trackers_, so it is looked up separately.
    if (const auto it = trackers_.find(pointer); it != trackers_.end()) {
        tracker = it->second;
    } else if (firstTap_ && firstTap_->pointer == pointer) {
        tracker = firstTap_;
    }
    if (tracker) {
        reject(tracker);
    }
}

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureContext context)
    : SecondTapRecognizer(context), timer_(context.scheduler)
{
}

// Reported before the double tap is certain: onDoubleTap follows if this finger also lifts as a
// tap.
void DoubleTapGestureRecognizer::secondDown(const TouchInput& down)
{
    if (onDoubleTapDown) {
        onDoubleTapDown({down.position, down.kind});
    }
}

void DoubleTapGestureRecognizer::trackTap(const TouchInput& down)
{
    // Stopped when the second touch lands, so the timeout limits the pause between the taps and
    // not how long the second one is held.
    timer_.stop();
    trackPointer(down);
}

void DoubleTapGestureRecognizer::trackedUp(const Tracker& tracker)
{
    if (firstTap_) {
        registerSecondTap(tracker);
        return;
    }
    // If no second touch comes in time, reset() rejects the first tap and releases its arena, so
    // that a single tap can win it.
    if (!timer_.pending()) {
        startTimer(timer_, kDoubleTapTimeoutMs, [this] { reset(); });
    }
    // Other fingers are dropped, since one of them lifting would pass for the second tap.
    keepFirstTap(tracker, true);
}

// Each touch has an arena of its own, so both are accepted. The second tracker leaves the map
// before reset(), which rejects whatever is still in there.
void DoubleTapGestureRecognizer::registerSecondTap(const Tracker& tracker)
{
    firstTap_->entry.resolve(GestureDisposition::accepted);
    tracker->entry.resolve(GestureDisposition::accepted);
    stopTracking(*tracker);
    trackers_.erase(tracker->pointer);
    if (onDoubleTap) {
        onDoubleTap();
    }
    reset();
}

void DoubleTapGestureRecognizer::reject(const Tracker& tracker)
{
    trackers_.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    stopTracking(*tracker);
    // Losing the kept first tap, or the last finger that could become the second, starts
    // everything over. Before there is a first tap, just this pointer is dropped.
    if (firstTap_ && (tracker == firstTap_ || trackers_.empty())) {
        reset();
    }
}

void DoubleTapGestureRecognizer::reset()
{
    timer_.stop();
    dropFirstTap();
    clearTrackers();
}

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureContext context)
    : SecondTapRecognizer(context), firstTapUpTimer_(context.scheduler), secondTapDownTimer_(context.scheduler)
{
}

void HoldTapMoveGestureRecognizer::trackTap(const TouchInput& down)
{
    firstTapUpTimer_.stop();
    secondTapDownTimer_.stop();
    trackPointer(down);
    // Kept because resolveHold() may run from a timer, with no event to read the kind from.
    downKind_ = down.kind;
}

// What an event means depends on which taps are kept. With none, a lift makes the first tap. With
// the first kept, a down registers the second, and a lift rejects. With the second kept, its moves
// past the slop and its lift belong to the drag.
void HoldTapMoveGestureRecognizer::handleTrackedEvent(const Tracker& tracker, const TouchInput& event)
{
    switch (event.phase) {
    case Phase::up:
        if (!firstTap_ && !secondTap_) {
            if (!firstTapUpTimer_.pending()) {
                startTimer(firstTapUpTimer_, kDoubleTapTimeoutMs, [this] { reset(); });
            }
            keepFirstTap(tracker, false);
        } else if (firstTap_ && !secondTap_) {
            reject(tracker);
        } else if (tracker == secondTap_ && onHoldDragEnd) {
            onHoldDragEnd();
            secondTap_.reset();
            holdStarted_ = false;
        }
        break;
    case Phase::down:
        if (firstTap_ && !secondTap_) {
            registerSecondTap(tracker);
        }
        break;
    case Phase::move:
        if (tracker->withinTolerance(event, kTouchSlop)) {
            break;
        }
        if (tracker == firstTap_) {
            reject(tracker);
        } else if (tracker == secondTap_) {
            if (!holdStarted_) {
                // Moving past the slop starts the drag at once, without waiting for the timer.
                resolveHold();
            }
            if (onHoldDragUpdate) {
                onHoldDragUpdate({event.delta, event.position});
            }
        }
        break;
    case Phase::cancel:
        reject(tracker);
        break;
    }
}

void HoldTapMoveGestureRecognizer::registerSecondTap(const Tracker& tracker)
{
    if (firstTap_) {
        firstTapUpTimer_.stop();
        stopTracking(*firstTap_);
        // The first tap's arena is the double tap's to decide now.
        arena().release(firstTap_->pointer, this);
        firstTap_.reset();
    }
    // A second finger still down when this timer ends counts as a hold, even if it has not moved.
    if (!secondTapDownTimer_.pending()) {
        startTimer(secondTapDownTimer_, kDoubleTapTimeoutMs, [this] { resolveHold(); });
    }
    arena().hold(tracker->pointer, this);
    secondTap_ = tracker;
}

// Reached from the timer or from the first move past the slop; stopping the timer keeps it from
// reporting a second start. The start carries an empty position, so a receiver can use its kind
// alone.
void HoldTapMoveGestureRecognizer::resolveHold()
{
    secondTapDownTimer_.stop();
    if (firstTap_) {
        firstTap_->entry.resolve(GestureDisposition::accepted);
    }
    if (secondTap_) {
        secondTap_->entry.resolve(GestureDisposition::accepted);
    }
    holdStarted_ = true;
    if (onHoldDragStart) {
        onHoldDragStart({QPointF(), downKind_});
    }
}

// Losing any tracked finger gives up the whole gesture, unlike in the double tap. reset() and
// clearTrackers() lead back here, which comes to an end because each call has already taken its
// pointer out of the map.
void HoldTapMoveGestureRecognizer::reject(const Tracker& tracker)
{
    holdStarted_ = false;
    trackers_.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    stopTracking(*tracker);
    reset();
}

void HoldTapMoveGestureRecognizer::reset()
{
    holdStarted_ = false;
    firstTapUpTimer_.stop();
    secondTapDownTimer_.stop();
    dropFirstTap();
    secondTap_.reset();
    clearTrackers();
}

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureContext context)
    : TapTrackingRecognizer(context), window_(context.scheduler)
{
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const TouchInput& down) const
{
    return down.buttons == kPrimaryButton && (onDoubleFinerTapDown || onDoubleFinerTap);
}

// The first finger opens the time window, and later ones are reported as downs. Each arena is held
// so that a quick lift does not settle it before timeoutCheck() has counted the fingers.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const TouchInput& down)
{
    qCDebug(lcSession) << "addAllowedPointer";
    if (!started_) {
        started_ = true;
        downKind_ = down.kind;
        if (!window_.pending()) {
            startTimer(window_, kTwoFingerTapWindowMs, [this] { timeoutCheck(); });
        }
    } else if (onDoubleFinerTapDown) {
        onDoubleFinerTapDown({down.position, down.kind});
    }
    trackPointer(down);
    arena().hold(down.pointer, this);
}

// The lift is just noted, as the decision waits for the window to close. A finger that moved past
// the slop is no longer tracked, so its lift does not count.
void DoubleFinerTapGestureRecognizer::trackedUp(const Tracker& tracker)
{
    qCDebug(lcSession) << "DoubleFinerTap pointer up:" << tracker->pointer;
    upPointers_.insert(tracker->pointer);
}

// Exactly two lifted fingers make the tap: pointers 4 and 5 down and up within the window give a
// size of 2, while one lift or three lead to a reset.
void DoubleFinerTapGestureRecognizer::timeoutCheck()
{
    started_ = false;
    if (upPointers_.size() == 2) {
        resolveTap();
    } else {
        reset();
    }
    upPointers_.clear();
}

// The position sent is empty; a receiver that needs one has to keep it from onDoubleFinerTapDown.
void DoubleFinerTapGestureRecognizer::resolveTap()
{
    if (onDoubleFinerTap) {
        onDoubleFinerTap({QPointF(), downKind_});
    }
    std::vector<Tracker> all;
    for (const auto& [pointer, tracker] : trackers_) {
        all.push_back(tracker);
    }
    for (const Tracker& tracker : all) {
        tracker->entry.resolve(GestureDisposition::accepted);
    }
    reset();
}

void DoubleFinerTapGestureRecognizer::reset()
{
    window_.stop();
    clearTrackers();
}

// Drops this finger alone and leaves the window open for the others.
void DoubleFinerTapGestureRecognizer::reject(const Tracker& tracker)
{
    trackers_.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    stopTracking(*tracker);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer)
{
    if (const auto it = trackers_.find(pointer); it != trackers_.end()) {
        const Tracker tracker = it->second;
        reject(tracker);
    }
}

ScaleGestureRecognizer::ScaleGestureRecognizer(GestureContext context) : OneSequenceGestureRecognizer(context) {}

// The measures are cleared for the first finger; later ones join the gesture as it stands.
void ScaleGestureRecognizer::addAllowedPointer(const TouchInput& down)
{
    startTrackingPointer(down.pointer);
    if (state_ == State::ready) {
        state_ = State::possible;
        initialSpan_ = 0;
        currentSpan_ = 0;
        points_.clear();
        queue_.clear();
    }
}

// The finger is added or removed before update(), so a lifted one no longer weighs in the focal
// point or the span.
void ScaleGestureRecognizer::handleEvent(const TouchInput& event)
{
    bool changed = false;
    bool startIfAccepted = false;
    switch (event.phase) {
    case Phase::move:
        points_[event.pointer] = event.position;
        startIfAccepted = true;
        break;
    case Phase::down:
        points_[event.pointer] = event.position;
        queue_.push_back(event.pointer);
        changed = true;
        startIfAccepted = true;
        break;
    case Phase::up:
    case Phase::cancel:
        points_.erase(event.pointer);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), event.pointer), queue_.end());
        changed = true;
        break;
    }
    update();
    // When a change of fingers has ended a running gesture, nothing more is reported for this
    // event.
    if (!changed || reconfigure()) {
        advance(startIfAccepted);
    }
    // Comes last, because losing the last finger sets the state back to ready.
    stopTrackingIfPointerNoLongerDown(event);
}

// The focal point is the mean position and the span the mean distance from it: fingers at (0, 0)
// and (100, 0) give (50, 0) and 50. With no finger left both are zero, which avoids a division by
// 0.
void ScaleGestureRecognizer::update()
{
    const QPointF previous = focal_;
    QPointF sum;
    for (const auto& [pointer, p] : points_) {
        sum += p;
    }
    const double count = double(points_.size());
    focal_ = points_.empty() ? QPointF() : sum / count;
    double spread = 0;
    for (const auto& [pointer, p] : points_) {
        spread += gestureDistance(focal_, p);
    }
    currentSpan_ = points_.empty() ? 0 : spread / count;
    delta_ = focal_ - previous;
}

bool ScaleGestureRecognizer::reconfigure()
{
    // A finger more or less starts the measures over, as the focal point
    // jumps; a running gesture ends and starts again with the next move.
    initialFocal_ = focal_;
    initialSpan_ = currentSpan_;
    if (state_ == State::started) {
        state_ = State::accepted;
        if (onEnd) {
            onEnd();
        }
        return false;
    }
    return true;
}

// Accepting may bring acceptGesture() back at once and set the state to started, so the state is
// tested anew after each step.
void ScaleGestureRecognizer::advance(bool startIfAccepted)
{
    if (state_ == State::ready) {
        state_ = State::possible;
    }
    if (state_ == State::possible) {
        // The span catches a pinch around a fixed centre, the focal point a pan with the fingers
        // at a constant distance.
        if (std::abs(currentSpan_ - initialSpan_) > kTouchSlop || gestureDistance(focal_, initialFocal_) > kTouchSlop) {
            resolve(GestureDisposition::accepted);
        }
    } else if (state_ == State::accepted || state_ == State::started) {
        // Repeated so that fingers which joined after the win are claimed as well.
        resolve(GestureDisposition::accepted);
    }
    // A lift passes false here, so the restart waits for a finger that lands or moves.
    if (state_ == State::accepted && startIfAccepted) {
        state_ = State::started;
    }
    if (state_ == State::started && onUpdate) {
        onUpdate({focal_, delta_, scaleFactor(), int(queue_.size())});
    }
}

// The arena can also be won because the others gave up; the gesture then starts without having
// passed the slop.
void ScaleGestureRecognizer::acceptGesture(int)
{
    if (state_ == State::possible) {
        state_ = State::started;
    }
}

// The finger is forgotten, and the gesture goes on with those that are left.
void ScaleGestureRecognizer::rejectGesture(int pointer)
{
    points_.erase(pointer);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), pointer), queue_.end());
    stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int)
{
    // All fingers are gone without a decision: giving up leaves the win to another recognizer.
    if (state_ == State::possible) {
        resolve(GestureDisposition::rejected);
    }
    state_ = State::ready;
}

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext context)
    : ScaleGestureRecognizer(context), debounce_(context.scheduler)
{
    qCDebug(lcSession) << "CustomTouchGestureRecognizer init";
    // Both base callbacks are taken for the sorting by finger count. Replacing them from outside
    // would silence the callbacks of this class.
    onUpdate = [this](const ScaleUpdateDetails& u) { scaleUpdate(u); };
    onEnd = [this] { scaleEnd(); };
}

// Adding fingers switches the gesture at once, while going down to fewer is delayed, so fingers
// that lift one after another do not start a new gesture. Each update stops the pending switch and
// may arm it again, so it takes effect after a pause in the updates; until then the old gesture
// keeps receiving them.
void CustomTouchGestureRecognizer::scaleUpdate(const ScaleUpdateDetails& u)
{
    using S = GestureState;
    debounce_.stop();
    if (u.pointerCount == 1 && gestureState_ != S::oneFingerPan) {
        // Captured by value, as it may run from the timer after `u` is gone.
        auto start = [this, u] {
            gestureState_ = S::oneFingerPan;
            if (onOneFingerPanStart) {
                onOneFingerPanStart({u.localFocalPoint, std::nullopt});
            }
        };
        if (gestureState_ == S::none) {
            start();
            qCDebug(lcSession) << "start oneFingerPan";
        } else {
            startTimer(debounce_, kFingerCountDebounceMs, [start] {
                start();
                qCDebug(lcSession) << "debounce start oneFingerPan";
            });
        }
    } else if (u.pointerCount == 2 && gestureState_ != S::twoFingerScale) {
        auto start = [this] {
            gestureState_ = S::twoFingerScale;
            if (onTwoFingerScaleStart) {
                onTwoFingerScaleStart();
            }
        };
        if (gestureState_ == S::threeFingerVerticalDrag) {
            startTimer(debounce_, kFingerCountDebounceMs, [start] {
                start();
                qCDebug(lcSession) << "debounce start twoFingerScale";
            });
        } else {
            start();
            qCDebug(lcSession) << "start twoFingerScale";
        }
    } else if (u.pointerCount == 3 && gestureState_ != S::threeFingerVerticalDrag) {
        // There is no start callback for three fingers; the receiver first hears of them through
        // the update below.
        gestureState_ = S::threeFingerVerticalDrag;
        qCDebug(lcSession) << "start threeFingerScale";
    }
    // A gesture started above without delay gets its first update in this same call.
    switch (gestureState_) {
    case S::oneFingerPan:
        if (onOneFingerPanUpdate) {
            onOneFingerPanUpdate({u.focalPointDelta, u.localFocalPoint});
        }
        break;
    case S::twoFingerScale:
        if (onTwoFingerScaleUpdate) {
            onTwoFingerScaleUpdate(u);
        }
        break;
    case S::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate) {
            onThreeFingerVerticalDragUpdate({u.focalPointDelta, u.localFocalPoint});
        }
        break;
    case S::none:
        break;
    }
}

void CustomTouchGestureRecognizer::scaleEnd()
{
    using S = GestureState;
    qCDebug(lcSession) << "scale gesture ended";
    debounce_.stop();
    switch (gestureState_) {
    case S::oneFingerPan:
        qCDebug(lcSession) << "OneFingerState.pan onEnd";
        if (onOneFingerPanEnd) {
            onOneFingerPanEnd();
        }
        break;
    case S::twoFingerScale:
        qCDebug(lcSession) << "TwoFingerState.scale onEnd";
        if (onTwoFingerScaleEnd) {
            onTwoFingerScaleEnd();
        }
        break;
    case S::threeFingerVerticalDrag:
        qCDebug(lcSession) << "ThreeFingerState.vertical onEnd";
        break;
    case S::none:
        break;
    }
    // The state outlives the end for a moment. When a lifted finger ended the gesture, the next
    // update stops this timer and still finds the old state, which is how scaleUpdate() tells
    // fewer fingers from a new touch. Without an update the state falls back to none.
    startTimer(debounce_, kFingerCountDebounceMs, [this] { gestureState_ = GestureState::none; });
}

} // namespace app
