#pragma once

#include "models/input/input_events.h"

#include <QPointF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace app {

class Scheduler;

// The recognizers of one view compete for each pointer in an arena of its
// own: every recognizer that wants the pointer joins its arena when the
// pointer goes down; the first to accept wins and every other member is
// rejected. When the pointer lifts with no winner, the first member wins,
// unless a member holds the arena (a double tap waiting for its second
// tap), in which case the decision waits for the release. A member left
// alone once the arena closed wins once the current event has been dealt
// with. Holds are per member: the decision waits until every member that
// holds the arena released it or left.

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
public:
    virtual ~GestureArenaMember() = default;
    virtual void acceptGesture(int pointer) = 0;
    virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's place in one pointer's arena.
struct GestureArenaEntry {
    GestureArena* arena = nullptr;
    int pointer = 0;
    GestureArenaMember* member = nullptr;
    void resolve(GestureDisposition disposition) const;
};

class GestureArena {
public:
    GestureArenaEntry add(int pointer, GestureArenaMember* member);
    // No member joins after the pointer's down has been handed round.
    void close(int pointer);
    // The pointer lifted: the first member wins unless the arena is held.
    void sweep(int pointer);
    void hold(int pointer, GestureArenaMember* member);
    void release(int pointer, GestureArenaMember* member);
    void resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition);
    bool contains(int pointer) const { return arenas_.count(pointer) != 0; }

    // Defers the win of a lone member until the outermost batch ends, so it
    // comes after the event or timer that left it alone has been handled.
    class Batch {
    public:
        explicit Batch(GestureArena& arena) : arena_(arena) { ++arena_.depth_; }
        ~Batch() { arena_.leave(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        GestureArena& arena_;
    };

private:
    struct State {
        std::vector<GestureArenaMember*> members;
        bool open = true;
        std::set<GestureArenaMember*> holders;
        bool pendingSweep = false;
        GestureArenaMember* eagerWinner = nullptr;
        std::uint64_t generation = 0;
    };

    void tryToResolve(int pointer, State& state);
    void resolveInFavorOf(int pointer, GestureArenaMember* member);
    void leave();

    std::map<int, State> arenas_;
    std::vector<std::pair<int, std::uint64_t>> lone_;
    std::uint64_t generations_ = 0;
    int depth_ = 0;
};

// One pointer event as the recognizers see it: positions local to the view
// in logical pixels, buttons as held (1 = primary).
struct TouchInput {
    enum class Phase { down, move, up, cancel };

    TouchInput() = default;
    TouchInput(Phase p, int id, QPointF at, PointerKind k = PointerKind::touch, int held = 1)
        : phase(p), pointer(id), position(at), kind(k), buttons(held)
    {
    }

    Phase phase = Phase::down;
    int pointer = 0;
    QPointF position;
    PointerKind kind = PointerKind::touch;
    int buttons = 1;
    // Since the pointer's last event (filled in by the detector).
    QPointF delta;
};

class GestureRecognizer;

// Hands each pointer event to the recognizers tracking that pointer, in
// the order they started tracking it.
class PointerRouter {
public:
    void addRoute(int pointer, GestureRecognizer* recognizer);
    void removeRoute(int pointer, GestureRecognizer* recognizer);
    void route(const TouchInput& event);

private:
    std::map<int, std::vector<GestureRecognizer*>> routes_;
};

// What every recognizer of one view shares.
struct GestureContext {
    GestureArena& arena;
    PointerRouter& router;
    Scheduler& scheduler;
};

// A cancellable single-shot timer on a scheduler: a new start or a stop
// forgets the pending one.
class GestureTimer {
public:
    explicit GestureTimer(Scheduler& scheduler) : scheduler_(&scheduler) {}
    ~GestureTimer() { stop(); }
    GestureTimer(const GestureTimer&) = delete;
    GestureTimer& operator=(const GestureTimer&) = delete;
    void start(int ms, std::function<void()> call);
    void stop();
    bool pending() const { return token_ != nullptr; }

private:
    Scheduler* scheduler_;
    std::shared_ptr<bool> token_;
};

class GestureRecognizer : public GestureArenaMember {
public:
    explicit GestureRecognizer(GestureContext context) : context_(context) {}

    // A pointer went down over the view.
    void addPointer(const TouchInput& down)
    {
        if (isPointerAllowed(down)) {
            addAllowedPointer(down);
        }
    }
    virtual void handleEvent(const TouchInput& event) = 0;
    // Leaves every arena and route.
    virtual void dispose() {}

protected:
    virtual bool isPointerAllowed(const TouchInput&) const { return true; }
    virtual void addAllowedPointer(const TouchInput& down) = 0;

    GestureArena& arena() const { return context_.arena; }
    PointerRouter& router() const { return context_.router; }
    Scheduler& scheduler() const { return context_.scheduler; }
    // Runs `call` after `ms` as one batch of arena work.
    void startTimer(GestureTimer& timer, int ms, std::function<void()> call);

private:
    GestureContext context_;
};

// A recognizer that follows its pointers from down to up itself.
class OneSequenceGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    void acceptGesture(int) override {}
    void rejectGesture(int) override {}
    void dispose() override;

protected:
    void addAllowedPointer(const TouchInput& down) override { startTrackingPointer(down.pointer); }
    void startTrackingPointer(int pointer);
    void stopTrackingPointer(int pointer);
    void stopTrackingIfPointerNoLongerDown(const TouchInput& event);
    // Settles every pointer this recognizer is still in the arena for.
    void resolve(GestureDisposition disposition);
    virtual void didStopTrackingLastPointer(int) {}

private:
    std::set<int> tracked_;
    std::map<int, GestureArenaEntry> entries_;
};

// One pointer of interest at a time, with a deadline and a slop beyond
// which it gives up (before it won) or stops (after, when given).
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    enum class State { ready, possible, defunct };

    PrimaryPointerGestureRecognizer(GestureContext context, int deadlineMs, double preAcceptSlop,
                                    double postAcceptSlop);

    void handleEvent(const TouchInput& event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void addAllowedPointer(const TouchInput& down) override;
    void didStopTrackingLastPointer(int pointer) override;
    virtual void handlePrimaryPointer(const TouchInput& event) = 0;
    virtual void didExceedDeadline() {}

    State state() const { return state_; }
    int primaryPointer() const { return primaryPointer_; }

private:
    int deadlineMs_;
    double preAcceptSlop_;
    double postAcceptSlop_;
    State state_ = State::ready;
    int primaryPointer_ = -1;
    QPointF initialPosition_;
    bool gestureAccepted_ = false;
    GestureTimer deadline_;
};

// The recognizers of one view and the arena they compete in. Pointer ids
// handed in may repeat from one touch to the next; each down gets an id of
// its own, since an arena can outlive its pointer.
class GestureDetector {
public:
    explicit GestureDetector(Scheduler& scheduler) : scheduler_(scheduler) {}

    GestureContext context() { return {arena_, router_, scheduler_}; }
    // Recognizers join each new pointer's arena in the order added.
    void add(GestureRecognizer& recognizer) { recognizers_.push_back(&recognizer); }
    void handle(TouchInput event);
    // Cancels every pointer still down.
    void cancelAll();
    GestureArena& arena() { return arena_; }

private:
    Scheduler& scheduler_;
    GestureArena arena_;
    PointerRouter router_;
    std::vector<GestureRecognizer*> recognizers_;
    std::map<int, int> live_;
    std::map<int, QPointF> last_;
    int nextPointer_ = 1;
};

double gestureDistance(QPointF a, QPointF b);

} // namespace app
