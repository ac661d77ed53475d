#pragma once

// The NAT-type test: two connections from one local port to the rendezvous
// server's port and the port below it; the same public port on both means
// the translation keeps ports (ASYMMETRIC), different ones that it does not
// (SYMMETRIC). The answer goes to the configuration store.

#include "common/side_tasks.h"
#include "vesk_common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace common {

enum class NatType : std::int32_t { UNKNOWN_NAT = 0, ASYMMETRIC = 1, SYMMETRIC = 2 };
const char* nat_type_name(NatType type);

// No proxy configured and "allow-websocket" not exactly "Y".
bool is_direct_connection();

// What the test calls outside the configuration store. The service fills
// it at start; tests replace parts.
struct NatTestEnv {
    // Asks the user-interface process for its proxy settings and stores them.
    std::function<void()> query_socks_ws = [] {};
    // The public-IPv6 detection started beside every test.
    std::function<void()> detect_ipv6;
    // The wait between attempts; by default one that a stop cuts short.
    std::function<void(std::chrono::seconds)> sleep;
    std::uint64_t timeout_ms = 18000;
};
void set_nat_test_env(NatTestEnv env);

// Starts the IPv6 detection and the test thread on `tasks` when the
// direct-connection state now differs from `was_direct`; returns at once.
void probe_nat_type(bool was_direct, SideTasks& tasks);

// The test thread's body: at most one runs at a time in the process. A stop
// ends it between steps and abandons a probe in progress.
void nat_probe_thread(std::stop_token stop = {});

// One probe with two connections: true when a type was determined and
// stored, false when an answer was missing, or the connect or send error.
vesk_common::Result<bool> run_nat_probe();

// True while a test thread runs.
bool nat_test_running();

// Longest accepted server list in an update a probe response carries.
inline constexpr std::size_t max_update_servers = 16;

// The next wait after `previous` seconds: 1, 3, 7, ... capped at 300.
std::chrono::seconds next_nat_retry_wait(std::chrono::seconds previous);

} // namespace common
