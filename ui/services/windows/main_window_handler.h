#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

namespace engine {
class Engine;
}

namespace app {

// The main window's answers to the calls of the other windows: it opens
// sessions ("connect"), records windows that report "show" and "hide" as
// active or not, comes to the front, tells its screens, moves tabs, opens
// display windows and rebuilds. A payload of another shape fails the call,
// which the caller receives as an error reply.
QFuture<QVariant> mainWindowMethodHandler(engine::Engine& engine, const QString& method, const QVariant& arguments,
                                          qint64 fromWindowId);

// The log line of a call; the values of "password" and "connToken" stay out.
QString mainWindowCallLogLine(const QString& method, const QVariant& arguments, qint64 fromWindowId);

// Makes mainWindowMethodHandler the engine's handler of inter-window calls.
void installMainWindowMethodHandler(engine::Engine& engine);

} // namespace app
