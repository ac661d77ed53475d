#include "engine/engine.h"

namespace engine {

Engine::Engine(Entry entry, QStringList arguments, QObject* parent)
    : QObject(parent), entry_(std::move(entry)), arguments_(std::move(arguments))
{
}

Engine::~Engine() = default;

void Engine::run()
{
    if (started_ || !entry_) {
        return;
    }
    started_ = true;
    entry_(*this, arguments_);
}

} // namespace engine
