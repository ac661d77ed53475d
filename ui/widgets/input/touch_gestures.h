#pragma once

#include "widgets/input/gesture_arena.h"
#include "models/input/input_events.h"

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace app {

// Touch gestures of the remote view, recognised from the raw touch points
// the view hands over (positions local to the view, logical pixels). They
// compete for each pointer in the view's gesture arena; timers run on the
// detector's scheduler so tests drive time themselves.

inline constexpr double kTouchSlop = 18;
inline constexpr double kDoubleTapSlop = 100;
inline constexpr int kPressTimeoutMs = 100;
inline constexpr int kDoubleTapTimeoutMs = 300;
inline constexpr int kDoubleTapMinTimeMs = 40;
inline constexpr int kLongPressMs = 500;
inline constexpr int kTwoFingerTapWindowMs = 300;
inline constexpr int kFingerCountDebounceMs = 200;

struct TapDownDetails {
    QPointF localPosition;
    PointerKind kind = PointerKind::touch;
};

struct DragStartDetails {
    QPointF localPosition;
    std::optional<PointerKind> kind;
};

struct DragUpdateDetails {
    QPointF delta;
    QPointF localPosition;
};

struct ScaleUpdateDetails {
    QPointF localFocalPoint;
    QPointF focalPointDelta;
    double scale = 1;
    int pointerCount = 0;
};

// A tap of one pointer: down reported once the press lasted 100 ms or the
// tap won its arena, up and tap once it won after the pointer lifted. It
// gives up when the pointer moves beyond the slop or another gesture wins.
class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit TapGestureRecognizer(GestureContext context);

    std::function<void(const TapDownDetails&)> onTapDown;
    std::function<void(QPointF)> onTapUp;
    std::function<void()> onTap;

    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    bool isPointerAllowed(const TouchInput& down) const override;
    void addAllowedPointer(const TouchInput& down) override;
    void handlePrimaryPointer(const TouchInput& event) override;
    void didExceedDeadline() override { checkDown(); }

private:
    void checkDown();
    void checkUp();
    void reset();

    std::optional<TouchInput> down_;
    std::optional<TouchInput> up_;
    bool sentTapDown_ = false;
    bool wonArena_ = false;
};

// A press held still for 500 ms: the down is reported at once, the long
// press when the time is up (it then wins the pointer), moves and the lift
// after that.
class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit LongPressGestureRecognizer(GestureContext context, int holdMs = kLongPressMs);

    std::function<void(const TapDownDetails&)> onLongPressDown;
    std::function<void()> onLongPress;
    std::function<void(QPointF)> onLongPressMoveUpdate;
    std::function<void()> onLongPressUp;

    // Winning by a sweep makes no long press: only the time does.
    void acceptGesture(int) override {}

protected:
    bool isPointerAllowed(const TouchInput& down) const override;
    void handlePrimaryPointer(const TouchInput& event) override;
    void didExceedDeadline() override;

private:
    bool accepted_ = false;
};

// What the recognizers built on tap trackers share: one tracker per pointer
// with its arena entry, its down and a 40 ms countdown.
class TapTrackingRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    void handleEvent(const TouchInput& event) final;
    void acceptGesture(int) override {}

protected:
    struct TapTracker {
        explicit TapTracker(Scheduler& scheduler) : countdown(scheduler) {}
        int pointer = 0;
        GestureArenaEntry entry;
        QPointF initialPosition;
        int initialButtons = 0;
        PointerKind kind = PointerKind::touch;
        GestureTimer countdown;
        bool minTimeElapsed = false;
        bool tracking = false;

        bool withinTolerance(const TouchInput& event, double tolerance) const;
    };
    using Tracker = std::shared_ptr<TapTracker>;

    // A tracker in the pointer's arena, tracking the pointer.
    Tracker trackPointer(const TouchInput& down);
    void startTracking(TapTracker& tracker);
    void stopTracking(TapTracker& tracker);
    // By default a lift is the recognizer's to judge, a move beyond the
    // slop or a cancel rejects the pointer.
    virtual void handleTrackedEvent(const Tracker& tracker, const TouchInput& event);
    virtual void trackedUp(const Tracker&) {}
    virtual void reject(const Tracker& tracker) = 0;
    // Rejects every tracker still followed.
    void clearTrackers();

    std::map<int, Tracker> trackers_;
};

// What the double tap and the double tap held share: a first tap kept
// after its release, which a second down must come near enough to (100
// px) and late enough after (40 ms from the first down, with the same
// buttons) to count as a second tap; one too early starts over.
class SecondTapRecognizer : public TapTrackingRecognizer {
public:
    using TapTrackingRecognizer::TapTrackingRecognizer;

    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

protected:
    bool isPointerAllowed(const TouchInput& down) const override;
    void addAllowedPointer(const TouchInput& down) override;
    virtual bool hasCallbacks() const = 0;
    // A down that counts as the second tap, before it is tracked.
    virtual void secondDown(const TouchInput&) {}
    virtual void trackTap(const TouchInput& down) = 0;
    virtual void reset() = 0;
    // The released first tap holds its arena and follows its pointer no
    // more; `dropOthers` rejects the pointers still followed.
    void keepFirstTap(const Tracker& tracker, bool dropOthers);
    // Rejects the first tap and lets its arena go.
    void dropFirstTap();

