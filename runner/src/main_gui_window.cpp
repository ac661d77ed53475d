/*
 * Brings up the first window in a fixed order: the core's main, the engine with its view, the host
 * channel, the plugins and last a queued run of the engine's entry. setVisible relies on the
 * window manager pointer from plugin registration, so before that it holds nothing back.
 */
#include "main_gui_window.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/plugins/window_manager.h"
#include "engine/plugins/windowfleet.h"
#include "main/main.h"

#include <QMetaObject>

namespace runner {

MainGuiWindow::MainGuiWindow(QStringList arguments, CoreExports core, HostServices services, QWidget* parent)
    : QMainWindow(parent), arguments_(std::move(arguments)), core_(std::move(core)), services_(std::move(services))
{
    // Filled in here so that the first window and all further ones share one microphone object.
    if (!services_.microphone) {
        services_.microphone = systemMicrophoneAccess();
    }
}

// Members are destroyed before the widget base deletes its children, so without this line the
// engine would go first.
MainGuiWindow::~MainGuiWindow()
{
    // The pages go before their engine.
    delete takeCentralWidget();
}

void MainGuiWindow::awakeFromNib()
{
    // A second call does nothing, so the core's main is not run again.
    if (engine_) {
        return;
    }
    if (core_.coreMain) {
        core_.coreMain();
    }
    engine_ = std::make_unique<engine::Engine>(&app::main, arguments_);
    const QRect frame = geometry();
    setCentralWidget(new engine::EngineView(*engine_));
    setGeometry(frame);

    installHostChannel(*engine_->registrarForPlugin(QLatin1String(kHostPluginKey)), services_);
    plugins_ = registerFirstWindowPlugins(*engine_);
    const HostServices services = services_;
    plugins_.fleet->setOnWindowCreated([services](engine::Engine& e) { setUpFurtherWindow(e, services); });

    // App's entry runs from the loop, as the toolkit's engine runs it after start-up.
    QPointer<engine::Engine> started(engine_.get());
    QMetaObject::invokeMethod(
        this,
        [started] {
            if (started) {
                started->run();
            }
        },
        Qt::QueuedConnection);
}

void MainGuiWindow::setVisible(bool visible)
{
    if (visible && plugins_.windowManager && plugins_.windowManager->keepsHidden()) {
        return;
    }
    QMainWindow::setVisible(visible);
}

} // namespace runner
