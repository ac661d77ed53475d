#pragma once

#include "models/input/input_events.h"
#include "models/input/input_messages.h"
#include "models/input/lock_state.h"
#include "models/session/session_dialogs.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class FFI;
struct DisplayRect;

// Slots of the nine modifier keys, in the order they are released.
inline constexpr int kModifierSlots = 9;

// A session's input: keys, pointer, wheel and trackpad of the view become
// the core's input calls, in remote coordinates. Every operation that needs
// the session and finds it gone logs and sends nothing.
class InputModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTrackpadSpeed = 100;
    static constexpr int kMinTrackpadSpeed = 10;
    static constexpr int kMaxTrackpadSpeed = 1000;
    static constexpr int flingIntervalMs = 30;
    static constexpr double linuxPanFactor = 0.06;
    static constexpr double windowsPanFactor = 2.5;

    explicit InputModel(FFI* session);
    ~InputModel() override;

    // Timers of the fling and the taps; the window's loop unless replaced.
    void setTimers(std::shared_ptr<SessionTimers> timers) { timers_ = std::move(timers); }
    // The keyboard's lock state; the window's provider, else tracked here.
    void setLockStateProvider(std::shared_ptr<LockStateProvider> locks) { locks_ = std::move(locks); }

    // --- settings
    int trackpadSpeed() const { return trackpadSpeed_; }
    double trackpadSpeedFactor() const { return trackpadSpeed_ / 100.0; }
    // Absent or out-of-range values read as the default.
    void setTrackpadSpeed(std::optional<int> speed);
    QFuture<void> updateTrackpadSpeed(QUuid sessionId);
    const QString& keyboardMode() const { return keyboardMode_; }
    // None stored reads as "legacy".
    QFuture<void> updateKeyboardMode(QUuid sessionId);

    // --- keys
    // Modifier keys held on the local side; every mouse message carries them.
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false;
    void resetModifiers() { shift = ctrl = alt = command = false; }
    Modifiers modifiers() const { return {ctrl, shift, alt, command}; }

    bool handleKeyEvent(const GuiKeyEvent& event);
    bool handleRawKeyEvent(const RawKeyEvent& event);
    void newKeyboardMode(const QString& character, int usage, bool down);
    void inputRawKey(const QString& name, int platformCode, int positionCode, bool down);
    void mapKeyboardModeRaw(const RawKeyEvent& event);
    void legacyKeyboardModeRaw(const RawKeyEvent& event);
    void sendRawKey(const RawKeyEvent& event, std::optional<bool> down, std::optional<bool> press);
    void inputKey(const QString& name, std::optional<bool> down = std::nullopt,
                  std::optional<bool> press = std::nullopt);
    // The pointer entered (true) or left (false) the view.
    void enterOrLeave(bool enter);
    bool hasHeldKey(int slot) const { return heldKeys_[std::size_t(slot)].has_value(); }
    bool hasHeldRawKey(int slot) const { return heldRawKeys_[std::size_t(slot)].has_value(); }

    // --- pointer
    void onPointHoverImage(const PointerEvent& event);
    void onPointDownImage(const PointerEvent& event);
    void onPointMoveImage(const PointerEvent& event);
    void onPointUpImage(const PointerEvent& event);
    // A wheel turn; the delta is positive toward the user.
    void onPointerSignalImage(QPointF scrollDelta);
    void onPointerPanZoomStart(const PanZoomEvent& event);
    void onPointerPanZoomUpdate(const PanZoomEvent& event);
    void onPointerPanZoomEnd(const PanZoomEvent& event);

    // `type` "mousedown", "mouseup" or "mousemove"; `position` in window coordinates.
    void handleMouse(int buttons, const QString& type, QPointF position, bool onExit = false);
    void tryMoveEdgeOnExit(QPointF position);
    // Sends the last pointer position again as a move.
    void refreshMousePos();
    void setLastPointerPos(QPointF position) { lastPointerPos_ = position; }
    QPointF lastPointerPos() const { return lastPointerPos_; }
    std::optional<QPointF> handlePointerDevicePos(bool mouse, bool isMove, const QString& type, double x, double y,
                                                  int buttons = 1, bool onExit = false);
    // Snaps a remote point onto the displays' rectangle within 5 pixels and
    // drops a mouse point still outside (a left release excepted).
    static std::optional<QPointF> getPointInRemoteRect(const QString& peerPlatform, bool mouse, const QString& type,
                                                       const DisplayRect& rect, int buttons, double x, double y);
    static QPointF setNearestEdge(const DisplayRect& rect, double x, double y);

    // --- other remote windows of the process
    // Fills `list` with the other windows' coordinates relative to this
    // window's frame and answers that frame; none when it cannot be read.
    QFuture<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(std::shared_ptr<QList<RemoteWindowCoords>> list);
    static std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords>& list, double x,
                                                              double y);

    // --- touch mode, trackpad and peer buttons
    QFuture<void> sendMouse(const QString& type, MouseButtons button);
    QFuture<void> tap(MouseButtons button);
    QFuture<void> tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
    QFuture<void> tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }
    void moveMouse(double x, double y);
    void scroll(int steps);
    void handlePointerEvent(const QString& type, QPointF offset);
    void onMobileHome() { tap(MouseButtons::wheel); }
    void onMobileBack();
    void onMobileApps();
    void onMobilePower() { tapHidKey(102); }
    void onMobileVolumeUp() { tapHidKey(128); }
    void onMobileVolumeDown() { tapHidKey(129); }
    void tapHidKey(int usage);
    // Stops a running fling at once.
    void waitLastFlingDone();
    bool flingRunning() const { return flingRunning_; }

    bool mouseIsPhysical() const { return mouseIsPhysical_; }

