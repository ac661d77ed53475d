/*
 * Tests the default port rule and the latency run, using real loopback sockets but recorded
 * callbacks in place of the stored configuration. Listeners that never speak serve two purposes: a
 * plain TCP probe succeeds against them, while a websocket probe hangs until its time-out or a
 * stop. The recorder then shows which servers were reported, in what order, and whether the
 * latencies were cleared.
 */
#include "common/rendezvous_latency.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(AddDefaultPort, AddsThePortWhereNoneIsGiven)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Text with a colon is taken to have a port already, unless it is a bare IPv6 address, which
    // gets brackets as well. "::1" has no digits before its colons, so it does not match the IPv6
    // pattern and comes back unchanged.
    const Case cases[] = {
        {"myhost", "myhost:21116"},
        {"myhost:21117", "myhost:21117"},
        {"10.0.0.5", "10.0.0.5:21116"},
        {"fe80::1", "[fe80::1]:21116"},
        {"[fe80::1]:21117", "[fe80::1]:21117"},
        {"::1", "::1"},
        {"ws://myhost/ws/id", "ws://myhost/ws/id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add_default_port(c.in), c.out) << c.in;
    }
}

// Servers that complete TCP handshakes without ever saying a word: the
// kernel accepts into the backlog while nobody reads.
struct Listener {
    // Must stay above the acceptor, which is built from it and has to be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
};

// The acceptor closes on return, so nothing listens on the port any more and a connection to it is
// refused.
std::uint16_t closed_port()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

// Has no lock: the callbacks run on the thread that performs the run, and tests read the results
// only after it has ended.
struct Recorder {
    std::vector<std::pair<std::string, std::int64_t>> updates;
    int clears = 0;
    int server_reads = 0;
};

LatencyTestDeps deps_for(Recorder& rec, std::vector<std::string> servers, std::uint64_t timeout_ms = 3000)
{
    LatencyTestDeps deps;
    deps.servers = [&rec, servers] {
        ++rec.server_reads;
        return servers;
    };
    deps.update_latency = [&rec](const std::string& s, std::int64_t l) { rec.updates.emplace_back(s, l); };
    deps.clear_latencies = [&rec] { ++rec.clears; };
    // These stubs keep the probes independent of the settings stored on the machine.
    deps.settings.read_option = [](const std::string&) { return std::string(); };
    deps.settings.rendezvous_server = [] { return std::string(); };
    deps.settings.socks = [] { return std::optional<vesk_common::config::Socks5Server>(); };
    deps.timeout_ms = timeout_ms;
    return deps;
}

TEST(RendezvousLatency, OneServerMeasuresNothing)
{
    Recorder rec;
    Listener server;
    EXPECT_TRUE(test_rendezvous_servers(deps_for(rec, {server.address()})));
    EXPECT_TRUE(rec.updates.empty());
    // With fewer than two servers the run ends before the clearing step, but it still counts as
    // having run.
    EXPECT_EQ(rec.clears, 0);
}

TEST(RendezvousLatency, RecordsEachServerUnderItsListedTextThenClears)
{
    Recorder rec;
    Listener up;
    const std::string down = "127.0.0.1:" + std::to_string(closed_port());
    auto deps = deps_for(rec, {up.address(), down});
    // A clock that moves 1 ms per reading: the probe of `up` reads it at its
    // start (1st reading) and when connected (3rd, after the other start).
    auto ticks = std::make_shared<int>(0);
    const auto base = std::chrono::steady_clock::time_point{};
    deps.now = [ticks, base] { return base + std::chrono::milliseconds(++*ticks); };
    ASSERT_TRUE(test_rendezvous_servers(deps));
    // Keyed by server, because the order in which the two probes finish is not fixed.
    std::map<std::string, std::int64_t> got(rec.updates.begin(), rec.updates.end());
    ASSERT_EQ(got.size(), 2u);
    // Connected at reading 3 and started at reading 1, which makes 2 ms, or 2000 microseconds. The
    // failed probe takes no second reading, so it cannot shift this value.
    EXPECT_EQ(got[up.address()], 2000);
    EXPECT_EQ(got[down], -1);
    EXPECT_EQ(rec.clears, 1);
}

TEST(RendezvousLatency, ASilentServerDoesNotDelayTheOthers)
{
    Recorder rec;
    Listener silent;  // accepts TCP, never answers the websocket handshake
    Listener fast;
    const std::string ws = "ws://" + silent.address();
    auto deps = deps_for(rec, {ws, fast.address()}, 400);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test_rendezvous_servers(deps));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(rec.updates.size(), 2u);
    // The fast probe finished first, inside the slow one's time-out.
    EXPECT_EQ(rec.updates[0].first, fast.address());
    EXPECT_GE(rec.updates[0].second, 0);
    EXPECT_EQ(rec.updates[1], (std::pair<std::string, std::int64_t>{ws, -1}));
    // Shows that the run waited for the slow probe too, with 10 ms of slack for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(390));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(RendezvousLatency, ASecondRequestWhileOneRunsStartsNothing)
{
    Recorder outer;
    Recorder inner;
    Listener a;
    Listener b;
    auto inner_deps = deps_for(inner, {a.address(), b.address()});
    bool nested_result = true;
    auto deps = deps_for(outer, {a.address(), b.address()});
    // The run takes its flag before it asks for the servers, so a call made from here is sure to
    // meet a run in progress, without a second thread or any timing.
    deps.servers = [&] {
        nested_result = test_rendezvous_servers(inner_deps);
        return std::vector<std::string>{a.address(), b.address()};
    };
    ASSERT_TRUE(test_rendezvous_servers(deps));
    EXPECT_FALSE(nested_result);
    EXPECT_EQ(inner.server_reads, 0);
    EXPECT_TRUE(inner.updates.empty());
    EXPECT_EQ(outer.updates.size(), 2u);
    // Once the first has ended, a new request runs again.
    EXPECT_TRUE(test_rendezvous_servers(inner_deps));
    EXPECT_EQ(inner.updates.size(), 2u);
}

TEST(RendezvousLatency, AStopAbandonsTheProbesStillWaiting)
{
    Recorder rec;
    Listener silent_a;  // accept TCP, never answer the websocket handshake
    Listener silent_b;
    auto deps = deps_for(rec, {"ws://" + silent_a.address(), "ws://" + silent_b.address()}, 60000);
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return test_rendezvous_servers(deps, stop.get_token()); });
    // Both connections wait in the backlogs: the probes are waiting for
    // answers that never come.
    for (auto* silent : {&silent_a, &silent_b}) {
        // A listening socket becomes readable once a connection is waiting to be accepted, so this
        // returns when the probe has connected.
        pollfd pending{silent->acceptor.native_handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&pending, 1, 10000), 1);
    }
    stop.request_stop();
    // Well inside the probes' own time-out.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(run.get());
    // An abandoned probe reports nothing, not even -1, yet the clearing step still takes place.
    EXPECT_TRUE(rec.updates.empty());
    EXPECT_EQ(rec.clears, 1);
}

} // namespace
} // namespace common
