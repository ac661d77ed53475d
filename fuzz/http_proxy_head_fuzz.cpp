// The head of an HTTP proxy's reply to CONNECT. A status it reads is a
// three-digit code, and the same head reads the same with room for more
// headers only when it had few enough.

#include "fuzz_support.h"
#include "vesk_common/proxy.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string head(reinterpret_cast<const char*>(data), size);
    const auto parsed = vesk_common::parse_response_head(head);
    if (const auto* status = std::get_if<std::uint16_t>(&parsed)) {
        fuzz::require(*status <= 999, "a status is three digits");
        fuzz::require(vesk_common::parse_response_head(head, 64) == parsed, "more room reads the same");
    }
    return 0;
}
