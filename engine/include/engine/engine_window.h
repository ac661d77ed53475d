#pragma once

#include <QWidget>

#include <memory>

namespace engine {

class Engine;
class EngineView;

// A top-level window that owns its engine: every further window of the process.
class EngineWindow : public QWidget {
    Q_OBJECT
public:
    explicit EngineWindow(std::unique_ptr<Engine> engine, QWidget* parent = nullptr);
    ~EngineWindow() override;

    Engine& engine() const { return *engine_; }
    EngineView* view() const { return view_; }

private:
    std::unique_ptr<Engine> engine_;
    EngineView* view_ = nullptr;
};

} // namespace engine
