#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc/json.h"

namespace ipc_test {

// The reader's error for `text`, none when it reads.
inline std::optional<ipc::ReadError> read_error(std::string_view text) {
    auto result = ipc::de_json_data(text);
    if (result.ok()) return std::nullopt;
    return result.error();
}

// What a row of a reader table expects: a message (no kind), or an error of
// `kind` whose text is `text`; an empty text takes any, and one ending in
// "*" takes any text it begins.
struct Expected {
    std::optional<ipc::ReadErrorKind> kind;
    std::string text = {};
};
inline const Expected reads{};

inline std::ostream& operator<<(std::ostream& out, const Expected& e) {
    if (!e.kind) return out << "a message";
    out << *e.kind;
    if (!e.text.empty()) out << ": " << e.text;
    return out;
}

inline ::testing::AssertionResult reads_as(std::string_view text, const Expected& expected) {
    const auto error = read_error(text);
    bool matches = error.has_value() == expected.kind.has_value();
    if (matches && error) {
        const std::string& want = expected.text;
        const bool text_matches =
            want.empty() || (want.ends_with('*') ? error->text.starts_with(want.substr(0, want.size() - 1))
                                                 : error->text == want);
        matches = error->kind == *expected.kind && text_matches;
    }
    if (matches) return ::testing::AssertionSuccess();
    std::ostringstream got;
    if (error) {
        got << *error;
    } else {
        got << "a message";
    }
    return ::testing::AssertionFailure() << text << "\n  gave " << got.str() << "\n  want " << expected;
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
