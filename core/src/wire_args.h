#pragma once

#include "core/wire_abi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// The core owns every list record it is handed, so these copy the contents
// out and release the record.
std::string takeText(wire_uint_8_list* list);
std::optional<std::string> takeOptText(wire_uint_8_list* list);
// A session id: 16 bytes in, its 36-character text form out.
std::string takeUuid(wire_uint_8_list* list);
std::string takeBytes(wire_uint_8_list* list);
std::vector<std::string> takeStringList(wire_StringList* list);
std::vector<int32_t> takeInt32List(wire_int_32_list* list);

} // namespace core
