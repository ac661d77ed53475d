// Stored secrets and the trusted-device list as a record file holds them
// (the first byte picks which reader). What opens seals again and opens back
// to itself; a device list that reads writes and reads back to itself.

#include "fuzz_support.h"
#include "vesk_common/config.h"
#include "vesk_common/password_security.h"
#include "vesk_common/utf8.h"

#include <string>

namespace {

namespace ps = vesk_common::password_security;
namespace cfg = vesk_common::config;

void stored_string(const std::string& text)
{
    const auto opened = ps::open_config_string(text);
    // A record file is UTF-8 throughout, so only such text is ever sealed.
    if (!vesk_common::is_valid_utf8(opened.text)) {
        return;
    }
    const std::string sealed = ps::seal_config_string(opened.text, opened.text.size() + 1);
    if (!sealed.empty()) {
        fuzz::require(ps::open_config_string(sealed).text == opened.text, "a sealed value opens to itself");
    }
}

void stored_bytes(const std::string& text)
{
    const auto opened = ps::open_bytes_base64(text);
    if (!opened) {
        return;
    }
    const auto sealed = ps::seal_bytes_base64(*opened);
    fuzz::require(sealed && ps::open_bytes_base64(*sealed) == opened, "sealed bytes open to themselves");
}

void device_list(const std::string& text)
{
    const auto devices = cfg::trusted_devices_from_json(text);
    const auto written = cfg::trusted_devices_to_json(devices);
    fuzz::require(written.has_value(), "a read device list writes");
    fuzz::require(cfg::trusted_devices_from_json(*written) == devices, "a written device list reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The machine key comes from a fixed id, as on a machine whose id never changes.
    static const bool keyed = [] {
        ps::set_machine_uid_provider([] { return std::optional<std::string>("fuzz-machine-id"); });
        return true;
    }();
    static_cast<void>(keyed);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        stored_string(text);
        break;
    case 1:
        stored_bytes(text);
        break;
    default:
        device_list(text);
        break;
    }
    return 0;
}
