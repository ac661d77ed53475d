#pragma once

#include <string>

namespace core {

// A directory as the file panes read it: {"id", "path", "entries": [{"entry_type",
// "modified_time", "name", "size"}]}; entry types 0 (folder), 1 (link to a
// folder), 4 (file), 5 (link to a file). Throws CoreError when unreadable.
std::string listDirectory(int64_t id, const std::string& path, bool includeHidden);

} // namespace core
