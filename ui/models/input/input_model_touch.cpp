/*
 * Sends the input of touch mode, the trackpad and the buttons for mobile peers. Taps and held keys
 * are a press followed by a release, some of them joined by a timer. A trackpad gesture runs from
 * start through updates to end: updates send either a zoom or a pan, scaled for the peer's
 * platform, and the end may launch a fling. The fling is a chain of single timers that passes its
 * shrinking speed along and halts once flingStopRequested_ is set or the movement rounds to
 * nothing.
 */
#include "models/input/input_model.h"

#include "models/input/input_model_support.h"
#include "models/platform/core_access.h"
#include "models/base/future_coroutine.h"

namespace app {

using input_detail::log;
using input_detail::truncated;

// --- touch mode, trackpad, peer buttons -------------------------------------

QFuture<void> InputModel::sendMouse(const QString& type, MouseButtons button)
{
    // Each refusal answers a finished future, so callers can await the result without asking
    // whether anything was sent.
    FFI* session = sessionOr("sendMouse");
    if (!session || !session->ffiModel().keyboard() || isCamera()) {
        return coro::ready();
    }
    try {
        return coreOf(*session->engine()).sessionSendMouse(sessionId_, buttonMessage(type, button, modifiers()));
    } catch (const std::exception& e) {
        // Covers only what is thrown while the call is being made; a failure that arrives later
        // stays in the returned future, where tap swallows it.
        log(QStringLiteral("sendMouse failed: ") + QString::fromUtf8(e.what()));
        return coro::ready();
    }
}

// Awaits the press before sending the release, which keeps the two in order.
QFuture<void> InputModel::tap(MouseButtons button)
{
    // The release goes whatever became of the press, and a tap never fails.
    try {
        co_await sendMouse(QStringLiteral("down"), button);
    } catch (const std::exception&) {
    }
    try {
        co_await sendMouse(QStringLiteral("up"), button);
    } catch (const std::exception&) {
    }
}

// The coordinates go out as given, only truncated to integers. They do not pass the mapping that
// handleMouse applies, so they must already be remote ones.
void InputModel::moveMouse(double x, double y)
{
    FFI* session = sessionOr("moveMouse");
    if (!session || !session->ffiModel().keyboard() || isCamera()) {
        return;
    }
    const auto ix = truncated(x);
    const auto iy = truncated(y);
    if (ix && iy) {
        send(Call::mouse, moveMessage(*ix, *iy, modifiers()));
    }
}

void InputModel::scroll(int steps)
{
    FFI* session = sessionOr("scroll");
    if (!session || isCamera()) {
        return;
    }
    send(Call::mouse, touchScrollMessage(session->id(), steps, modifiers()));
}

void InputModel::handlePointerEvent(const QString& type, QPointF offset)
{
    if (!sessionOr("handlePointerEvent") || checkPeerControlProtected(offset.x(), offset.y())) {
        return;
    }
    std::optional<QPointF> point = offset;
    // The offset of a pan_update is a distance and goes out unmapped, while the other types carry
    // a window position that needs mapping. Start and end count as moves, so the canvas follows
    // them.
    if (type != QLatin1String("pan_update")) {
        const bool isMove = type == QLatin1String("pan_start") || type == QLatin1String("pan_end");
        point = handlePointerDevicePos(false, isMove, type, offset.x(), offset.y());
    }
    if (!point) {
        return;
    }
    const auto ix = truncated(point->x());
    const auto iy = truncated(point->y());
    if (!ix || !iy || isCamera()) {
        return;
    }
    send(Call::pointer, panMessage(type, *ix, *iy, modifiers()));
}

void InputModel::onMobileBack()
{
    // Peers below 1.3.8 get a right click in place of the back button. An unknown version counts
    // as new.
    bool older = false;
    if (session_ && session_->engine() && !session_->ffiModel().pi().version.isEmpty()) {
        engine::Engine& engine = *session_->engine();
        older = versionToNumber(engine, session_->ffiModel().pi().version) <
                versionToNumber(engine, QStringLiteral("1.3.8"));
    }
    tap(older ? MouseButtons::right : MouseButtons::back);
}

// Holds the wheel button for 500 ms, where onMobileHome only taps it. The guarded pointer makes
// the late release do nothing if the model is gone by then.
void InputModel::onMobileApps()
{
    sendMouse(QStringLiteral("down"), MouseButtons::wheel);
    QPointer<InputModel> self(this);
    waits_.push_back(timers().start(500, [self] {
        if (self) {
            self->sendMouse(QStringLiteral("up"), MouseButtons::wheel);
        }
    }));
}

// Presses the key now and releases it 100 ms later, both through newKeyboardMode with the same
// usage.
void InputModel::tapHidKey(int usage)
{
    newKeyboardMode(QStringLiteral("gui_key"), usage, true);
    QPointer<InputModel> self(this);
    waits_.push_back(timers().start(100, [self, usage] {
        if (self) {
            self->newKeyboardMode(QStringLiteral("gui_key"), usage, false);
        }
    }));
}

void InputModel::onPointerPanZoomStart(const PanZoomEvent& event)
{
    // Gesture scales are relative to its start, so the first update has to be compared with 1.
    lastPanScale_ = 1.0;
    flingStopRequested_ = true;
    if (!session_ || session_->ffiModel().viewOnly() || isCamera()) {
        return;
    }
    if (peerPlatform() == QLatin1String("Android")) {
        handlePointerEvent(QStringLiteral("pan_start"), event.position);
    }
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEvent& event)
{
    if (!session_ || session_->ffiModel().viewOnly() || isCamera()) {
        return;
    }
    const QString platform = peerPlatform();
    const bool android = platform == QLatin1String("Android");
    if (!android) {
        // Zoom is sent as the change in thousandths: from 1.0 to 1.25 gives 250. An update that
        // zooms sends no pan, and one whose change truncates to 0 goes on as a pan.
        const auto z = truncated((event.scale - lastPanScale_) * 1000);
        lastPanScale_ = event.scale;
        if (z && *z != 0) {
            send(Call::pointer, scaleMessage(*z));
            return;
        }
    }
    QPointF d = event.panDelta * trackpadSpeedFactor();
    if (platform == QLatin1String("Windows")) {
        d *= windowsPanFactor;
    }
    // Kept before rounding and before the Linux factor, because the fling started at the end
    // applies both itself.
    lastPanDelta_ = d;
    std::optional<int> ix;
    std::optional<int> iy;
    if (platform == QLatin1String("Linux")) {
        // Fractions are carried over between updates: a pan of 10 adds 0.6 and sends nothing, a
        // second one reaches 1.2, sends 1 and keeps 0.2.
        linuxPanRemainder_ += d * linuxPanFactor;
        ix = truncated(linuxPanRemainder_.x());
        iy = truncated(linuxPanRemainder_.y());
        if (!ix || !iy) {
            // A value that is not finite would stay in the sum for good, so the remainder starts
            // over.
            linuxPanRemainder_ = QPointF();
            return;
        }
        linuxPanRemainder_ -= QPointF(*ix, *iy);
    } else {
        ix = truncated(d.x());
        iy = truncated(d.y());
        if (!ix || !iy) {
            return;
        }
        // Slow pans would vanish in truncation, so the larger axis is raised to one whole step:
        // (0.4, 0.2) sends (1, 0). At 0.1 or less nothing is sent.
        if (*ix == 0 && *iy == 0) {
            if (std::abs(d.x()) > std::abs(d.y())) {
                ix = d.x() > 0.1 ? 1 : d.x() < -0.1 ? -1 : 0;
            } else {
                iy = d.y() > 0.1 ? 1 : d.y() < -0.1 ? -1 : 0;
            }
        }
    }
    if (*ix == 0 && *iy == 0) {
        return;
    }
    if (android) {
        handlePointerEvent(QStringLiteral("pan_update"), QPointF(*ix, *iy));
    } else {
        send(Call::mouse, trackpadMessage(*ix, *iy));
    }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEvent& event)
{
    if (!session_ || isCamera()) {
        return;
    }
    const QString platform = peerPlatform();
    if (platform == QLatin1String("Android")) {
        handlePointerEvent(QStringLiteral("pan_end"), event.position);
        return;
    }
    // Updates skip a scale of 0, so this value marks the end of the gesture.
    send(Call::pointer, scaleMessage(0));
    // Must come before the flag is cleared, since stopping a running fling sets it.
    waitLastFlingDone();
    flingStopRequested_ = false;
    // The threshold grows with the same factors as lastPanDelta_, so the test amounts to a last
    // raw pan of more than 2 on either axis at any trackpad speed.
    double threshold = 2 * trackpadSpeedFactor();
    if (platform == QLatin1String("Windows")) {
        threshold *= windowsPanFactor;
    }
    if (std::abs(lastPanDelta_.x()) > threshold || std::abs(lastPanDelta_.y()) > threshold) {
        flingRunning_ = true;
        scheduleFling(lastPanDelta_.x(), lastPanDelta_.y());
    }
    // Cleared so that a later gesture ending without a pan does not fling with this speed.
    lastPanDelta_ = QPointF();
}

void InputModel::scheduleFling(double x, double y)
{
    if (isCamera()) {
        return;
    }
    if ((x != 0 || y != 0) && !flingStopRequested_) {
        QPointer<InputModel> self(this);
        // Each timer fires one tick, which schedules the next. Called from flingTick, this
        // assignment replaces the handle of the timer whose callback is still running.
        flingTimer_ = timers().start(flingIntervalMs, [self, x, y] {
            if (self) {
                self->flingTick(x, y);
            }
        });
    } else {
        flingRunning_ = false;
    }
}

void InputModel::flingTick(double x, double y)
{
    if (flingStopRequested_) {
        flingRunning_ = false;
        return;
    }
    // Each tick keeps 97 percent of the speed. Starting from 10, the 75th tick still sends 1 and
    // the 76th falls below 1 and ends the fling, after about 2.3 seconds. For a Linux peer the
    // factor 0.06 ends it as soon as both axes are below about 16.7.
    x *= 0.97;
    y *= 0.97;
    const bool linuxPeer = peerPlatform() == QLatin1String("Linux");
    // A fling carries no remainder.
    const auto ix = truncated(linuxPeer ? x * linuxPanFactor : x);
    const auto iy = truncated(linuxPeer ? y * linuxPanFactor : y);
    if (ix && iy && (*ix != 0 || *iy != 0)) {
        send(Call::mouse, trackpadMessage(*ix, *iy));
        scheduleFling(x, y);
    } else {
        flingRunning_ = false;
    }
}

void InputModel::waitLastFlingDone()
{
    // Never waits on the loop: the stop is asked for and the next tick is
    // simply not run.
    if (flingRunning_) {
        flingStopRequested_ = true;
    }
    flingTimer_.reset();
    flingRunning_ = false;
}

} // namespace app
