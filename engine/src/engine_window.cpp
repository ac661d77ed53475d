#include "engine/engine_window.h"

#include "engine/engine.h"
#include "engine/engine_view.h"

#include <QVBoxLayout>

namespace engine {

EngineWindow::EngineWindow(std::unique_ptr<Engine> engine, QWidget* parent)
    : QWidget(parent, Qt::Window), engine_(std::move(engine))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new EngineView(*engine_, this);
    layout->addWidget(view_);
}

EngineWindow::~EngineWindow()
{
    // Pages may reach their engine while they go, so they go first.
    delete view_;
    engine_.reset();
}

} // namespace engine