private:
    enum class Call { mouse, pointer };
    // The flag of a modifier group (keys::ModifierGroup).
    void setModifier(int group, bool held);
    FFI* sessionOr(const char* operation) const;
    bool isCamera() const;
    bool viewOnlyWithoutCursor() const;
    QString peerPlatform() const;
    int lockBits();
    void send(Call call, const QString& message);
    std::pair<int, QString> mouseEventOf(int buttons, QString type);
    bool checkPeerControlProtected(double x, double y);
    std::optional<QPointF> mapPointerPos(bool mouse, const CanvasCoords& coords, const DisplayRect& rect,
                                         const QString& type, int buttons, double x, double y, bool onExit);
    void scheduleFling(double x, double y);
    void flingTick(double x, double y);
    SessionTimers& timers() { return *timers_; }

    QPointer<FFI> session_;
    QUuid sessionId_;
    std::shared_ptr<SessionTimers> timers_;
    std::shared_ptr<LockStateProvider> locks_;
    int trackpadSpeed_ = kDefaultTrackpadSpeed;
    QString keyboardMode_;
    std::array<std::optional<GuiKeyEvent>, kModifierSlots> heldKeys_;
    std::array<std::optional<RawKeyEvent>, kModifierSlots> heldRawKeys_;
    QPointF lastPanDelta_;
    bool flingStopRequested_ = true;
    bool flingRunning_ = false;
    std::unique_ptr<SessionTimers::Handle> flingTimer_;
    QPointF linuxPanRemainder_;
    double lastPanScale_ = 1;
    bool movedSinceEnter_ = false;
    bool mouseIsPhysical_ = false;
    int lastButtons_ = 0;
    QPointF lastPointerPos_;
    bool queryOtherWindowsOnMove_ = false;
    std::optional<QRectF> currentWindowFrame_;
    std::shared_ptr<QList<RemoteWindowCoords>> otherWindowCoords_;
    std::vector<std::unique_ptr<SessionTimers::Handle>> waits_;
};

} // namespace app
