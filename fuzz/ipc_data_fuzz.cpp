// Reads arbitrary bytes as one IPC frame. Beyond not crashing, a message
// that reads must write and read back to itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = ipc::de_json_data(text);
    if (!message.ok()) return 0;
    const std::string written = ipc::ser_data(message.value());
    auto again = ipc::de_json_data(written);
    if (!again.ok() || !(again.value() == message.value())) std::abort();
    return 0;
}
