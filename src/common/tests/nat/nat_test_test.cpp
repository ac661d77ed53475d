// The NAT-type test against a fake rendezvous server listening on two
// adjacent loopback ports, as the real one listens on its port and the one
// below it.

#include "common/nat_test.h"

#include "test_support/temp_home.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/config.h"
#include "vesk_common/rendezvous_messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using vesk_common::config::Config;
namespace rz = vesk_common::rendezvous;
using namespace std::chrono_literals;

// Returns a listening loopback TCP socket that the caller must close, or -1 when bind or listen
// fails, as when the port is taken. FakeRendezvous takes -1 as the sign to try another port.
int listen_on(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How the fake server answers the probe on each of its two ports.
struct Behaviour {
    // Port reported on the main port and on the one below; nullopt: the
    // peer's source port as seen.
    std::optional<std::int32_t> port_main;
    // A stored 0 is sent as it is, since only nullopt falls back to the source port; a test uses
    // this to play a server that reports no port.
    std::optional<std::int32_t> port_below;
    // False leaves the lower port closed, so the probe's second connection is refused.
    bool listen_below = true;
    // When set, it goes out with the answers on both ports.
    std::optional<rz::ServerConfigUpdate> update;
};

// One thread accepts and answers connections in turn. Both sockets are listening before the
// constructor returns, so a probe may dial at once and wait in the backlog.
class FakeRendezvous {
public:
    explicit FakeRendezvous(Behaviour behaviour) : behaviour_(std::move(behaviour))
    {
        std::mt19937 rng(std::random_device{}());
        // Up to 50 tries at a random main port between 20000 and 49999; the loop ends once a try
        // has stored a descriptor.
        for (int attempt = 0; attempt < 50 && main_fd_ < 0; ++attempt) {
            const auto port = static_cast<std::uint16_t>(20000 + rng() % 30000);
            const int main_fd = listen_on(port);
            if (main_fd < 0) {
                continue;
            }
            // -2 marks a lower port left closed on purpose, which keeps it apart from -1, a failed
            // bind.
            const int below_fd = behaviour_.listen_below ? listen_on(static_cast<std::uint16_t>(port - 1)) : -2;
            if (below_fd == -1) {
                ::close(main_fd);
                // The two ports must be neighbours, so a taken lower port gives up the main one
                // too and a new pair is drawn.
                continue;
            }
            main_fd_ = main_fd;
            below_fd_ = below_fd;
            port_ = port;
        }
        // Started last: serve() reads the descriptors without a lock, so they must be final by
        // now.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRendezvous()
    {
        // The flag comes before the join, or the thread would never end. The sockets are closed
        // after it, so the thread cannot poll a descriptor that is already closed.
        stop_ = true;
        thread_.join();
        ::close(main_fd_);
        if (below_fd_ >= 0) {
            ::close(below_fd_);
        }
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }
    std::int32_t last_serial() const { return last_serial_.load(); }

private:
    void serve()
    {
        // Bounded: the test ends it, and every wait is short.
        while (!stop_) {
            // revents starts at 0, so the second entry reads as idle below when only the first is
            // polled.
            pollfd fds[2] = {{main_fd_, POLLIN, 0}, {below_fd_, POLLIN, 0}};
            // The 50 ms limit is what lets an idle thread notice stop_ soon after the destructor
            // sets it.
            if (::poll(fds, below_fd_ >= 0 ? 2 : 1, 50) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents & POLLIN) {
                    answer(fds[i].fd, i == 0 ? behaviour_.port_main : behaviour_.port_below);
                }
            }
        }
    }

    // Serves one connection from accept to close: gathers a frame, answers it if it is a NAT
    // probe, and hangs up without a reply otherwise.
    void answer(int listen_fd, std::optional<std::int32_t> port)
    {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        const int fd = ::accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len);
        if (fd < 0) {
            return;
        }
        vesk_common::BytesCodec codec;
        vesk_common::ByteBuffer in;
        std::optional<vesk_common::Bytes> payload;
        // TCP may split the request, so the bytes pile up in one buffer until the codec yields a
        // frame. At most 20 reads, each preceded by a wait of up to a second, keep a stuck client
        // from holding the thread forever.
        for (int reads = 0; reads < 20 && !payload; ++reads) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                break;
            }
            std::uint8_t buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            in.append(buf, static_cast<std::size_t>(n));
            auto decoded = codec.decode(in);
            // The first test is for a decoding error, the second for a whole frame; a partial one
            // leaves payload empty and the loop reads on.
            if (decoded && decoded.value()) {
                payload = std::move(decoded.value());
            }
        }
        if (payload) {
            auto request = rz::parse(*payload);
            if (request && request.value().member_case() == rz::member::nat_probe_request) {
                ++requests_;
                // Overwritten by each request, so after a probe it holds the serial from the later
                // connection.
                last_serial_ = const_cast<rz::RendezvousEnvelope&>(request.value()).nat_probe_request()->serial;
                rz::NatProbeResponse response;
                // sin_port is in network order. With {4000, 4001} configured, those numbers are
                // sent whatever port the client really used.
                response.port = port.value_or(ntohs(peer.sin_port));
                if (behaviour_.update) {
                    response.has_update = true;
                    response.update = *behaviour_.update;
                }
                rz::RendezvousEnvelope envelope;
                envelope.set_nat_probe_response(response);
                auto bytes = rz::serialize(envelope);
                vesk_common::ByteBuffer out;
                (void)codec.encode(bytes.value(), out);
                ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    Behaviour behaviour_;
    int main_fd_ = -1;
    int below_fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic, as are the two counters below, because the test thread and the server thread both
    // touch them.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<std::int32_t> last_serial_{0};
    std::thread thread_;
};

// Swaps the probe's side effects for counters and a log of waits, so tests can check what was
// triggered without real detection or sleeping.
class NatTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        vesk_common::config::reset_process_state_for_tests();
        common::NatTestEnv env;
        env.timeout_ms = 2000;
        env.detect_ipv6 = [this] { ++ipv6_runs; };
        env.query_socks_ws = [this] { ++socks_queries; };
        // Notes the requested wait and returns at once, so the back-off runs without delay. The
        // lock is there because the probe may run on another thread.
        env.sleep = [this](std::chrono::seconds wait) {
            std::lock_guard guard(lock);
            waits.push_back(wait);
        };
        common::set_nat_test_env(env);
    }
    void TearDown() override
    {
        // Let a detached test thread finish before the store is reset.
        for (int i = 0; i < 500 && common::nat_test_running(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The hooks capture this fixture, so they are dropped before it is destroyed.
        common::set_nat_test_env({});
        vesk_common::config::reset_process_state_for_tests();
    }
    void use_server(const FakeRendezvous& server)
    {
        Config::set_option("custom-rendezvous-server", server.address());
    }

    std::atomic<int> ipv6_runs{0};
    std::atomic<int> socks_queries{0};
    std::mutex lock;
    std::vector<std::chrono::seconds> waits;
};

TEST_F(NatTest, SamePortOnBothConnectionsIsAsymmetricDifferentIsSymmetric)
{
    struct Case {
        const char* name;
        Behaviour behaviour;
        common::NatType expected;
    };
    const Case cases[] = {
        {"source port as seen", Behaviour{}, common::NatType::ASYMMETRIC},
        {"ports differ", Behaviour{4000, 4001, true, std::nullopt}, common::NatType::SYMMETRIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and reset state for each case, so a NAT type stored by the first cannot make
        // the second pass.
        test_support::TempHome case_home;
        vesk_common::config::reset_process_state_for_tests();
        FakeRendezvous server(c.behaviour);
        use_server(server);
        auto result = common::run_nat_probe();
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_TRUE(result.value());
        EXPECT_EQ(Config::get_nat_type(), static_cast<std::int32_t>(c.expected));
        EXPECT_EQ(vesk_common::config::read_option("local-ip-addr"), "127.0.0.1");
        // One request on each port makes two; a probe that stopped after the first connection
        // would show 1.
        EXPECT_EQ(server.requests(), 2);
        EXPECT_EQ(server.last_serial(), Config::get_serial());
    }
}

TEST_F(NatTest, MissingPortOrMissingSecondListenerStoresNothing)
{
    {
        // The main port reports the real source port and the lower one 0. The probe then succeeds
        // but holds false, meaning that no type was determined.
        FakeRendezvous server(Behaviour{std::nullopt, 0, true, std::nullopt});
        use_server(server);
        auto result = common::run_nat_probe();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result.value());
    }
    {
        Behaviour no_below;
        no_below.listen_below = false;
        FakeRendezvous server(no_below);
        use_server(server);
        auto result = common::run_nat_probe();
        // A refused connection is an error, unlike the missing port above, which was a success
        // holding false.
        EXPECT_FALSE(result);
        // The first connection stood: its address is kept.
        EXPECT_EQ(vesk_common::config::read_option("local-ip-addr"), "127.0.0.1");
    }
    // Checked after both blocks: neither probe moved the type from its initial 0.
    EXPECT_EQ(Config::get_nat_type(), 0);
}

TEST_F(NatTest, ServerListUpdateIsTakenOnlyWhenNewerAndSmall)
{
    struct Case {
        const char* name;
        std::int32_t serial;
        std::size_t count;
        bool taken;
    };
    // The stored serial starts at 3, so 10 is newer and 3 is not. Serial 11 is newer as well, yet
    // its 17 entries exceed the limit of 16; the last row sits exactly on that limit.
    const Case cases[] = {
        {"newer", 10, 2, true},
        {"not newer than the stored serial", 3, 2, false},
        {"too many entries", 11, 17, false},
        {"exactly sixteen", 12, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempHome case_home;
        vesk_common::config::reset_process_state_for_tests();
        Behaviour behaviour;
        rz::ServerConfigUpdate update;
        update.serial = c.serial;
        std::string joined;
        for (std::size_t i = 0; i < c.count; ++i) {
            update.rendezvous_servers.push_back("rs" + std::to_string(i) + ".example.test:21116");
            // The expected option text is comma-separated with no leading comma, as in
            // "rs0.example.test:21116,rs1.example.test:21116".
            joined += (i ? "," : "") + update.rendezvous_servers.back();
        }
        behaviour.update = update;
        FakeRendezvous server(behaviour);
        use_server(server);
        // Holds for the refused lists too: ignoring an update does not fail the probe.
        ASSERT_TRUE(common::run_nat_probe());
        if (c.taken) {
            EXPECT_EQ(vesk_common::config::read_option("rendezvous-servers"), joined);
            EXPECT_EQ(Config::get_serial(), c.serial);
        } else {
            EXPECT_EQ(vesk_common::config::read_option("rendezvous-servers"), "");
            EXPECT_EQ(Config::get_serial(), 3);
        }
    }
}

TEST_F(NatTest, ProbeTriggerFollowsTheDirectConnectionState)
{
    ASSERT_TRUE(common::is_direct_connection());
    {
        // Unchanged state: nothing starts, not even the IPv6 detection.
        common::SideTasks unchanged;
        common::probe_nat_type(true, unchanged);
    }  // joined: anything it had started has run by now
    EXPECT_EQ(ipv6_runs.load(), 0);
    EXPECT_EQ(socks_queries.load(), 0);

    common::SideTasks tasks;

    // Went to a proxy: SYMMETRIC without any connection.
    Config::set_socks(vesk_common::config::Socks5Server{"socks5://127.0.0.1:9", "", ""});
    common::probe_nat_type(true, tasks);
    // The work runs on a task thread, so the test polls for up to five seconds (500 times 10 ms).
    for (int i = 0; i < 500 && Config::get_nat_type() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Config::get_nat_type(), static_cast<std::int32_t>(common::NatType::SYMMETRIC));
    // The type can be stored before the task has finished, so this waits again for the cleared
    // flag and the IPv6 count; checking them straight away would race.
    for (int i = 0; i < 500 && (common::nat_test_running() || ipv6_runs.load() == 0); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(common::nat_test_running());
    EXPECT_EQ(ipv6_runs.load(), 1);
    EXPECT_EQ(socks_queries.load(), 1);
}

TEST_F(NatTest, FailedAttemptsBackOffAndStopWhenTheRouteIsNoLongerDirect)
{
    Behaviour no_below;
    no_below.listen_below = false;
    FakeRendezvous server(no_below);
    use_server(server);
    // After the third wait a proxy appears: the next attempt must not dial
    // directly, and the thread must end with its flag cleared.
    common::NatTestEnv env;
    env.timeout_ms = 2000;
    env.detect_ipv6 = [] {};
    env.sleep = [this](std::chrono::seconds wait) {
        std::lock_guard guard(lock);
        waits.push_back(wait);
        if (waits.size() == 3) {
            Config::set_socks(vesk_common::config::Socks5Server{"socks5://127.0.0.1:9", "", ""});
        }
    };
    common::set_nat_test_env(env);
    // Runs on the test's own thread and returns when the retries end, so the checks below need no
    // polling.
    common::nat_probe_thread();
    EXPECT_FALSE(common::nat_test_running());
    std::lock_guard guard(lock);
    // Exactly three waits show that the fourth attempt settled the matter and asked for no further
    // one.
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 3s, 7s}));
    EXPECT_EQ(Config::get_nat_type(), static_cast<std::int32_t>(common::NatType::SYMMETRIC));
}

// Each wait is twice the last plus one second, starting from 0. After 255 the sum would be 511,
// which is cut to 300, and 300 then stays 300.
TEST(NatRetryWait, DoublesPlusOneUpToFiveMinutes)
{
    std::vector<long> seen;
    std::chrono::seconds wait(0);
    for (int i = 0; i < 10; ++i) {
        wait = common::next_nat_retry_wait(wait);
        seen.push_back(static_cast<long>(wait.count()));
    }
    EXPECT_EQ(seen, (std::vector<long>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
}

} // namespace
