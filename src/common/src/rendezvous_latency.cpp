/*
 * Measures how long connecting to each listed rendezvous server takes and reports it through the
 * callbacks in the deps. Each server gets its own coroutine, and they share one io_context run by
 * the calling thread, so a slow server does not hold up the rest. A process-wide flag admits one
 * run at a time, and the latencies are cleared once the probes have ended or a stop has cut them
 * short.
 */
#include "common/rendezvous_latency.h"

#include "vesk_common/config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <regex>

namespace common {

namespace asio = boost::asio;

namespace {

std::atomic<bool>& latency_running()
{
    static std::atomic<bool> flag{false};
    return flag;
}

struct LatencyRunningGuard {
    ~LatencyRunningGuard() { latency_running().store(false); }
};

asio::awaitable<void> probe_rendezvous_server(std::string server, const LatencyTestDeps* deps)
{
    const auto start = deps->now();
    const std::string address = add_default_port(server);
    auto transport = co_await vesk_common::socket_client::connect_server(address, deps->timeout_ms, deps->settings);
    std::int64_t latency = -1;
    if (transport) {
        // Only the time to stand the connection up counts; close it at once.
        { auto drop = std::move(transport).value(); }
        const auto elapsed = deps->now() - start;
        latency = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    }
    // Reported under the text as listed, without the added port. A failed connection reports -1,
    // while a success is clamped to 0 or more microseconds.
    deps->update_latency(server, latency);
}

} // namespace

std::string add_default_port(const std::string& address)
{
    static const std::regex ipv6(
        R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
    const std::string port = std::to_string(vesk_common::socket_client::default_rendezvous_port);
    if (std::regex_match(address, ipv6)) {
        if (!address.empty() && address.front() == '[') {
            return address;
        }
        return "[" + address + "]:" + port;
    }
    if (address.find(':') != std::string::npos) {
        return address;
    }
    return address + ":" + port;
}

LatencyTestDeps store_latency_deps()
{
    LatencyTestDeps deps;
    deps.servers = [] { return vesk_common::config::Config::get_rendezvous_servers(); };
    deps.update_latency = [](const std::string& server, std::int64_t latency) {
        vesk_common::config::Config::update_latency(server, latency);
    };
    deps.clear_latencies = [] { vesk_common::config::clear_server_latencies(); };
    deps.settings = vesk_common::socket_client::store_settings();
    return deps;
}

bool test_rendezvous_servers(std::stop_token stop)
{
    return test_rendezvous_servers(store_latency_deps(), std::move(stop));
}

bool test_rendezvous_servers(const LatencyTestDeps& deps, std::stop_token stop)
{
    bool expected = false;
    if (!latency_running().compare_exchange_strong(expected, true)) {
        return false;
    }
    // Built only after the flag was won, so a refused call cannot release the flag of the run in
    // progress.
    LatencyRunningGuard guard;
    const auto servers = deps.servers();
    if (servers.size() < 2) {
        return true;
    }
    asio::io_context io;
    for (const auto& server : servers) {
        asio::co_spawn(io, probe_rendezvous_server(server, &deps), asio::detached);
    }
    // Declared after io, so it is unregistered before io is destroyed. A stop requested earlier
    // fires it right here, and run() then returns without starting a probe.
    std::stop_callback on_stop(stop, [&io] { io.stop(); });
    io.run();
    deps.clear_latencies();
    return true;
}

} // namespace common
