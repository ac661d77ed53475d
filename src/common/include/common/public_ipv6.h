#pragma once

// Detection of the machine's public IPv6 address: the address the system
// picks for outgoing IPv6, then a race of STUN (RFC 5389) Binding requests.
// At most one detection per minute; the result is cached and logged.

#include "vesk_common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace common {

struct Ipv6DetectionSettings {
    // host:port texts; the first also serves the local check.
    std::vector<std::string> servers;
    std::chrono::milliseconds retry_interval{1000};
    std::chrono::milliseconds give_up_after{10000};
};

// The built-in servers and timing.
Ipv6DetectionSettings default_ipv6_detection_settings();

// The thread body the NAT-type test starts: detects and waits for the
// STUN race to end. A stop ends the race at once, as a winner would.
void run_ipv6_detection(std::stop_token stop = {});

// The same with given settings. False when the one-minute limit stopped it
// before anything was tried.
bool run_ipv6_detection_with(const Ipv6DetectionSettings& settings, std::stop_token stop = {});

// The last address found, as "[address]:port".
std::optional<std::string> public_ipv6_address();

// One Binding exchange with one server: the reported IPv6 socket address
// ("[address]:port") and the server text, or an error.
vesk_common::Result<std::pair<std::string, std::string>> stun_query_ipv6(const std::string& server,
                                                                         const Ipv6DetectionSettings& settings);

// STUN message codec, pure and bounded.
namespace stun {
std::vector<std::uint8_t> binding_request(const std::uint8_t (&transaction)[12]);
// The mapped address of a Binding success response for `transaction`:
// "[v6]:port" or "v4:port" with the family flag; nothing when the bytes
// are not such a response.
struct Mapped {
    bool ipv6 = false;
    std::string text;
};
std::optional<Mapped> parse_binding_response(const std::vector<std::uint8_t>& bytes,
                                             const std::uint8_t (&transaction)[12]);
} // namespace stun

// Test seams: the monotonic clock behind the one-minute limit, and a
// reset of the process-wide cache.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_ipv6_clock_for_tests(MonotonicClock clock);
void reset_public_ipv6_cache_for_tests();

} // namespace common
