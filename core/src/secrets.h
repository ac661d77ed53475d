#pragma once

#include <string>

namespace core::secrets {

// Secrets the stand-in must keep (the two-factor secret, the bot token, a
// peer's OS password) are sealed as the service seals its own: "00" and
// Base64 of a secret box under the machine key. The empty text stays empty.
std::string seal(const std::string& text);
// The plain text of a sealed value; a value that does not open reads empty.
std::string open(const std::string& stored);

} // namespace core::secrets
