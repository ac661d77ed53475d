/*
 * Decides which of several competing recognizers gets a pointer, and feeds them its events. The
 * detector gives every down a fresh id, lets the recognizers join that id's arena, routes the
 * event, then closes the arena on a down or sweeps it on an up. Recognizers answer through
 * resolve, from an event or a timer, and hear the outcome through acceptGesture or rejectGesture.
 * An arena is erased before its winner is told, so late calls for a decided pointer find nothing
 * and return.
 */
#include "widgets/input/gesture_arena.h"

#include "models/shell/debouncer.h"

#include <QLineF>

#include <algorithm>

namespace app {

double gestureDistance(QPointF a, QPointF b)
{
    return QLineF(a, b).length();
}

void GestureArenaEntry::resolve(GestureDisposition disposition) const
{
    if (arena) {
        arena->resolve(pointer, member, disposition);
    }
}

GestureArenaEntry GestureArena::add(int pointer, GestureArenaMember* member)
{
    auto [it, made] = arenas_.try_emplace(pointer);
    if (made) {
        // The number tells this arena from an earlier one under the same pointer id, which may
        // still be queued in lone_.
        it->second.generation = ++generations_;
    }
    it->second.members.push_back(member);
    return {this, pointer, member};
}

void GestureArena::close(int pointer)
{
    const auto it = arenas_.find(pointer);
    if (it == arenas_.end()) {
        return;
    }
    it->second.open = false;
    // The queue of lone members is drained only when a batch ends, so one is opened here in case
    // the caller has none.
    Batch batch(*this);
    tryToResolve(pointer, it->second);
}

void GestureArena::sweep(int pointer)
{
    const auto it = arenas_.find(pointer);
    if (it == arenas_.end()) {
        return;
    }
    if (!it->second.holders.empty()) {
        // The sweep is only noted here; the last holder's release or rejection runs it again.
        it->second.pendingSweep = true;
        return;
    }
    Batch batch(*this);
    // The list is copied because erasing destroys it and the callbacks may change the arenas. Here
    // the winner is told before the losers, the reverse of resolveInFavorOf.
    const std::vector<GestureArenaMember*> members = it->second.members;
    arenas_.erase(it);
    if (!members.empty()) {
        members.front()->acceptGesture(pointer);
        for (std::size_t i = 1; i < members.size(); ++i) {
            members[i]->rejectGesture(pointer);
        }
    }
}

void GestureArena::hold(int pointer, GestureArenaMember* member)
{
    if (const auto it = arenas_.find(pointer); it != arenas_.end()) {
        it->second.holders.insert(member);
    }
}

void GestureArena::release(int pointer, GestureArenaMember* member)
{
    const auto it = arenas_.find(pointer);
    if (it == arenas_.end()) {
        return;
    }
    it->second.holders.erase(member);
    // With two holders the first release changes nothing more; the second runs the postponed
    // sweep, if the pointer has lifted by then.
    if (it->second.holders.empty() && it->second.pendingSweep) {
        sweep(pointer);
    }
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition)
{
    const auto it = arenas_.find(pointer);
    if (it == arenas_.end()) {
        return; // already decided
    }
    State& state = it->second;
    auto& members = state.members;
    if (std::find(members.begin(), members.end(), member) == members.end()) {
        return;
    }
    Batch batch(*this);
    if (disposition == GestureDisposition::rejected) {
        // The member leaves before it is told, so a further resolve from inside its rejectGesture
        // finds it gone and returns. After that call state and members may dangle, hence the new
        // lookup.
        members.erase(std::find(members.begin(), members.end(), member));
        state.holders.erase(member);
        member->rejectGesture(pointer);
        // The member's rejection may have settled the arena already.
        const auto again = arenas_.find(pointer);
        if (again == arenas_.end()) {
            return;
        }
        // A postponed sweep goes first: the pointer has already lifted, so the first remaining
        // member wins even if several are left.
        if (again->second.pendingSweep && again->second.holders.empty()) {
            sweep(pointer);
        } else if (!again->second.open) {
            tryToResolve(pointer, again->second);
        }
    } else if (state.open) {
        // While members can still join, an acceptance is only remembered, and the first one
        // counts. Closing the arena acts on it, so that later joiners are rejected too.
        if (!state.eagerWinner) {
            state.eagerWinner = member;
        }
    } else {
        resolveInFavorOf(pointer, member);
    }
}

// With two or more members and no early acceptance the arena stays undecided. The call may erase
// the arena, so state must not be used afterwards.
void GestureArena::tryToResolve(int pointer, State& state)
{
    if (state.members.size() == 1) {
        // The arena stays in the map until the batch ends, so its lone member can still reject
        // before it wins.
        lone_.emplace_back(pointer, state.generation);
    } else if (state.members.empty()) {
        arenas_.erase(pointer);
    } else if (state.eagerWinner) {
        resolveInFavorOf(pointer, state.eagerWinner);
    }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* member)
{
    const auto it = arenas_.find(pointer);
    if (it == arenas_.end()) {
        return;
    }
    const std::vector<GestureArenaMember*> members = it->second.members;
    arenas_.erase(it);
    // Losers are rejected first, so they have let go by the time the winner acts.
    for (GestureArenaMember* other : members) {
        if (other != member) {
            other->rejectGesture(pointer);
        }
    }
    member->acceptGesture(pointer);
}

void GestureArena::leave()
{
    if (--depth_ > 0) {
        return;
    }
    // Each win may leave another arena with a lone member.
    while (!lone_.empty()) {
        const auto [pointer, generation] = lone_.front();
        lone_.erase(lone_.begin());
        const auto it = arenas_.find(pointer);
        // A queued entry is stale if its arena was decided, emptied or replaced by a newer one
        // under the same id.
        if (it == arenas_.end() || it->second.generation != generation || it->second.members.empty()) {
            continue;
        }
        GestureArenaMember* winner = it->second.members.front();
        arenas_.erase(it);
        // Raising the depth keeps batches opened inside acceptGesture from starting this loop
        // again; what they queue is picked up by the next round here.
        ++depth_;
        winner->acceptGesture(pointer);
        --depth_;
    }
}

void PointerRouter::addRoute(int pointer, GestureRecognizer* recognizer)
{
    auto& routes = routes_[pointer];
    if (std::find(routes.begin(), routes.end(), recognizer) == routes.end()) {
        routes.push_back(recognizer);
    }
}

void PointerRouter::removeRoute(int pointer, GestureRecognizer* recognizer)
{
    const auto it = routes_.find(pointer);
    if (it == routes_.end()) {
        return;
    }
    auto& routes = it->second;
    routes.erase(std::remove(routes.begin(), routes.end(), recognizer), routes.end());
    // The detector never reuses an id, so empty lists would otherwise pile up.
    if (routes.empty()) {
        routes_.erase(it);
    }
}

void PointerRouter::route(const TouchInput& event)
{
    const auto it = routes_.find(event.pointer);
    if (it == routes_.end()) {
        return;
    }
    // A recognizer may leave or join while the event goes round; only those
    // still on the route when their turn comes get it.
    const std::vector<GestureRecognizer*> routes = it->second;
    for (GestureRecognizer* recognizer : routes) {
        const auto now = routes_.find(event.pointer);
        if (now != routes_.end() && std::find(now->second.begin(), now->second.end(), recognizer) != now->second.end()) {
            recognizer->handleEvent(event);
        }
    }
}

void GestureTimer::start(int ms, std::function<void()> call)
{
    stop();
    token_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = token_;
    scheduler_->after(ms, [this, weak, call = std::move(call)] {
        // The token lives only while this timer is pending and its owner alive.
        if (auto alive = weak.lock()) {
            // Dropped before the call, so that the call may start this timer again; dropping it
            // afterwards would cancel the new start.
            token_.reset();
            call();
        }
    });
}

// The scheduled callback is not withdrawn. It still runs at its time, finds the token expired and
// does nothing.
void GestureTimer::stop()
{
    token_.reset();
}

void GestureRecognizer::startTimer(GestureTimer& timer, int ms, std::function<void()> call)
{
    timer.start(ms, [this, call = std::move(call)] {
        GestureArena::Batch batch(arena());
        call();
    });
}

void OneSequenceGestureRecognizer::dispose()
{
    resolve(GestureDisposition::rejected);
    // Routes are removed directly, since stopTrackingPointer would erase from the set being
    // walked.
    for (int pointer : tracked_) {
        router().removeRoute(pointer, this);
    }
    tracked_.clear();
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer)
{
    router().addRoute(pointer, this);
    tracked_.insert(pointer);
    entries_[pointer] = arena().add(pointer, this);
}

// Ends only the event route; the arena entry stays, so the recognizer can still win or lose
// afterwards. Repeated calls for one pointer do nothing.
void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer)
{
    if (!tracked_.count(pointer)) {
        return;
    }
    router().removeRoute(pointer, this);
    tracked_.erase(pointer);
    if (tracked_.empty()) {
        didStopTrackingLastPointer(pointer);
    }
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const TouchInput& event)
{
    if (event.phase == TouchInput::Phase::up || event.phase == TouchInput::Phase::cancel) {
        stopTrackingPointer(event.pointer);
    }
}

