// Proxy URLs, websocket URLs and SOCKS5 target addresses as a user or a
// setting gives them. A proxy URL that reads is normalised for good: its
// normalised text reads back to itself.

#include "fuzz_support.h"
#include "socks5_client/socks5_client.h"
#include "vesk_common/proxy.h"
#include "vesk_common/websocket.h"

#include <cstdio>
#include <string>

namespace {

const std::string& controls_and_space()
{
    static const std::string all = [] {
        std::string chars;
        for (int c = 0; c <= 0x20; ++c) {
            chars.push_back(static_cast<char>(c));
        }
        return chars;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto url = vesk_common::parse_proxy_url(text);
    // Our reader drops spaces and controls at the ends only, where a URL
    // parser also drops tabs and line breaks inside: text with those inside
    // is left out of the property.
    const auto first = text.find_first_not_of(controls_and_space());
    const auto last = text.find_last_not_of(controls_and_space());
    const bool clean_inside =
        first == std::string::npos || text.substr(first, last - first + 1).find_first_of(controls_and_space()) == std::string::npos;
    // Hosts of other schemes than HTTP(S) are taken as written, without the
    // host check, so only these are normalised.
    const auto* read = std::get_if<vesk_common::ProxyUrl>(&url);
    if (read && clean_inside && (read->scheme == "http" || read->scheme == "https")) {
        const auto again = vesk_common::parse_proxy_url(read->serialized);
        const auto* reread = std::get_if<vesk_common::ProxyUrl>(&again);
        if (!reread || reread->serialized != read->serialized) {
            std::fprintf(stderr, "read as \"%s\", which reads as \"%s\"\n", read->serialized.c_str(),
                         reread ? reread->serialized.c_str() : "(an error)");
        }
        fuzz::require(reread && reread->serialized == read->serialized, "a normalised proxy URL reads back to itself");
    }
    static_cast<void>(vesk_common::ProxyRoute::from_url(text, 1000));
    static_cast<void>(vesk_common::percent_decode(text));
    static_cast<void>(vesk_common::parse_ws_url(text));
    static_cast<void>(socks5_client::parse_target_addr(text));
    return 0;
}
