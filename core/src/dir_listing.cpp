/*
 * Turns one folder on disk into the JSON text the file panes show, and keeps that text valid UTF-8
 * whatever bytes the names hold. listDirectory passes the names and the path through
 * replaceInvalidUtf8 and hands the altered names back to the caller, who can give them to
 * unreadableNamesNotice for one sentence to the user. Nothing is kept between calls.
 */
#include "dir_listing.h"

#include "dispatch.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

namespace core {

std::string replaceInvalidUtf8(const std::string& text)
{
    // A JSON string with the replacement handler holds exactly that text;
    // its quotes and escapes are undone by reading it back.
    return nlohmann::json::parse(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

std::string unreadableNamesNotice(const std::string& folder, const std::vector<std::string>& names)
{
    if (names.empty()) {
        return {};
    }
    std::string shown;
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
        shown += (i ? ", " : "") + names[i];
    }
    // At most three names are spelled out: five names a to e end as "a, b, c, ..." after a count
    // of 5.
    if (names.size() > 3) {
        shown += ", ...";
    }
    return std::to_string(names.size()) + (names.size() == 1 ? " name" : " names") + " in "
           + replaceInvalidUtf8(folder) + " could not be read as text and " + (names.size() == 1 ? "is" : "are")
           + " shown with \xEF\xBF\xBD in place of what could not be read: " + shown;
}

std::string listDirectory(int64_t id, const std::string& path, bool includeHidden, std::vector<std::string>* unreadable)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        throw CoreError{"IO", "cannot read " + replaceInvalidUtf8(path) + ": " + ec.message()};
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        if (!includeHidden && !name.empty() && name[0] == '.') {
            continue;
        }
        struct stat st {};
        // stat follows links, so a link takes the size, time and kind of what it names; whether it
        // is a link is asked apart below.
        if (::stat(entry.path().c_str(), &st) != 0) {
            continue; // a dangling link or an entry that went away
        }
        const bool link = entry.is_symlink(ec);
        const bool dir = S_ISDIR(st.st_mode);
        // One name that is no text must not cost the whole listing.
        if (std::string readable = replaceInvalidUtf8(name); readable != name) {
            name = std::move(readable);
            if (unreadable) {
                unreadable->push_back(name);
            }
        }
        // A folder's size is given as 0; a link to a 10-byte file becomes type 5 with size 10.
        entries.push_back({{"entry_type", dir ? (link ? 1 : 0) : (link ? 5 : 4)},
                           {"modified_time", static_cast<int64_t>(st.st_mtime)},
                           {"name", std::move(name)},
                           {"size", dir ? 0 : static_cast<int64_t>(st.st_size)}});
    }
    return nlohmann::json{{"id", id}, {"path", replaceInvalidUtf8(path)}, {"entries", std::move(entries)}}.dump();
}

} // namespace core
