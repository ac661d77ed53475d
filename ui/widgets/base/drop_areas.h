#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

// Files dragged onto the window from other applications. The engine's
// drop-target plugin reports a drop on the whole view with its position;
// this hands the dropped local paths to the registered area under that
// position, if one is shown there. One per window, in its registry.
class DropAreas : public QObject {
public:
    using OnDrop = std::function<void(const QStringList& paths)>;

    explicit DropAreas(engine::Engine& engine);
    ~DropAreas() override;

    // `area` takes the drops on it while it lives.
    void add(QWidget* area, OnDrop onDrop);

private:
    struct Area {
        QPointer<QWidget> widget;
        OnDrop onDrop;
    };
    void drop(const QPointF& at, const QStringList& paths);

    engine::Engine& engine_;
    std::vector<Area> areas_;
};

} // namespace app
