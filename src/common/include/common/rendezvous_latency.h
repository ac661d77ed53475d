#pragma once

// Measures how long a connection to each configured rendezvous server takes
// and hands the figures to the configuration store, which then uses the
// fastest server.

#include "vesk_common/socket_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace common {

inline constexpr std::uint64_t latency_connect_timeout_ms = 18000;

// "host" gets ":21116"; a bare IPv6 literal is bracketed first; an address
// with a port is left as it is.
std::string add_default_port(const std::string& address);

// What the test reads and writes; the defaults are the configuration store,
// the monotonic clock and the 18 s connect time-out.
struct LatencyTestDeps {
    std::function<std::vector<std::string>()> servers;
    std::function<void(const std::string& server, std::int64_t latency_us)> update_latency;
    std::function<void()> clear_latencies;
    vesk_common::socket_client::Settings settings;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::uint64_t timeout_ms = latency_connect_timeout_ms;
};

LatencyTestDeps store_latency_deps();

// Runs the whole test on the calling thread. One test at a time per process:
// a call while another runs starts nothing and answers false. A stop
// abandons the connects still pending.
bool test_rendezvous_servers(std::stop_token stop);
bool test_rendezvous_servers(const LatencyTestDeps& deps, std::stop_token stop = {});

} // namespace common
