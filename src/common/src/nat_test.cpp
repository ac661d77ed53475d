/*
 * Finds out how the local NAT maps ports by asking a rendezvous server on two neighbouring ports
 * which source port it sees. A background thread repeats the probe with growing pauses until a
 * type is known, the route stops being direct or a stop is requested. A process-wide flag keeps a
 * second such thread from running beside the first, and the replaceable hooks and timeout sit
 * behind a mutex and are copied out before use. Answers may also carry a newer server list, which
 * is stored with its serial.
 */
#include "common/nat_test.h"

#include "common/public_ipv6.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/rendezvous_messages.h"
#include "vesk_common/socket_client.h"
#include "vesk_common/stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>

namespace common {

using vesk_common::Result;
using vesk_common::config::Config;
using vesk_common::config::read_option;
namespace rz = vesk_common::rendezvous;

namespace {

constexpr const char* log_target = "libpellora::common";

std::atomic<bool>& running_flag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::mutex& env_lock()
{
    static std::mutex lock;
    return lock;
}

NatTestEnv& env_cell()
{
    static NatTestEnv env;
    return env;
}

// Hands out a copy, so hooks run without the lock and a later change does not disturb a thread
// already under way.
NatTestEnv current_env()
{
    std::lock_guard guard(env_lock());
    return env_cell();
}

// Clears the running flag however the thread leaves.
struct RunningGuard {
    ~RunningGuard() { running_flag().store(false); }
};

// A server list from a probe answer replaces ours only when it is newer
// than what we hold and of a sane size: a stale or hostile answer must not
// roll the list back or bloat the stored options.
void take_update(const rz::ServerConfigUpdate& update)
{
    auto logger = vesk_common::target_logger(log_target);
    // An equal serial is ignored too: holding 7, an update with 7 is dropped and one with 8 goes
    // on.
    if (update.serial <= Config::get_serial()) {
        logger->debug("Ignored server list update with serial {}", update.serial);
        return;
    }
    if (update.rendezvous_servers.size() > max_update_servers) {
        logger->warn("Ignored server list update with {} entries", update.rendezvous_servers.size());
        return;
    }
    // Each entry is tried as it stands and then with a port added, so a host without a port can
    // pass. One bad entry rejects the whole list before anything has been stored.
    for (const auto& server : update.rendezvous_servers) {
        if (!vesk_common::socket_client::address_host_port(server) &&
            !vesk_common::socket_client::address_host_port(server + ":21116")) {
            logger->warn("Ignored server list update with entry {}", server);
            return;
        }
    }
    std::string joined;
    for (const auto& server : update.rendezvous_servers) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += server;
    }
    // The serial follows the list, so the new serial is not on record before the list it belongs
    // to.
    Config::set_option("rendezvous-servers", joined);
    Config::set_serial(update.serial);
}

boost::asio::awaitable<Result<bool>> probe(std::uint64_t timeout_ms)
{
    auto logger = vesk_common::target_logger(log_target);
    logger->info("Testing nat ...");
    const auto start = std::chrono::steady_clock::now();
    const std::string server1 = Config::get_rendezvous_server();
    // Both addresses are fixed before the first answer arrives, so a list update taken in the
    // first pass does not redirect the second. With port 21116 in server1, the offset of -1 means
    // 21115.
    const std::string servers[2] = {server1, vesk_common::socket_client::offset_port(server1, -1)};
    rz::RendezvousEnvelope request;
    request.set_nat_probe_request(rz::NatProbeRequest{Config::get_serial(), {}});
    std::int32_t ports[2] = {0, 0};
    std::optional<boost::asio::ip::tcp::endpoint> local;
    const auto settings = vesk_common::socket_client::store_settings();
    for (int pass = 0; pass < 2; ++pass) {
        auto transport = co_await vesk_common::socket_client::dial_tcp(servers[pass], local, timeout_ms, settings);
        if (!transport) {
            co_return transport.error();
        }
        // The second connection must leave from the same local endpoint as the first. With
        // different local ports the two reported ports would differ for that reason alone and say
        // nothing about the NAT.
        if (pass == 0) {
            local = transport.value().local_addr();
            Config::set_option("local-ip-addr", local->address().to_string());
        }
        if (auto sent = co_await transport.value().send(request); !sent) {
            co_return sent.error();
        }
        auto message = co_await vesk_common::next_rendezvous_message(transport.value(), timeout_ms);
        if (!message) {
            // A missing answer is no error: the port stays 0 and the function returns false, which
            // tells the caller to try again later.
            break;
        }
        if (auto* response = message->nat_probe_response()) {
            logger->debug("Got nat response from {}: port={}", servers[pass], response->port);
            ports[pass] = response->port;
            if (response->has_update) {
                take_update(response->update);
            }
        }
    }
    if (ports[0] > 0 && ports[1] > 0) {
        // If both answers report 40001 the mapping does not depend on the destination port, giving
        // ASYMMETRIC; 40001 and 40002 give SYMMETRIC. With either port still 0 the stored type is
        // left untouched.
        const NatType type = ports[0] == ports[1] ? NatType::ASYMMETRIC : NatType::SYMMETRIC;
        Config::set_nat_type(static_cast<std::int32_t>(type));
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        logger->info("Tested nat type: {} in {:.3f}s", nat_type_name(type), elapsed.count());
        co_return true;
    }
    co_return false;
}

// Drives the coroutine to its end on the calling thread, so the call blocks. The lambda refers to
// locals, which works because nothing runs it after io.run() returns.
Result<bool> run_probe_with(std::uint64_t timeout_ms, std::stop_token stop = {})
{
    boost::asio::io_context io;
    std::optional<Result<bool>> result;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result = co_await probe(timeout_ms); },
        boost::asio::detached);
    // Declared after io, so it is destroyed first, and its destructor waits for a callback in
    // progress. If the stop came earlier, the callback runs right here and io.run() returns
    // without doing any work.
    std::stop_callback on_stop(stop, [&io] { io.stop(); });
    io.run();
    // Still empty when the context was stopped before the probe finished.
    if (!result) {
        return vesk_common::Error{vesk_common::ErrorKind::Other, "nat probe did not finish"};
    }
    return std::move(*result);
}

