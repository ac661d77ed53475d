#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace core {

// How deep the stand-in's own files may nest. Their real content is a few
// levels deep; a document nested deeper is refused as a whole, because
// writing it out again recurses once per level.
inline constexpr int kMaxFileNesting = 128;

enum class JsonFault { None, Malformed, TooDeep };

// What reading a file's text gave: a document, or why there is none.
template <class Json>
struct JsonReading {
    Json doc;
    JsonFault fault = JsonFault::None;
};

// Parses `text` (as nlohmann::json or ordered_json), refusing it when objects
// and arrays nest more than kMaxFileNesting deep. The parser keeps no call
// stack per level, and nothing below the bound is built.
template <class Json = nlohmann::json>
JsonReading<Json> readBoundedJson(std::string_view text)
{
    bool tooDeep = false;
    // The callback's depth counts the containers around the one starting;
    // returning false drops the starting one while the rest of the text is
    // still checked.
    const auto bound = [&tooDeep](int depth, typename Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxFileNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    JsonReading<Json> reading;
    reading.doc = Json::parse(text, bound, false);
    if (reading.doc.is_discarded()) {
        reading.fault = JsonFault::Malformed;
    } else if (tooDeep) {
        reading.fault = JsonFault::TooDeep;
    }
    if (reading.fault != JsonFault::None) {
        reading.doc = Json();
    }
    return reading;
}

// The warning text of a fault, for the file's one line on stderr.
std::string describe(JsonFault fault);

} // namespace core
