#pragma once

#include "models/shell/consts.h"

#include <QVariantMap>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

// The page of one tab of a session window, made from the window's kind and
// the tab's request (the window request: "id", "password" and the
// session's other values; a terminal's also "terminalId"). Each kind takes
// its pages from one row.
QWidget* buildTabPage(engine::Engine& engine, WindowType kind, const QVariantMap& request);

} // namespace app