void set_symmetric()
{
    Config::set_nat_type(static_cast<std::int32_t>(NatType::SYMMETRIC));
}

} // namespace

const char* nat_type_name(NatType type)
{
    switch (type) {
    case NatType::ASYMMETRIC:
        return "ASYMMETRIC";
    case NatType::SYMMETRIC:
        return "SYMMETRIC";
    // With no default label a compiler can warn about a new enumerator; a value outside the enum
    // ends at the final return.
    case NatType::UNKNOWN_NAT:
        break;
    }
    return "UNKNOWN_NAT";
}

bool is_direct_connection()
{
    return !Config::get_socks() && read_option("allow-websocket") != "Y";
}

void set_nat_test_env(NatTestEnv env)
{
    std::lock_guard guard(env_lock());
    env_cell() = std::move(env);
}

bool nat_test_running()
{
    return running_flag().load();
}

// Starting from 0 the waits are 1, 3, 7, 15, 31, 63, 127 and 255 seconds, then 300 from there on,
// since 511 exceeds the cap.
std::chrono::seconds next_nat_retry_wait(std::chrono::seconds previous)
{
    const auto next = previous * 2 + std::chrono::seconds(1);
    return next >= std::chrono::seconds(300) ? std::chrono::seconds(300) : next;
}

Result<bool> run_nat_probe()
{
    return run_probe_with(current_env().timeout_ms);
}

void nat_probe_thread(std::stop_token stop)
{
    // The exchange tests and sets in one step, so of two threads arriving together just one goes
    // on. The guard has to come after it: built earlier, it would clear the flag of the thread
    // that is already running.
    if (running_flag().exchange(true)) {
        return;
    }
    RunningGuard guard;
    const NatTestEnv env = current_env();
    if (env.query_socks_ws) {
        env.query_socks_ws();
    }
    std::chrono::seconds wait(0);
    for (;;) {
        if (stop.stop_requested()) {
            return;
        }
        // The route may have changed since the last attempt (a proxy set
        // while we slept): a proxied or websocket route has no NAT to test.
        if (!is_direct_connection()) {
            set_symmetric();
            return;
        }
        auto result = run_probe_with(env.timeout_ms, stop);
        // A stop makes the probe return an error, so this check comes before the logging to keep
        // an ordinary shutdown out of the error log.
        if (stop.stop_requested()) {
            return;
        }
        if (result && result.value()) {
            return;
        }
        if (!result) {
            vesk_common::target_logger(log_target)->error("test nat: {}", result.error().text);
        }
        // A type known from an earlier run is good enough after a failed attempt; retries go on
        // only while it is unknown.
        if (Config::get_nat_type() != static_cast<std::int32_t>(NatType::UNKNOWN_NAT)) {
            return;
        }
        wait = next_nat_retry_wait(wait);
        if (env.sleep) {
            // A supplied sleep replaces the interruptible wait, so a stop is noticed only once it
            // returns.
            env.sleep(wait);
        } else {
            wait_unless_stopped(stop, wait);
        }
    }
}

// The caller passes what is_direct_connection() returned before a settings change. Work starts
// only if the answer has flipped in either direction; a switch to a proxied route lets the thread
// record SYMMETRIC.
void probe_nat_type(bool was_direct, SideTasks& tasks)
{
    if (is_direct_connection() == was_direct) {
        return;
    }
    const NatTestEnv env = current_env();
    if (env.detect_ipv6) {
        // The hook is copied into the task because env ends with this function. It gets no stop
        // token, so joining the tasks waits until it returns by itself.
        tasks.start([detect = env.detect_ipv6](std::stop_token) { detect(); });
    } else {
        tasks.start([](std::stop_token stop) { run_ipv6_detection(std::move(stop)); });
    }
    tasks.start([](std::stop_token stop) { nat_probe_thread(std::move(stop)); });
}

} // namespace common
