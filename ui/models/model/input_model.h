#pragma once

#include "engine/engine.h"
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace app {

// A session's input. So far: the trackpad speed, in percent.
class InputModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTrackpadSpeed = 100;
    static constexpr int kMinTrackpadSpeed = 10;
    static constexpr int kMaxTrackpadSpeed = 1000;

    explicit InputModel(engine::Engine* engine, QObject* parent = nullptr);

    int trackpadSpeed() const { return trackpadSpeed_; }
    double trackpadSpeedFactor() const { return trackpadSpeed_ / 100.0; }
    // Absent or out-of-range values read as the default.
    void setTrackpadSpeed(std::optional<int> speed);
    // Reads the session's stored speed from the core; a failed read keeps
    // the current speed and fails the future.
    QFuture<void> updateTrackpadSpeed(const QUuid& sessionId);

    // The session's keyboard mode as the core keeps it; empty while unread.
    const QString& keyboardMode() const { return keyboardMode_; }
    // Re-reads it; none stored reads as "legacy".
    QFuture<void> updateKeyboardMode(const QUuid& sessionId);

    // Modifier keys held on the local side.
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false;
    // Forgets the held modifiers without sending any key.
    void resetModifiers() { shift = ctrl = alt = command = false; }

private:
    QPointer<engine::Engine> engine_;
    int trackpadSpeed_ = kDefaultTrackpadSpeed;
    QString keyboardMode_;
};

} // namespace app
