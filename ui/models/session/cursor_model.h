#pragma once

#include "models/input/input_messages.h"
#include "models/base/observable.h"
#include "models/session/custom_cursor.h"

#include <QFuture>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>

namespace app {

class FFI;

// The remote cursor of one session: its position in remote coordinates, the
// origin of the shown displays, the pictures the peer sent by cursor id and
// which one is current, and whether the peer or the local user moves the
// pointer.
class CursorModel : public ChangeNotifier {
    Q_OBJECT
public:
    // Bounds on what a peer can make us keep: a cursor's side (the cursor
    // plugin's bound) and how many cursor pictures a session holds.
    static constexpr int kMaxCursorSide = 1024;
    static constexpr int kMaxCursorImages = 128;
    static constexpr double kNoPosition = -10000;

    // Milliseconds of a monotonic clock; replaced by tests.
    using Clock = std::function<int64_t()>;

    explicit CursorModel(FFI* parent = nullptr);
    ~CursorModel() override;

    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setPeerId(const QString& id) { peerId_ = id; }
    const QString& peerId() const { return peerId_; }
    // The event switch makes each cursor event's id current first.
    void setCurrentCursorId(const QVariant& id) { id_ = id.toString(); }
    QVariant currentCursorId() const { return id_; }

    const std::optional<QImage>& image() const { return image_; }
    double hotx() const { return hotx_; }
    double hoty() const { return hoty_; }
    double x() const { return x_; }
    double y() const { return y_; }
    QPointF offset() const { return {x_, y_}; }
    QPointF displayOrigin() const { return {displayOriginX_, displayOriginY_}; }
    CursorData* cache() { return cache_ ? &*cache_ : nullptr; }
    int imageCount() const { return int(images_.size()); }
    bool hasImage(const QString& id) const { return images_.count(id) != 0; }
    bool gotMouseControl() const { return gotMouseControl_; }
    void setGotMouseControl(bool value) { gotMouseControl_ = value; }

    // The canvas's scale; 1 without a session.
    double scale() const;
    double devicePixelRatio() const;
    // The remote rectangle the view shows.
    QRectF getVisibleRect() const;
    // The remote point under a view point, when the view shows it and it
    // lies on the shown displays.
    std::optional<QPointF> getRemotePosInRect(double x, double y) const;
    bool isInRemoteRect(double x, double y) const { return getRemotePosInRect(x, y).has_value(); }
    // Moves the cursor and the remote pointer to a view point it shows.
    bool move(double x, double y);
    bool shouldBlock(double, double) const { return false; }
    void moveLocal(double x, double y);
    void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);

    QFuture<void> updateCursorData(const QVariantMap& event);
    void updateCursorId(const QVariantMap& event);
    QFuture<void> updateCursorPosition(const QVariantMap& event, const QString& peerId);
    bool isConnIn2Secs();
    bool isPeerControlProtected() const;

    QFuture<void> updatePan(QPointF delta, QPointF position);
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();

    bool hasKey(const QString& key) const { return cacheKeys_.contains(key); }
    void addKey(const QString& key) { cacheKeys_.insert(key); }
    void removeKey(const QString& key) { cacheKeys_.remove(key); }
    void disposeImages();
    void clear();

private:
    struct Picture {
        QImage image;
        double hotx = 0;
        double hoty = 0;
    };
    bool updateCurData();
    void touch(const QString& id);
    void dropLeastRecentlyUsed();
    void deleteCursorsOf(const QString& id);
    void moveRemote(double x, double y);
    int64_t now() const { return clock_(); }

    QPointer<FFI> parent_;
    Clock clock_;
    std::optional<QImage> image_;
    std::map<QString, Picture> images_;
    std::optional<CursorData> cache_;
    std::map<QString, CursorData> cacheMap_;
    QSet<QString> cacheKeys_;
    // Cursor ids, least recently used first.
    std::list<QString> recent_;
    double x_ = kNoPosition;
    double y_ = kNoPosition;
    QString id_ = QStringLiteral("-1");
    double hotx_ = 0;
    double hoty_ = 0;
    double displayOriginX_ = 0;
    double displayOriginY_ = 0;
    std::optional<int64_t> firstUpdateMouseTime_;
    std::optional<QRectF> windowRect_;
    QList<RemoteWindowCoords> remoteWindowCoords_;
    bool gotMouseControl_ = true;
    // None: the peer never took control.
    std::optional<int64_t> lastPeerMouse_;
    QString peerId_;
};

} // namespace app
