/*
 * Declares the state holders of one session: picture, cursor, canvas, textures, quality figures,
 * recording and elevation. Each is a ChangeNotifier that keeps its own values and shares none with
 * the others. All but ElevationModel reach the session object through a QPointer; they pass no
 * QObject parent, so that pointer gives no ownership and turns null when the session object is
 * destroyed. The small inline setters only store their value and notify nobody.
 */
#pragma once

#include "models/model/ffi.h"
#include "models/model/observable.h"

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

// The picture of a session. Decoding arrives with the frame view; until then
// a frame is handed straight back so the core can deliver the next one.
class ImageModel : public ChangeNotifier {
    Q_OBJECT
public:
    using FirstImageCallback = std::function<void(const QString& peerId)>;
    // The base gets nullptr on purpose of ownership: the FFI object does not delete this model as
    // a QObject child, so its lifetime must be managed elsewhere. Converting the pointer for
    // QPointer needs the full FFI type, hence the include of ffi.h rather than a forward
    // declaration.
    explicit ImageModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}

    // Takes the lent frame of `display` and always hands it back.
    QFuture<void> onRgba(int display, std::span<const uint8_t> rgba);
    // Appends without looking for duplicates, so a callback added twice is stored twice. Whatever
    // a callback captures stays alive at least until the list is cleared or the model destroyed.
    void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage_.push_back(std::move(callback)); }
    void clearCallbacksOnFirstImage() { callbacksOnFirstImage_.clear(); }
    void runCallbacksOnFirstImage(const QString& peerId);
    // Already finished when returned, so a caller can chain on it without waiting; no member
    // changes.
    QFuture<void> dropImage() { return QtFuture::makeReadyFuture(); }
    bool useTextureRender() const { return useTextureRender_; }
    void setUseTextureRender(bool on) { useTextureRender_ = on; }
    int framesSeen() const { return framesSeen_; }

private:
    // Becomes null when the session object is destroyed, so test it before each use, above all in
    // code that runs after an asynchronous call.
    QPointer<FFI> parent_;
    QList<FirstImageCallback> callbacksOnFirstImage_;
    bool useTextureRender_ = false;
    int framesSeen_ = 0;
};

// The remote cursor: its pictures by id, the one shown, the display origin.
class CursorModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit CursorModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    void setPeerId(const QString& id) { peerId_ = id; }
    const QString& peerId() const { return peerId_; }
    // Held as a QVariant, so an invalid value can stand for no cursor chosen yet, which is also
    // the state after construction.
    void setCurrentCursorId(const QVariant& id) { currentId_ = id; }
    const QVariant& currentCursorId() const { return currentId_; }
    QFuture<void> updateCursorData(const QVariantMap& data);
    void updateCursorId(const QVariantMap& event);
    QFuture<void> updateCursorPosition(const QVariantMap& event, const QString& peerId);
    void updateDisplayOrigin(double x, double y, bool updateCursorPos = false);
    const QPointF& displayOrigin() const { return origin_; }
    const QVariantMap& cursorData() const { return data_; }
    void clear();

private:
    QPointer<FFI> parent_;
    QString peerId_;
    QVariant currentId_;
    QVariantMap data_;
    QPointF origin_;
};

// The view's scale and offsets; computed with the frame view.
class CanvasModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit CanvasModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    void setPeerId(const QString& id) { peerId_ = id; }
    const QString& peerId() const { return peerId_; }
    QFuture<void> updateViewStyle(bool refreshMousePos = true);
    QFuture<void> updateScrollStyle();
    void tryUpdateScrollStyle(int delayMs);
    // Exposes a counter, not a scale: compare two readings to see whether updates were counted in
    // between.
    int viewStyleUpdates() const { return viewStyleUpdates_; }
    void clear();

private:
    QPointer<FFI> parent_;
    QString peerId_;
    int viewStyleUpdates_ = 0;
};

// Per-display textures of a session.
class TextureModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit TextureModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    void updateCurrentDisplay(int display) { display_ = display; }
    int currentDisplay() const { return display_; }
    void setTextureType(int display, bool gpuTexture);
    std::optional<bool> gpuTexture(int display) const;

private:
    QPointer<FFI> parent_;
    int display_ = 0;
    // A plain list of pairs: unlike a map, the container itself does not stop a display from
    // appearing twice, so code that adds entries has to see to that.
    QList<std::pair<int, bool>> types_;
};

// The figures the core reports about a running session.
struct QualityMonitorData {
    // Each figure is optional so that one not reported stays distinct from one reported as empty
    // text.
    std::optional<QString> speed;
    std::optional<QString> fps;
    std::optional<QString> delay;
    std::optional<QString> targetBitrate;
    std::optional<QString> codecFormat;
    std::optional<QString> chroma;
};

// Visibility and figures are held apart: data() can be read whatever show() returns.
class QualityMonitorModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit QualityMonitorModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    bool show() const { return show_; }
    const QualityMonitorData& data() const { return data_; }
    QFuture<void> checkShowQualityMonitor(const QUuid& sessionId);
    void updateQualityStatus(const QVariantMap& event);

private:
    QPointer<FFI> parent_;
    bool show_ = false;
    QualityMonitorData data_;
};

class RecordingModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit RecordingModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    // Returns the stored state and starts nothing; the request to the core goes through toggle.
    bool start() const { return start_; }
    void updateStatus(bool start);
    // Asks the core to start or stop; the state follows the core's answer.
    QFuture<void> toggle();

private:
    QPointer<FFI> parent_;
    bool start_ = false;
};

// Named here only for a reference parameter, so the declaration is enough.
struct PeerInfo;

class ElevationModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    bool running() const { return running_; }
    bool canElevate() const { return canElevate_; }
    // Worked out from both flags on each call, so it cannot go stale: canElevate_ true with
    // running_ false gives true, and a running service hides the menu again.
    bool showRequestMenu() const { return canElevate_ && !running_; }
    void onPeerInfo(const PeerInfo& pi);
    void onPortableServiceEvent(bool running) { running_ = running; }

private:
    bool running_ = false;
    bool canElevate_ = false;
};

} // namespace app
