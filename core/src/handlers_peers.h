#pragma once

#include "dispatch.h"

#include <nlohmann/json.hpp>

#include <string>

namespace core::peers {

// A stored peer in the full form the peer lists carry.
nlohmann::ordered_json fullForm(const std::string& id);

// The stored, favourite and discovered peers, online queries, and the
// switches of a custom client build.
void registerHandlers(Handlers& handlers);

} // namespace core::peers
