#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// A directory as the file panes read it: {"id", "path", "entries": [{"entry_type",
// "modified_time", "name", "size"}]}; entry types 0 (folder), 1 (link to a
// folder), 4 (file), 5 (link to a file). A name that is no UTF-8 is listed
// with U+FFFD in place of each byte that cannot be read, and goes into
// `unreadable` (when given) as listed. Throws CoreError when the folder
// cannot be read.
std::string listDirectory(int64_t id, const std::string& path, bool includeHidden,
                          std::vector<std::string>* unreadable = nullptr);

// The text with U+FFFD in place of each byte that is no part of UTF-8.
std::string replaceInvalidUtf8(const std::string& text);

// What the user is told of names a listing could only show with U+FFFD in
// them; empty when there were none.
std::string unreadableNamesNotice(const std::string& folder, const std::vector<std::string>& names);

} // namespace core
