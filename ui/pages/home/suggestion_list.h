#pragma once

#include "models/peers/peer.h"

#include <QFrame>

#include <functional>

class QScrollBar;

namespace engine {
class Engine;
}

namespace app {

class AbModel;
class CircularProgress;

// The ID box's suggestions: one row per peer, of which only the rows in view
// exist as widgets, so a keystroke that matches thousands of peers builds a
// handful of rows. Before the peers are known it shows a progress indicator.
class SuggestionList : public QFrame {
    Q_OBJECT
public:
    SuggestionList(engine::Engine& engine, AbModel& ab, std::function<void(const PeerPtr&)> onSelect,
                   QWidget* parent = nullptr);

    // `ready` false: the peers are still loading.
    void setPeers(PeerList peers, bool ready);
    const PeerList& peers() const { return peers_; }
    bool showsProgress() const;
    QScrollBar* scrollBar() const { return bar_; }

    static constexpr int kTopSpace = 5;
    static constexpr int kRowHeight = 47;
    static constexpr int kRadius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutRows();

    engine::Engine& engine_;
    AbModel& ab_;
    std::function<void(const PeerPtr&)> onSelect_;
    PeerList peers_;
    bool ready_ = true;
    QScrollBar* bar_ = nullptr;
    CircularProgress* progress_ = nullptr;
    QList<QWidget*> rows_;
};

} // namespace app
