#pragma once

// Writing and reading one IPC frame's JSON text.

#include <string>
#include <string_view>

#include "ipc/data.h"
#include "ipc/read_error.h"
#include "vesk_common/result.h"

namespace ipc {

// The compact JSON text of one message, as the peer expects it byte for byte.
std::string ser_data(const Data& message);
// Appends the message's text to `out`.
void ser_data_to(std::string& out, const Data& message);

// Reads one frame's text. A refusal yields an error of its kind and no
// message; arrays and objects nest at most 127 levels deep. The message owns
// all its data; nothing refers back into `text`.
vesk_common::Result<Data, ReadError> de_json_data(std::string_view text);

} // namespace ipc
