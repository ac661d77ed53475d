// Arguments as the user interface hands them to the stand-in core: byte
// lists of any length and content (not always UTF-8), split at the first
// NUL into two texts, through the core's exported functions and their
// generated argument records. Every call answers and releases its result.

#include "core/wire_exports.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

wire_uint_8_list* list_of(const std::uint8_t* data, std::size_t size)
{
    auto* list = new_uint_8_list_0(static_cast<int32_t>(size));
    if (size > 0) {
        std::memcpy(list->ptr, data, size);
    }
    return list;
}

// Whatever a call stores lands in a folder of our own, removed at the end.
struct Housed {
    std::string home;
    Housed()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "stand_in_args_fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            home = pattern;
            ::setenv("HOME", home.c_str(), 1);
        }
    }
    ~Housed()
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    Housed(const Housed&) = delete;
    Housed& operator=(const Housed&) = delete;
};

void answered(WireSyncReturn result)
{
    fuzz::require(result != nullptr, "a synchronous call answers");
    free_WireSyncReturn(result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Housed housed;
    size = std::min<std::size_t>(size, 1 << 16);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t first = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::uint8_t* second = nul ? nul + 1 : data + size;
    const std::size_t second_size = nul ? size - first - 1 : 0;

    answered(wire_main_get_peer_sync(list_of(data, first)));
    answered(wire_main_get_peer_option_sync(list_of(data, first), list_of(second, second_size)));
    answered(wire_main_get_local_option(list_of(data, size)));
    answered(wire_main_get_buildin_option(list_of(second, second_size)));
    return 0;
}
