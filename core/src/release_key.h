#pragma once

// Whatever the stand-in downloads to run or install (update packages, the
// plugin index) carries a detached Ed25519 signature made with the release
// key, and nothing is used before it is checked.

#include <optional>
#include <string>

namespace core::release {

// Base64 of the 32-byte public key: the scripted one, else the built-in one.
std::string publicKey();

// Empty when `signature` (64 bytes) signs `data` under the key; otherwise
// what is wrong.
std::optional<std::string> checkSignature(const std::string& data, const std::string& signature,
                                          const std::string& keyBase64 = publicKey());

} // namespace core::release
