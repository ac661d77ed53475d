#pragma once

#include <QObject>

namespace engine {

class BinaryMessenger;
class Engine;

// What a plugin gets when it registers with one engine: the plugins' side of
// the engine's messenger and the engine's view. Plugin objects are made
// children of their registrar, so they live exactly as long as the engine.
class PluginRegistrar : public QObject {
    Q_OBJECT
public:
    PluginRegistrar(Engine& engine, const QString& key);

    Engine& engine() const { return engine_; }
    BinaryMessenger& messenger() const;
    // The widget the engine draws into (a QWidget); null before the view exists.
    QObject* view() const;

private:
    Engine& engine_;
};

} // namespace engine
