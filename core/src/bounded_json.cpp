/*
 * Turns the fault of a bounded JSON reading into warning text; no fault gives an empty text.
 */
#include "bounded_json.h"

namespace core {

std::string describe(JsonFault fault)
{
    switch (fault) {
    case JsonFault::None:
        return {};
    case JsonFault::Malformed:
        return "not valid JSON";
    case JsonFault::TooDeep:
        return "nested deeper than " + std::to_string(kMaxFileNesting) + " levels";
    }
    return {};
}

} // namespace core
