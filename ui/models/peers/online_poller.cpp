/*
 * Decides on each pass whether the ids on screen need an online query. loaded and
 * visibilityChanged keep visible_ (ordered, for sending) and visibleSet_ (for comparing) in step,
 * and pass compares the set with lastQueried_ to choose between a timed repeat and a query for a
 * changed set. The clock and the query are passed in, and the class has no timer of its own.
 */
#include "models/peers/online_poller.h"

namespace app {

OnlinePoller::OnlinePoller(Clock clock, Query query) : clock_(std::move(clock)), query_(std::move(query))
{
    lastChange_ = lastQuery_ = clock_();
}

void OnlinePoller::start(bool publicServer)
{
    publicServer_ = publicServer;
    intervalMs_ = publicServer ? kPublicIntervalMs : kPrivateIntervalMs;
    started_ = true;
}

void OnlinePoller::pass()
{
    if (!started_ || exit_) {
        return;
    }
    const qint64 now = clock_();
    if (visibleSet_ == lastQueried_) {
        if (active_ && (queryCount_ < kPublicMaxQueries || !publicServer_) && now - lastQuery_ >= intervalMs_ &&
            !visible_.isEmpty()) {
            send();
            lastQuery_ = now;
            ++queryCount_;
        }
    } else if (now - lastChange_ > kSettleMs) {
        queryOnlines(false);
    }
}

void OnlinePoller::loaded(const QStringList& shownIds)
{
    visible_.clear();
    visibleSet_.clear();
    for (const QString& id : shownIds) {
        if (!visibleSet_.contains(id)) {
            visibleSet_.insert(id);
            visible_.append(id);
        }
    }
    if (!exit_) {
        queryOnlines(true);
    }
}

void OnlinePoller::visibilityChanged(const QString& id, double fraction)
{
    if (fraction > 0.00001) {
        if (!visibleSet_.contains(id)) {
            visibleSet_.insert(id);
            visible_.append(id);
        }
    } else if (visibleSet_.remove(id)) {
        visible_.removeOne(id);
    }
    // Each report restarts the settle time, even one that leaves the set unchanged.
    lastChange_ = clock_();
}

void OnlinePoller::windowFocused()
{
    queryCount_ = 0;
    active_ = true;
}

void OnlinePoller::windowBlurred()
{
    queryCount_ = kPublicMaxQueries;
    active_ = false;
}

void OnlinePoller::queryOnlines(bool isLoad)
{
    if (!visible_.isEmpty()) {
        send();
        // On the public server with focus, a settled change sends at once, again on the next pass,
        // then about 20 s and 40 s after that, when the count reaches 3.
        queryCount_ = 0;
    }
    lastQueried_ = visibleSet_;
    if (isLoad) {
        lastChange_ = clock_();
    } else {
        // The next pass finds the set unchanged and queries once more at once.
        lastQuery_ = clock_() - intervalMs_;
    }
}

void OnlinePoller::send()
{
    if (query_) {
        query_(visible_);
    }
}

} // namespace app
