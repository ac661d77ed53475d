#pragma once

#include <functional>
#include <optional>
#include <string>

namespace core::update {

// The update download, by the keys of the generic calls:
// "download-file-<version>" and "download-data-<id>" are asked;
// "download-new-version", "cancel-downloader", "remove-downloader",
// "extract-update-dmg" and "update-me" are told. Keys of other areas give
// none / false.
std::optional<std::string> common(const std::string& key);
bool setCommon(const std::string& key, const std::string& value);

// Fetches `url` and `url` + ".sig" (http or https only) on the network
// thread; `done` gets the body and the signature (empty when the server has
// none), or the reason the body could not be had.
struct Fetched {
    std::string body;
    std::string signature;
    std::string error;
};
void fetchSigned(const std::string& url, std::function<void(Fetched)> done);

} // namespace core::update
