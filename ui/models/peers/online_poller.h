#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace app {

// Keeps the online state of the cards on screen fresh. The view calls
// `pass` every 300 ms once `start` has the server answer, and reports loads,
// visibility changes and the window's focus; the poller decides when to
// send an online query and with which ids.
//
// A changed set of visible cards is queried once no visibility report has
// come for more than 1 s, and once more on the next pass; an unchanged set
// again after the interval (20 s on the public server, 6 s off it), only
// while the window has focus and, on the public server, at most three times
// until the set changes or the window gains focus again. Queries after a
// load go out also without focus.
class OnlinePoller {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    // Sends one online query (never waited for).
    using Query = std::function<void(const QStringList& ids)>;

    static constexpr qint64 kPassMs = 300;
    static constexpr qint64 kSettleMs = 1000;
    static constexpr qint64 kPublicIntervalMs = 20000;
    static constexpr qint64 kPrivateIntervalMs = 6000;
    static constexpr int kPublicMaxQueries = 3;

    OnlinePoller(Clock clock, Query query);

    // The answer of "is the public server in use"; passes do nothing before.
    void start(bool publicServer);
    bool started() const { return started_; }
    // One pass of the loop.
    void pass();
    // The view showed a freshly loaded list: these are on screen now.
    void loaded(const QStringList& shownIds);
    // A card's visible fraction changed; above 0.00001 it counts as visible.
    void visibilityChanged(const QString& id, double fraction);
    void windowFocused();
    void windowBlurred();
    // No query goes out after this.
    void dispose() { exit_ = true; }

    const QStringList& visibleIds() const { return visible_; }
    qint64 intervalMs() const { return intervalMs_; }

private:
    void queryOnlines(bool isLoad);
    void send();

    Clock clock_;
    Query query_;
    QStringList visible_;
    QSet<QString> visibleSet_;
    QSet<QString> lastQueried_;
    qint64 lastChange_ = 0;
    qint64 lastQuery_ = 0;
    qint64 intervalMs_ = kPublicIntervalMs;
    int queryCount_ = 0;
    bool publicServer_ = true;
    bool active_ = true;
    bool started_ = false;
    bool exit_ = false;
};

} // namespace app
