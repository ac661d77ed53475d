#pragma once

#include <QStringList>

namespace engine {
class Engine;
}

namespace app {

// App's entry, run by every window's engine with that window's arguments.
void main(engine::Engine& engine, const QStringList& arguments);

} // namespace app
