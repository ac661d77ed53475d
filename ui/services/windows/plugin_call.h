#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace engine {
class Engine;
}

namespace app {

// A plugin's or another window's error answer, or a method nobody took.
class PluginCallError : public std::runtime_error {
public:
    PluginCallError(QString code, const QString& message)
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), code_(std::move(code))
    {
    }
    const QString& code() const { return code_; }

private:
    QString code_;
};

// Sends `method` on one of the engine's channels. The future has the reply's
// value, or fails with PluginCallError for an error or a method that no
// handler took. Replies arrive on the engine's loop; when the engine goes
// first, the future is canceled.
QFuture<QVariant> pluginCall(engine::Engine& engine, const QString& channel, const QString& method,
                             const QVariant& arguments = {});

// An operation on the first window of the process (main window, connection
// manager, install page) through the window-manager plugin, or on the widget
// itself where the engine has no such plugin. A failure answers null.
QFuture<QVariant> firstWindowCall(engine::Engine& engine, const QString& method, const QVariantMap& arguments = {});

} // namespace app