    Tracker firstTap_;
};

// The second tap of a double tap, lifted within the slop. The first tap
// holds its arena meanwhile (300 ms at most), so a plain tap over the same
// pointer waits for that time to pass.
class DoubleTapGestureRecognizer : public SecondTapRecognizer {
public:
    explicit DoubleTapGestureRecognizer(GestureContext context);

    std::function<void(const TapDownDetails&)> onDoubleTapDown;
    std::function<void()> onDoubleTap;

protected:
    bool hasCallbacks() const override { return onDoubleTapDown || onDoubleTap; }
    void secondDown(const TouchInput& down) override;
    void trackTap(const TouchInput& down) override;
    void reset() override;
    void trackedUp(const Tracker& tracker) override;
    void reject(const Tracker& tracker) override;

private:
    void registerSecondTap(const Tracker& tracker);

    GestureTimer timer_;
};

// A tap followed by a second touch that is held or dragged: held still for
// 300 ms, or moved beyond the slop, the second touch wins its pointer and
// reports a hold start; its moves then report drag updates and its lift the
// end. It keeps a double tap and drag from panning the view.
class HoldTapMoveGestureRecognizer : public SecondTapRecognizer {
public:
    explicit HoldTapMoveGestureRecognizer(GestureContext context);

    std::function<void(const DragStartDetails&)> onHoldDragStart;
    std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
    std::function<void()> onHoldDragEnd;

protected:
    bool hasCallbacks() const override { return onHoldDragStart || onHoldDragUpdate || onHoldDragEnd; }
    void trackTap(const TouchInput& down) override;
    void reset() override;
    void handleTrackedEvent(const Tracker& tracker, const TouchInput& event) override;
    void reject(const Tracker& tracker) override;

private:
    void registerSecondTap(const Tracker& tracker);
    void resolveHold();

    Tracker secondTap_;
    bool holdStarted_ = false;
    PointerKind downKind_ = PointerKind::touch;
    GestureTimer firstTapUpTimer_;
    GestureTimer secondTapDownTimer_;
};

// A tap with two fingers: the first finger down opens a 300 ms window; each
// further finger down inside it reports a two-finger tap down; when the
// window closes with exactly two fingers lifted (none moved beyond the
// slop) it reports the tap and wins its fingers.
class DoubleFinerTapGestureRecognizer : public TapTrackingRecognizer {
public:
    explicit DoubleFinerTapGestureRecognizer(GestureContext context);

    std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
    std::function<void(const TapDownDetails&)> onDoubleFinerTap;

    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

protected:
    bool isPointerAllowed(const TouchInput& down) const override;
    void addAllowedPointer(const TouchInput& down) override;
    void trackedUp(const Tracker& tracker) override;
    void reject(const Tracker& tracker) override;

private:
    void timeoutCheck();
    void resolveTap();
    void reset();

    bool started_ = false;
    PointerKind downKind_ = PointerKind::touch;
    std::set<int> upPointers_;
    GestureTimer window_;
};

// Pointers that move together: the focal point is their centroid, the
// scale their mean distance from it against that at the last change of
// pointers. It wins its pointers once the focal point or the spread moved
// beyond the slop; a change of pointers during a gesture ends it, and the
// next move starts it again.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    explicit ScaleGestureRecognizer(GestureContext context);

    std::function<void(const ScaleUpdateDetails&)> onUpdate;
    std::function<void()> onEnd;

    void handleEvent(const TouchInput& event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void addAllowedPointer(const TouchInput& down) override;
    void didStopTrackingLastPointer(int pointer) override;

private:
    enum class State { ready, possible, accepted, started };

    void update();
    bool reconfigure();
    void advance(bool startIfAccepted);
    double scaleFactor() const { return initialSpan_ > 0 ? currentSpan_ / initialSpan_ : 1; }

    State state_ = State::ready;
    std::map<int, QPointF> points_;
    std::vector<int> queue_;
    QPointF focal_;
    QPointF initialFocal_;
    QPointF delta_;
    double currentSpan_ = 0;
    double initialSpan_ = 0;
};

// A continuous gesture split by finger count: one finger pans, two scale,
// three drag vertically. Growing from none to one or two fingers, and to
// three from anything, switches at once; other changes wait until 200 ms
// pass without an update, and 200 ms after a gesture ends the state
// returns to none.
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
    enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

    explicit CustomTouchGestureRecognizer(GestureContext context);

    std::function<void(const DragStartDetails&)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
    std::function<void()> onOneFingerPanEnd;
    std::function<void()> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
    std::function<void()> onTwoFingerScaleEnd;
    std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

    GestureState gestureState() const { return gestureState_; }

private:
    void scaleUpdate(const ScaleUpdateDetails& u);
    void scaleEnd();

    GestureState gestureState_ = GestureState::none;
    GestureTimer debounce_;
};

} // namespace app
