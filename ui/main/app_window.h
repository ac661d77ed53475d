#pragma once

class QString;
class QWidget;

namespace engine {
class Engine;
}

namespace app {

struct RoleDecision;

// Builds the window's application widget: the page of the window's kind,
// rebuildable, under the window's overlay, painted in the window's theme,
// and titled `title` unless that is null. None when the engine shows no view.
QWidget* buildAppWindow(engine::Engine& engine, const RoleDecision& decision, const QString& title);

} // namespace app
