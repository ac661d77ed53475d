#pragma once

// Writing and reading one IPC frame's JSON text.

#include <string>
#include <string_view>

#include "ipc/data.h"
#include "vesk_common/result.h"

namespace ipc {

// The compact JSON text of one message, as the peer expects it byte for byte.
std::string ser_data(const Data& message);
// Appends the message's text to `out`.
void ser_data_to(std::string& out, const Data& message);

// Reads one frame's text. Any refusal (syntax, shape, range, nesting deeper
// than 127 levels) yields an InvalidData error and no message. The message
// owns all its data; nothing refers back into `text`.
vesk_common::Result<Data> de_json_data(std::string_view text);

} // namespace ipc
