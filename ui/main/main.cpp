#include "main/main.h"

#include "engine/engine.h"
#include "engine/engine_view.h"

#include <QWidget>

namespace app {

void main(engine::Engine& engine, const QStringList& /*arguments*/)
{
    auto* view = qobject_cast<engine::EngineView*>(engine.view());
    if (!view) {
        return;
    }
    view->setPage(new QWidget);
    if (QWidget* window = view->window()) {
        window->setWindowTitle(QStringLiteral("Pellora"));
        window->show();
    }
}

} // namespace app
