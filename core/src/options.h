#pragma once

#include <string>

namespace core {

// Core options: kept by the running service when there is one, else by the
// stand-in's own store. The two-factor secret and the bot token are stored
// sealed; getOption answers what is stored.
std::string getOption(const std::string& key);
void setOption(const std::string& key, const std::string& value);

} // namespace core
