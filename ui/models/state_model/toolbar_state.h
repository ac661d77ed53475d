#pragma once

#include "models/base/observable.h"

#include <QFuture>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace bridge {
class PelloraImpl;
}

namespace app {

class SessionTimers;

// A tab's remote toolbar: whether it is expanded and whether it is pinned.
// The session keeps the expanded choice per peer as its toggle option
// "collapse_toolbar"; the pin is one local choice for all sessions.
class ToolbarState : public QObject {
    Q_OBJECT
public:
    // Collapsed until the stored choice is read: nothing shows over the
    // "Connecting..." box and the password dialog.
    ObservableBool show{false};
    ObservableBool pin{false};

    // Reads the stored pin; an unreadable value leaves it off.
    void loadPin(bridge::PelloraImpl& core);
    // Takes `show` from the session's stored toggle, once per tab; calls made
    // before the answer came all take it from that answer.
    QFuture<void> initShow(bridge::PelloraImpl& core, QUuid sessionId);
    // Flips the session's option and the flag.
    QFuture<void> switchShow(bridge::PelloraImpl& core, const QUuid& sessionId);
    // Flips the pin and stores it.
    QFuture<void> switchPin(bridge::PelloraImpl& core);

private:
    bool showInitialized_ = false;
};

// When the privacy mode was last switched from this window (one per window
// engine, in its registry). The session pages keep their dialogs open for
// 3 s after a switch, since the switch itself reopens the peer's picture.
// Measured on a monotonic clock, so a change of the wall clock neither
// reopens nor cuts that window short.
class TogglePrivacyModeTime : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    // Milliseconds of a monotonic clock; the steady clock without one.
    explicit TogglePrivacyModeTime(Clock nowMs = {});

    void setNow() { at_ = nowMs_(); }
    // Until the first switch this reads as an hour ago.
    qint64 msSince() const { return at_ ? nowMs_() - *at_ : qint64(3600) * 1000; }
    // Strictly more than 3 s since the last switch.
    bool dialogsMayClose() const { return msSince() > 3000; }

private:
    Clock nowMs_;
    std::optional<qint64> at_;
};

// When an unpinned, expanded toolbar collapses by itself: 5 s after the last
// trigger (expanding it, ending a drag, the pointer entering the remote
// image), provided the pointer is still over the image and no drag runs.
// Collapsing this way is not stored.
class ToolbarAutoHide : public QObject {
    Q_OBJECT
public:
    static constexpr int delayMs = 5000;
    ToolbarAutoHide(ToolbarState& state, std::shared_ptr<SessionTimers> timers, QObject* parent = nullptr);
    ~ToolbarAutoHide() override;

    void trigger();
    // The page's report of the pointer entering or leaving the remote image.
    void pointerOverImage(bool entered);
    void setDragging(bool dragging);
    bool dragging() const { return dragging_; }

private:
    void expire();

    ToolbarState& state_;
    std::shared_ptr<SessionTimers> timers_;
    struct Pending;
    std::unique_ptr<Pending> wait_;
    bool pointerOverImage_ = false;
    bool dragging_ = false;
};

// The handle's horizontal place along the top edge: 0 its left edge at the
// view's left, 1 its right edge at the view's right.
namespace toolbar_drag {
inline constexpr double defaultFraction = 0.5;
inline constexpr double defaultLeftBound = 0.0;
inline constexpr double defaultRightBound = 1.0;

// A stored number; none when the text is not a finite number.
std::optional<double> parseStored(const std::optional<QString>& text);
// The stored fraction to place, in [0, 1]; the middle when there is none.
double placedFraction(const std::optional<QString>& stored);
// Where a dropped handle lands: moved by the drop's offset over the free
// width, held within the bounds and within [0, 1].
double droppedFraction(double fraction, double dropX, double startX, double viewWidth, double handleWidth,
                       double leftBound, double rightBound);
// The text a fraction is stored as.
QString storedText(double fraction);
// A bound kept as a local option ("remote-menubar-drag-left" or "-right");
// one that is missing or not a finite number is written back as `fallback`.
double loadBound(bridge::PelloraImpl& core, const QString& key, double fallback);
} // namespace toolbar_drag

} // namespace app
