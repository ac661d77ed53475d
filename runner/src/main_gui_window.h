#pragma once

#include <QMainWindow>

#include <memory>

namespace engine {
class Engine;
}

namespace runner {

// The main window of the process; its start-up wires the core library and the
// first engine together.
class MainGuiWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainGuiWindow(QStringList arguments, QWidget* parent = nullptr);
    ~MainGuiWindow() override;

    // Start-up of the first window: core first, then the engine that runs App.
    void awakeFromNib();

    engine::Engine* engine() const { return engine_.get(); }

private:
    QStringList arguments_;
    std::unique_ptr<engine::Engine> engine_;
};

} // namespace runner
