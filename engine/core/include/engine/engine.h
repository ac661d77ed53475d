#pragma once

#include "engine/method_channel.h"
#include "engine/object_registry.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace engine {

class PluginRegistrar;

// One user-interface engine: one window's loop-side context. Everything the
// user interface treats as process-wide lives here, once per window: the
// object registry, the messenger to the plugins, the registered plugins and
// the window id. Objects of other layers (the core bridge, the shell's
// services, the models) live in the registry; only the plugin registrars are
// QObject children.
class Engine : public QObject {
    Q_OBJECT
public:
    // The entry the engine runs when started: App's main with this engine's arguments.
    using Entry = std::function<void(Engine&, const QStringList&)>;

    Engine(Entry entry, QStringList arguments, QObject* parent = nullptr);
    ~Engine() override;

    const QStringList& arguments() const { return arguments_; }
    const Entry& entry() const { return entry_; }

    // Runs the entry once; later calls do nothing.
    void run();
    bool started() const { return started_; }

    // The object that shows this engine's pages (a QWidget in a window),
    // set by the windowing layer.
    QObject* view() const { return view_; }
    void setView(QObject* view) { view_ = view; }

    // 0 for the first window of the process; the multi-window plugin numbers the others.
    qint64 windowId() const { return windowId_; }
    void setWindowId(qint64 id) { windowId_ = id; }

    // The user interface's side of the messenger (its method channels)...
    BinaryMessenger& messenger() { return uiSide_; }
    // ...and the side the plugins answer on.
    BinaryMessenger& platformMessenger() { return platformSide_; }

    ObjectRegistry& registry() { return registry_; }

    // The registrar for a plugin key; the same key gives the same registrar.
    PluginRegistrar* registrarForPlugin(const QString& key);
    // Plugin keys in the order they were first registered.
    const QStringList& pluginKeys() const { return pluginKeys_; }
    bool hasPlugin(const QString& key) const { return pluginKeys_.contains(key); }

private:
    Entry entry_;
    QStringList arguments_;
    QObject* view_ = nullptr;
    qint64 windowId_ = 0;
    bool started_ = false;
    BinaryMessenger uiSide_;
    BinaryMessenger platformSide_;
    ObjectRegistry registry_;
    QStringList pluginKeys_;
};

} // namespace engine
