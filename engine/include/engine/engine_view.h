#pragma once

#include <QWidget>

namespace engine {

class Engine;

// The widget an engine draws into: the content of its window.
class EngineView : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(Engine& engine, QWidget* parent = nullptr);

    Engine& engine() const { return engine_; }

    // Replaces the page shown by this engine.
    void setPage(QWidget* page);

private:
    Engine& engine_;
    QWidget* page_ = nullptr;
};

} // namespace engine
