#pragma once

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/platform_ffi.h"

#include <QString>

namespace app {

// The window's core, for code that holds the window's engine: the binding of
// the window's PlatformFFI. Throws std::logic_error before the binding is up.
inline bridge::PelloraImpl& coreOf(engine::Engine& engine)
{
    return engine.registry().get<PlatformFFI>().core();
}

// The window's core, or null while its binding is not up: for code that
// skips its work until then.
inline bridge::PelloraImpl* boundCoreOf(engine::Engine& engine)
{
    PlatformFFI& platform = engine.registry().get<PlatformFFI>();
    return platform.hasBinding() ? &platform.core() : nullptr;
}

// A version text as a number that orders versions, as the core reads it.
inline long long versionToNumber(engine::Engine& engine, const QString& version)
{
    return coreOf(engine).versionToNumber(version);
}

} // namespace app
