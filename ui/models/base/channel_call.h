#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

namespace engine {
class Engine;
}

namespace app {

// One method call on a plugin channel of the window: the reply's value (an
// invalid QVariant for an empty reply); an error reply, a method the plugin
// does not know, or a window that is gone fail the future.
QFuture<QVariant> callChannel(engine::Engine* engine, const QString& channel, const QString& method,
                              const QVariant& arguments = {});

} // namespace app
