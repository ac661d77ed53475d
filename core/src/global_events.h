#pragma once

#include <cstdint>
#include <string>

namespace core::events {

// Each window opens one global event stream; events go to all of them.
void addStream(int64_t port, const std::string& appType);
void broadcast(const std::string& json);

} // namespace core::events
