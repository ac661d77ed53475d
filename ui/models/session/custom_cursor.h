#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

class CursorModel;

// One remote cursor prepared for a native custom cursor: its picture at its
// own size (kept for resizing), and the PNG and hotspot at `scale`.
struct CursorData {
    QString peerId;
    QString id;
    QImage image; // RGBA, 8 bits a channel, unscaled
    double scale = 1;
    QByteArray data; // PNG of the cursor at `scale`
    double hotxOrigin = 0;
    double hotyOrigin = 0;
    double hotx = 0;
    double hoty = 0;
    int width = 0;
    int height = 0;

    // Prepares the PNG for `scale` (never below 12 pixels a side unless the
    // scale is exactly 1) and answers the cursor's name: peer, id and the
    // scaled size times 10^7, joined by "_".
    QString updateGetKey(double scale);
};

// What the cursor plugin gets to make a cursor.
struct PluginCursorRecord {
    QString name;
    QByteArray buffer;
    double hotX = 0;
    double hotY = 0;
    int width = 0;
    int height = 0;

    QVariantMap toMap() const;
};

// The calling side of the "cursorcraft" channel; one per window.
class CursorManager : public QObject {
    Q_OBJECT
public:
    explicit CursorManager(engine::Engine& engine) : engine_(&engine) {}

    // Answers the cursor's name; an empty or failed reply fails the future.
    QFuture<QString> registerCursor(const PluginCursorRecord& record);
    QFuture<void> setSystemCursor(const QString& key);
    QFuture<void> deleteCursor(const QString& key);

private:
    QFuture<QVariant> call(const QString& method, const QVariantMap& arguments);
    QPointer<engine::Engine> engine_;
};

// The name of a registered custom cursor, for the view to activate while
// the pointer is over it; none lets the view decide.
std::optional<QString> buildCursorOfCache(engine::Engine& engine, CursorModel& model, CursorData* data, double scale);

// A built-in cursor, made once per window on first use.
struct PredefinedCursor {
    QImage image;
    std::optional<CursorData> cache;
};
// A translucent blue dot, hotspot in its middle: while the peer sent no cursor.
PredefinedCursor& preDefaultCursor(engine::Engine& engine);
// A prohibition sign under an arrow, hotspot at the top-left: a disabled view.
PredefinedCursor& preForbiddenCursor(engine::Engine& engine);

// Both built-in pictures at their 32 x 32 size.
QImage defaultCursorPicture();
QImage forbiddenCursorPicture();

} // namespace app
