// A STUN server's answer to our Binding request. A mapped address it reads
// is written as an address and a port.

#include "common/public_ipv6.h"
#include "fuzz_support.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The transaction of the request the seeds answer.
    static const std::uint8_t transaction[12] = {0x50, 0x65, 0x6c, 0x6c, 0x6f, 0x72, 0x61, 0x2d, 0x66, 0x75, 0x7a, 0x7a};
    const std::vector<std::uint8_t> answer(data, data + size);
    const auto mapped = common::stun::parse_binding_response(answer, transaction);
    if (mapped) {
        const auto colon = mapped->text.rfind(':');
        fuzz::require(colon != std::string::npos && colon + 1 < mapped->text.size(), "an address with a port");
        fuzz::require(mapped->ipv6 == (mapped->text.front() == '['), "IPv6 addresses in brackets");
    }
    return 0;
}