void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition)
{
    // The entries are moved out first because resolving calls back into this recognizer, which may
    // resolve again; the nested call then finds none left.
    const std::map<int, GestureArenaEntry> entries = std::move(entries_);
    entries_.clear();
    for (const auto& [pointer, entry] : entries) {
        entry.resolve(disposition);
    }
}

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureContext context, int deadlineMs,
                                                                 double preAcceptSlop, double postAcceptSlop)
    : OneSequenceGestureRecognizer(context), deadlineMs_(deadlineMs), preAcceptSlop_(preAcceptSlop),
      postAcceptSlop_(postAcceptSlop), deadline_(context.scheduler)
{
}

// A further pointer is tracked and joins its arena, but the primary one stays until every tracked
// pointer has gone. A deadline of 0 or less starts no timer.
void PrimaryPointerGestureRecognizer::addAllowedPointer(const TouchInput& down)
{
    startTrackingPointer(down.pointer);
    if (state_ == State::ready) {
        state_ = State::possible;
        primaryPointer_ = down.pointer;
        initialPosition_ = down.position;
        gestureAccepted_ = false;
        if (deadlineMs_ > 0) {
            startTimer(deadline_, deadlineMs_, [this] { didExceedDeadline(); });
        }
    }
}

void PrimaryPointerGestureRecognizer::handleEvent(const TouchInput& event)
{
    if (state_ == State::possible && event.pointer == primaryPointer_) {
        // This is the straight distance from the down position, not the path travelled. With a
        // slop of 18, a move by (10, 15) is about 18.03 away and gives up. A negative slop
        // switches its check off.
        const double moved = gestureDistance(initialPosition_, event.position);
        const bool pastPreAccept = !gestureAccepted_ && preAcceptSlop_ >= 0 && moved > preAcceptSlop_;
        const bool pastPostAccept = gestureAccepted_ && postAcceptSlop_ >= 0 && moved > postAcceptSlop_;
        if (event.phase == TouchInput::Phase::move && (pastPreAccept || pastPostAccept)) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(primaryPointer_);
        } else {
            handlePrimaryPointer(event);
        }
    }
    stopTrackingIfPointerNoLongerDown(event);
}

