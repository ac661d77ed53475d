#include "main_gui_window.h"

#include "core/core_exports.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"

namespace runner {

MainGuiWindow::MainGuiWindow(QStringList arguments, QWidget* parent)
    : QMainWindow(parent), arguments_(std::move(arguments))
{
}

MainGuiWindow::~MainGuiWindow() = default;

void MainGuiWindow::awakeFromNib()
{
    pellora_core_main();
    engine_ = std::make_unique<engine::Engine>(&app::main, arguments_);
    setCentralWidget(new engine::EngineView(*engine_));
    engine_->run();
}

} // namespace runner
