/*
 * Forwards a session's dialogs, back interceptors and floating windows to the overlay that is
 * attached, and keeps the flag that blocks that overlay's middle layer. While nothing is attached,
 * floating windows wait in a queue that attach drains, and the other requests are dropped.
 * applyFfi ties the state to one session by registering it with the session's dialog manager and
 * chat model.
 */
#include "models/session/blockable_overlay_state.h"

#include "models/session/chat_model.h"
#include "models/session/ffi.h"

#include <algorithm>

namespace app {

BlockableOverlayState::BlockableOverlayState(QObject* parent) : QObject(parent) {}

BlockableOverlayState::~BlockableOverlayState()
{
    // A session that outlives its page must not keep showing dialogs here.
    if (session_ && session_->dialogManager().overlayHost() == this) {
        session_->dialogManager().setOverlayHost(nullptr);
    }
}

void BlockableOverlayState::setMiddleBlocked(bool blocked)
{
    if (blocked == middleBlocked_) {
        return;
    }
    middleBlocked_ = blocked;
    emit middleBlockedChanged(blocked);
}

void BlockableOverlayState::addMiddleBlockedListener(QObject* context, std::function<void(bool)> listener)
{
    connect(this, &BlockableOverlayState::middleBlockedChanged, context,
            [listener = std::move(listener)](bool blocked) { listener(blocked); });
}

void BlockableOverlayState::applyFfi(FFI& session)
{
    session_ = &session;
    session.dialogManager().setOverlayHost(this);
    session.chatModel().setOverlayState(*this);
    // Replaces a callback set earlier through setOnMiddleBlocked.
    onMiddleBlocked_ = [this] { setMiddleBlocked(false); };
}

void BlockableOverlayState::attach(SessionOverlayTarget* target)
{
    target_ = target;
    // The queue is emptied before the loop, so an insertFloating call made from within it reaches
    // the target and cannot disturb the iteration. Windows destroyed while waiting have become
    // null and are skipped.
    auto pending = std::move(pendingFloating_);
    pendingFloating_.clear();
    for (const QPointer<QObject>& window : pending) {
        if (window) {
            target_->insertFloating(window);
        }
    }
}

void BlockableOverlayState::detach(SessionOverlayTarget* target)
{
    // A late detach from an overlay that has already been replaced leaves the newer one attached.
    if (target_ == target) {
        target_ = nullptr;
    }
}

QObject* BlockableOverlayState::insert(const Entry& entry)
{
    return target_ ? target_->insert(entry) : nullptr;
}

void BlockableOverlayState::remove(QObject* entry)
{
    if (target_) {
        target_->remove(entry);
    }
}

void BlockableOverlayState::pushBackInterceptor(const QString& name, std::function<bool()> handler)
{
    if (target_) {
        target_->pushBackInterceptor(name, std::move(handler));
    }
}

void BlockableOverlayState::removeBackInterceptor(const QString& name)
{
    if (target_) {
        target_->removeBackInterceptor(name);
    }
}

void BlockableOverlayState::insertFloating(QObject* window)
{
    if (target_) {
        target_->insertFloating(window);
    } else {
        pendingFloating_.emplace_back(window);
    }
}

void BlockableOverlayState::removeFloating(QObject* window)
{
    // A window still waiting must leave the queue too, or a later attach would insert it; entries
    // of destroyed windows go along with it.
    std::erase_if(pendingFloating_, [window](const QPointer<QObject>& w) { return w.isNull() || w == window; });
    if (target_) {
        target_->removeFloating(window);
    }
}

} // namespace app
