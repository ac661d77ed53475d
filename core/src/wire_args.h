#pragma once

#include "core/wire_abi.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace core {

// One decoded argument. The core owns every list record it is handed, so
// the take* functions copy the contents out and release the record.
// std::monostate is an absent optional text.
using Arg = std::variant<std::monostate, bool, int64_t, uint64_t, std::string, std::vector<int32_t>,
                         std::vector<std::string>>;

Arg takeText(wire_uint_8_list* list);
Arg takeOptText(wire_uint_8_list* list);
Arg takeUuid(wire_uint_8_list* list);
Arg takeBytes(wire_uint_8_list* list);
Arg takeStringList(wire_StringList* list);
Arg takeInt32List(wire_int_32_list* list);

} // namespace core
