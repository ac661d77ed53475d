#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTimer>

namespace engine {
class Engine;
}

namespace app {

// Where a floating window of a session view stands, kept as the
// user-interface option `key` ("x,y"). Moves are written back once they have
// rested 500 ms, so a drag stores one position, not hundreds.
class DraggableKeyPosition : public QObject {
    Q_OBJECT
public:
    static constexpr double kInvalid = -999999;

    DraggableKeyPosition(engine::Engine& engine, QString key, QObject* parent = nullptr);

    const QString& key() const { return key_; }
    QPointF pos() const { return pos_; }
    bool isInvalid() const { return pos_ == QPointF(kInvalid, kInvalid); }
    // Reads the stored position; must run before the first update.
    void load();
    void update(const QPointF& pos);
    // Pulls the position back inside `media` for a window of w x h at
    // `scale`, keeping 28 px free at the bottom; stores only a real change.
    void tryAdjust(double w, double h, double scale, QSizeF media);
    void setStoreDelayMs(int ms) { storeTimer_.setInterval(ms); }

private:
    void store();

    engine::Engine& engine_;
    QString key_;
    QPointF pos_{kInvalid, kInvalid};
    QTimer storeTimer_;
    bool loaded_ = false;
};

// The positions of the chat window, the mobile action bar and the iOS
// controls, one set per window engine (in its registry).
class DraggablePositions : public QObject {
    Q_OBJECT
public:
    explicit DraggablePositions(engine::Engine& engine);

    // Loads chat, mobileActions and ios, in that order.
    void load();

    DraggableKeyPosition chat;
    DraggableKeyPosition mobileActions;
    DraggableKeyPosition ios;
};

} // namespace app