// Winning leaves the deadline running; only a loss or the end of tracking stops it.
void PrimaryPointerGestureRecognizer::acceptGesture(int pointer)
{
    if (pointer == primaryPointer_) {
        gestureAccepted_ = true;
    }
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer)
{
    if (pointer == primaryPointer_ && state_ == State::possible) {
        deadline_.stop();
        state_ = State::defunct;
    }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int)
{
    deadline_.stop();
    state_ = State::ready;
}

void GestureDetector::handle(TouchInput event)
{
    using P = TouchInput::Phase;
    if (event.phase == P::down) {
        // If touch 0 taps twice it becomes pointer 1, then 2, so an arena still held for the first
        // tap is not mixed up with the second.
        live_[event.pointer] = nextPointer_++;
    }
    const auto it = live_.find(event.pointer);
    if (it == live_.end()) {
        return; // a pointer that went down before the view took touches
    }
    const int given = event.pointer;
    event.pointer = it->second;
    if (event.phase == P::move) {
        // Has to be worked out before last_ is overwritten below.
        event.delta = event.position - last_[given];
    }
    last_[given] = event.position;
    if (event.phase == P::up || event.phase == P::cancel) {
        live_.erase(it);
        last_.erase(given);
    }
    GestureArena::Batch batch(arena_);
    if (event.phase == P::down) {
        // Joining comes before routing, so recognizers that start tracking here also receive the
        // down itself through handleEvent.
        for (GestureRecognizer* recognizer : recognizers_) {
            recognizer->addPointer(event);
        }
    }
    router_.route(event);
    // A cancel neither closes nor sweeps, so it hands nobody a win by default.
    if (event.phase == P::down) {
        arena_.close(event.pointer);
    } else if (event.phase == P::up) {
        arena_.sweep(event.pointer);
    }
}

void GestureDetector::cancelAll()
{
    // A copy, because handle erases from last_. Its keys are the ids as handed in, which handle
    // translates itself.
    const std::map<int, QPointF> down = last_;
    for (const auto& [pointer, at] : down) {
        TouchInput cancel;
        cancel.phase = TouchInput::Phase::cancel;
        cancel.pointer = pointer;
        cancel.position = at;
        handle(cancel);
    }
}

} // namespace app
