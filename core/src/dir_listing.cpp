#include "dir_listing.h"

#include "dispatch.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

namespace core {

std::string listDirectory(int64_t id, const std::string& path, bool includeHidden)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        throw CoreError{"IO", "cannot read " + path + ": " + ec.message()};
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!includeHidden && !name.empty() && name[0] == '.') {
            continue;
        }
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0) {
            continue; // a dangling link or an entry that went away
        }
        const bool link = entry.is_symlink(ec);
        const bool dir = S_ISDIR(st.st_mode);
        entries.push_back({{"entry_type", dir ? (link ? 1 : 0) : (link ? 5 : 4)},
                           {"modified_time", static_cast<int64_t>(st.st_mtime)},
                           {"name", name},
                           {"size", dir ? 0 : static_cast<int64_t>(st.st_size)}});
    }
    return nlohmann::json{{"id", id}, {"path", path}, {"entries", std::move(entries)}}.dump();
}

} // namespace core
