#pragma once

#include "core_exports.h"
#include "host_channel.h"
#include "plugin_registrant.h"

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
    MainGuiWindow(QStringList arguments, CoreExports core, HostServices services = {},
                  QWidget* parent = nullptr);
    ~MainGuiWindow() override;

    // Start-up of the first window: core first, then the engine that runs App,
    // the host channel, the plugins and the further windows' set-up.
    void awakeFromNib();

    engine::Engine* engine() const { return engine_.get(); }
    const FirstWindowPlugins& plugins() const { return plugins_; }

    // Ordering on screen: the window manager keeps the window hidden until the
    // user interface first asks for it.
    void setVisible(bool visible) override;

private:
    QStringList arguments_;
    CoreExports core_;
    HostServices services_;
    std::unique_ptr<engine::Engine> engine_;
    FirstWindowPlugins plugins_;
};

} // namespace runner
