#include "engine/engine.h"

#include "engine/plugin_registrar.h"

namespace engine {

Engine::Engine(Entry entry, QStringList arguments, QObject* parent)
    : QObject(parent),
      entry_(std::move(entry)),
      arguments_(std::move(arguments)),
      uiSide_(this),
      platformSide_(this),
      registry_(*this)
{
    BinaryMessenger::pair(uiSide_, platformSide_);
}

Engine::~Engine()
{
    // Registry objects may hold pointers into plugins and reach the engine's
    // messengers while they go: they go first, while all of the engine is there.
    registry_.clear();
}

void Engine::run()
{
    if (started_ || !entry_) {
        return;
    }
    started_ = true;
    entry_(*this, arguments_);
}

PluginRegistrar* Engine::registrarForPlugin(const QString& key)
{
    if (auto* existing = findChild<PluginRegistrar*>(key, Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    pluginKeys_.append(key);
    return new PluginRegistrar(*this, key);
}

PluginRegistrar::PluginRegistrar(Engine& engine, const QString& key) : QObject(&engine), engine_(engine)
{
    setObjectName(key);
}

BinaryMessenger& PluginRegistrar::messenger() const
{
    return engine_.platformMessenger();
}

QObject* PluginRegistrar::view() const
{
    return engine_.view();
}

} // namespace engine
