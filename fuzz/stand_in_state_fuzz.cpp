// The stand-in core's state and scripted-answer files as found on disk. A
// file that reads writes again (the step that recursed once per level) and
// reads back to the same document; nothing deeper than the bound reads.

#include "bounded_json.h"
#include "fuzz_support.h"

#include <string_view>

namespace {

int depth_of(const nlohmann::json& value)
{
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& child : value) {
            deepest = std::max(deepest, depth_of(child));
        }
        return deepest + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reading = core::readBoundedJson(text);
    if (reading.fault != core::JsonFault::None) {
        return 0;
    }
    fuzz::require(depth_of(reading.doc) <= core::kMaxFileNesting, "nothing deeper than the bound reads");
    const std::string written = reading.doc.dump();
    const auto again = core::readBoundedJson(written);
    fuzz::require(again.fault == core::JsonFault::None && again.doc == reading.doc, "a written file reads back");
    const auto ordered = core::readBoundedJson<nlohmann::ordered_json>(text);
    fuzz::require(ordered.fault == core::JsonFault::None, "both readers agree");
    return 0;
}
