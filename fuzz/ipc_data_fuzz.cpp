// Reads arbitrary bytes as one IPC frame. Beyond not crashing, a message
// that reads must write and read back to itself, both as written and with
// its content moved before its tag (the held-value path).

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
    const auto content = written.find(",\"c\":");
    if (content != std::string::npos) {
        const std::string held = "{\"c\":" + written.substr(content + 5, written.size() - content - 6) + "," +
                                 written.substr(1, content - 1) + "}";
        auto from_held = ipc::de_json_data(held);
        if (!from_held.ok() || !(from_held.value() == message.value())) std::abort();
    }
    return 0;
}
