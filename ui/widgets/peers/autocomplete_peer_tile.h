#pragma once

#include "models/peers/peer.h"

#include <QWidget>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

class AbModel;

// One suggestion of the ID box, laid out like a tile card: the platform
// picture on the peer's colour, the online mark, the alias with the id in
// parentheses (or the grouped id), and user@host whatever the build hides on
// cards. A click anywhere runs `onSelect`.
class AutocompletePeerTile : public QWidget {
    Q_OBJECT
public:
    AutocompletePeerTile(engine::Engine& engine, AbModel& ab, PeerPtr peer, std::function<void()> onSelect,
                         QWidget* parent = nullptr);

    const PeerPtr& peer() const { return peer_; }
    // The first line as shown, and the second.
    QString titleText() const;
    QString detailText() const;
    QSize sizeHint() const override { return {280, 42}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PeerPtr peer_;
    std::function<void()> onSelect_;
    QList<QColor> tagColors_;
    bool hovered_ = false;
};

} // namespace app
