/*
 * Holds three small models that views observe for a running session: quality figures, recording
 * state and the peer's elevation state. The first two reach the core through the session object
 * they were given and do nothing there once it is gone; the elevation model is purely fed from
 * outside.
 */
#pragma once

#include "models/session/texture_model.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/base/observable.h"

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace engine {
class Engine;
}

namespace app {

// The figures the core reports about a running session.
struct QualityMonitorData {
    // Each figure stays empty until an event brings it, then keeps its last value when later
    // events leave its key out.
    std::optional<QString> speed;
    // One rate, or one per display separated by spaces when all displays are shown.
    std::optional<QString> fps;
    std::optional<QString> delay;
    std::optional<QString> targetBitrate;
    std::optional<QString> codecFormat;
    std::optional<QString> chroma;
};

class QualityMonitorModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit QualityMonitorModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    bool show() const { return show_; }
    const QualityMonitorData& data() const { return data_; }
    QFuture<void> checkShowQualityMonitor(QUuid sessionId);
    void updateQualityStatus(const QVariantMap& event);

private:
    // Becomes null when the session object is destroyed, so it is checked before use.
    QPointer<FFI> parent_;
    bool show_ = false;
    QualityMonitorData data_;
};

class RecordingModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit RecordingModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    bool start() const { return start_; }
    void updateStatus(bool start);
    // Asks the core to start or stop; the state follows the core's answer.
    QFuture<void> toggle();

private:
    QPointer<FFI> parent_;
    // Toggle reads this to choose between start and stop but leaves it unchanged.
    bool start_ = false;
};

struct PeerInfo;

class ElevationModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    bool running() const { return running_; }
    bool canElevate() const { return canElevate_; }
    bool showRequestMenu() const { return canElevate_ && !running_; }
    void onPeerInfo(const PeerInfo& pi);
    void onPortableServiceEvent(bool running) { running_ = running; }

private:
    bool running_ = false;
    bool canElevate_ = false;
};

} // namespace app
