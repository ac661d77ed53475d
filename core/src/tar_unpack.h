#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Unpacks a gzip-compressed tar archive into `into`, which is made anew (what
// was there goes first). Only folders and regular files come out, with the
// archive's read, write and run bits and nothing more: no owner, no set-id or
// sticky bit, no link, device or FIFO (those entries are passed over). A name
// that is absolute or climbs with ".." fails the whole unpack. Answers why it
// failed, none on success; after a failure nothing of it is left at `into`.
std::optional<std::string> unpackTarGz(std::string_view archive, const std::filesystem::path& into);

} // namespace core
