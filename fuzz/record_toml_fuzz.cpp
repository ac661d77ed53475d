// A record file as found on disk, read as each kind of record (the first
// byte picks it). A record that reads renders, and its rendering reads back
// to the same record.

#include "fuzz_support.h"
#include "vesk_common/config.h"

#include <string_view>

namespace {

template <class Record>
void read_back(std::string_view text)
{
    namespace cfg = vesk_common::config;
    const auto record = cfg::parse_record_toml<Record>(text);
    if (!record) {
        return;
    }
    const auto rendered = cfg::render_record_toml(*record);
    fuzz::require(rendered.has_value(), "a read record renders");
    const auto again = cfg::parse_record_toml<Record>(*rendered);
    fuzz::require(again.has_value() && *again == *record, "a rendered record reads back to itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        read_back<vesk_common::config::Config>(text);
        break;
    case 1:
        read_back<vesk_common::config::Config2>(text);
        break;
    default:
        read_back<vesk_common::config::LocalPrefs>(text);
        break;
    }
    return 0;
}
