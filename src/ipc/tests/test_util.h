#pragma once

#include <string>
#include <string_view>

#include "ipc/json.h"

namespace ipc_test {

// "ok" for a text that reads, else the reader's error text.
inline std::string read_error(std::string_view text) {
    auto result = ipc::de_json_data(text);
    return result.ok() ? std::string("ok") : result.error().text;
}

// The written text with its content moved in front of the tag, so the
// content goes through the held-value path.
inline std::string content_first(const std::string& written) {
    const auto tag_end = written.find(",\"c\":");
    if (tag_end == std::string::npos) return written;
    const std::string tag = written.substr(1, tag_end - 1);  // "t":"Name"
    const std::string content = written.substr(tag_end + 5, written.size() - tag_end - 6);
    return "{\"c\":" + content + "," + tag + "}";
}

// The written text as the array form [name, content].
inline std::string array_form(const std::string& written) {
    const auto name_start = written.find("\"t\":") + 4;
    const auto tag_end = written.find(",\"c\":");
    if (tag_end == std::string::npos) {
        return "[" + written.substr(name_start, written.size() - name_start - 1) + ",null]";
    }
    return "[" + written.substr(name_start, tag_end - name_start) + "," +
           written.substr(tag_end + 5, written.size() - tag_end - 6) + "]";
}

} // namespace ipc_test
