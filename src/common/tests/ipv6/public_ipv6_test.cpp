/*
 * Tests the search for the public IPv6 address against small STUN servers on the loopback
 * interface, and the STUN message codec on its own. Each fake server answers from its own thread
 * with an IPv6 address, an IPv4 address or nothing, and counts the requests it has read so that
 * tests can wait for traffic instead of sleeping. The fixture clears the cached address and
 * replaces the clock around each test, because both are process-wide and the search refuses to run
 * again too soon.
 */
#include "common/public_ipv6.h"

#include "vesk_common/logging.h"

#include "test_support/log_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

namespace {

// Answers Binding requests on [::1] with a fixed mapped address until it is
// destroyed.
class FakeStunServer {
public:
    // Silent still reads and counts requests, so a test can tell a query that was never sent from
    // one that got no answer.
    enum class Reply { Ipv6, Ipv4, Silent };

    explicit FakeStunServer(Reply reply) : reply_(reply)
    {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        // The port is left at zero, so the kernel picks a free one, and getsockname reads it back
        // for server(). Several servers can thus run side by side.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin6_port);
        // Started last, when the socket is bound and the port is known.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeStunServer()
    {
        // The order matters: the thread must have ended before the descriptor is closed, or it
        // could poll a number that has since been given to another socket.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string server() const { return "[::1]:" + std::to_string(port_); }
    int requests() const { return requests_; }
    // Waits (bounded) until `n` requests have been read.
    bool wait_for_requests(int n) const
    {
        // The deadline only keeps a broken run from hanging. The loop leaves as soon as the count
        // is reached.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests_ < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return requests_ >= n;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit makes the loop look at stop_ regularly, so the destructor does not
            // wait for a packet that never comes.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t in[1500];
            sockaddr_in6 from {};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            // A STUN header is 20 bytes long. Anything shorter has no complete transaction to echo
            // and is not counted.
            if (n < 20) {
                continue;
            }
            ++requests_;
            if (reply_ == Reply::Silent) {
                continue;
            }
            // A fixed-size buffer: vector inserts here trip false GCC 12
            // bounds warnings at -O3.
            std::uint8_t out[64] = {0x01, 0x01, 0, 0};
            std::size_t size = 4;
            auto push = [&](std::uint8_t b) { out[size++] = b; };
            for (int i = 4; i < 20; ++i) {
                push(in[i]);  // cookie and transaction
            }
            const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
            // The port travels XORed with the upper half of the cookie: 4242 is 0x1092, which
            // becomes 0x3180 and is sent as 0x31, 0x80.
            const std::uint16_t port = 4242 ^ 0x2112;
            if (reply_ == Reply::Ipv6) {
                std::uint8_t address[16];
                ::inet_pton(AF_INET6, "2001:db8::5", address);
                // XOR-MAPPED-ADDRESS with a value of 20 bytes: a zero byte, the family (2 for
                // IPv6), two bytes of port and sixteen of address.
                for (std::uint8_t b : {0x00, 0x20, 0x00, 20, 0x00, 0x02}) {
                    push(b);
                }
                push(std::uint8_t(port >> 8));
                push(std::uint8_t(port));
                for (int i = 0; i < 16; ++i) {
                    // The first four address bytes are masked with the cookie and the other twelve
                    // with the transaction, so i = 4 uses in[8] and i = 15 uses in[19].
                    push(address[i] ^ (i < 4 ? cookie[i] : in[8 + i - 4]));
                }
            } else {
                // The same attribute for IPv4: family 1 and four address bytes, hence a length of
                // 8. The cookie alone masks the address.
                for (std::uint8_t b : {0x00, 0x20, 0x00, 8, 0x00, 0x01}) {
                    push(b);
                }
                push(std::uint8_t(port >> 8));
                push(std::uint8_t(port));
                const std::uint8_t v4[4] = {192, 0, 2, 7};
                for (int i = 0; i < 4; ++i) {
                    push(v4[i] ^ cookie[i]);
                }
            }
            // The length leaves out the 20-byte header: an IPv6 answer of 44 bytes states 24, an
            // IPv4 one of 32 bytes states 12. Both fit in the low byte.
            out[3] = static_cast<std::uint8_t>(size - 20);
            ::sendto(fd_, out, size, 0, reinterpret_cast<sockaddr*>(&from), from_length);
        }
    }

    Reply reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class Ipv6DetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        common::reset_public_ipv6_cache_for_tests();
        // The clock refers to this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        common::set_ipv6_clock_for_tests([this] { return clock_; });
        capture_.emplace("libpellora::common");
    }
    void TearDown() override
    {
        capture_.reset();
        common::set_ipv6_clock_for_tests({});
        common::reset_public_ipv6_cache_for_tests();
    }
    common::Ipv6DetectionSettings settings(std::vector<std::string> servers)
    {
        common::Ipv6DetectionSettings s;
        s.servers = std::move(servers);
        // Short enough to keep the tests quick, yet with room for repeats: a silent server is
        // asked again before the query gives up.
        s.retry_interval = std::chrono::milliseconds(100);
        s.give_up_after = std::chrono::milliseconds(500);
        return s;
    }

    // Stands still unless a test moves it. It starts far from zero, so a test can also turn it
    // back without going negative.
    std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    std::optional<test_support::LogCapture> capture_;
};

TEST_F(Ipv6DetectionTest, FirstStunAnswerWins)
{
    FakeStunServer silent(FakeStunServer::Reply::Silent);
    FakeStunServer good(FakeStunServer::Reply::Ipv6);
    // The good server is listed last, behind one that never answers and one whose name cannot
    // resolve, so neither silence nor an early failure may end the search.
    ASSERT_TRUE(common::run_ipv6_detection_with(settings({silent.server(), "stun.pellora.invalid:3478", good.server()})));
    EXPECT_EQ(common::public_ipv6_address(), "[2001:db8::5]:4242");
    EXPECT_TRUE(capture_->contains("debug|Found public IPv6 address via STUN server " + good.server() +
                                   ": [2001:db8::5]:4242"));
    EXPECT_FALSE(capture_->contains("Failed to bind IPv6 socket")) << "loopback is not global, and no warning";
    EXPECT_FALSE(capture_->contains("Found public IPv6 address locally"));
}

TEST_F(Ipv6DetectionTest, Ipv4AnswerAndSilenceFail)
{
    FakeStunServer v4(FakeStunServer::Reply::Ipv4);
    // A single query hands its error back to the caller, so the text can be checked without going
    // through the log.
    auto single = common::stun_query_ipv6(v4.server(), settings({}));
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().text, "STUN server returned non-IPv6 address: 192.0.2.7:4242");

    FakeStunServer silent(FakeStunServer::Reply::Silent);
    // True says that the detection ran, not that it found an address.
    ASSERT_TRUE(common::run_ipv6_detection_with(settings({silent.server()})));
    EXPECT_FALSE(common::public_ipv6_address());
    EXPECT_TRUE(capture_->contains("error|Failed to get public IPv6 address: STUN request to " + silent.server() +
                                   " timed out"));
    // The request is repeated; the server may still be reading the repeat.
    EXPECT_TRUE(silent.wait_for_requests(2));
}

TEST_F(Ipv6DetectionTest, UnreachableServersGiveUpCleanly)
{
    // One name cannot resolve and the other lacks a port, so no request is sent at all.
    ASSERT_TRUE(common::run_ipv6_detection_with(settings({"stun.pellora.invalid:3478", "no-port"})));
    EXPECT_TRUE(capture_->contains("warning|Failed to bind IPv6 socket: Failed to resolve STUN ipv6 server address: "
                                   "stun.pellora.invalid:3478"));
    // Both fail at once; the message carries whichever failed last.
    EXPECT_TRUE(capture_->contains("error|Failed to get public IPv6 address: Failed to resolve STUN ipv6 server "
                                   "address: "));
}

TEST_F(Ipv6DetectionTest, AStopEndsTheRaceQuietly)
{
    FakeStunServer silent(FakeStunServer::Reply::Silent);
    auto slow = settings({silent.server()});
    // Far longer than the 10 seconds allowed below, so finishing in time can only be due to the
    // stop.
    slow.give_up_after = std::chrono::seconds(60);
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return common::run_ipv6_detection_with(slow, stop.get_token()); });
    // Makes sure the stop arrives while a query is in flight, not before the search has begun.
    ASSERT_TRUE(silent.wait_for_requests(1)) << "the query never started";
    stop.request_stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(run.get());
    EXPECT_FALSE(common::public_ipv6_address());
    EXPECT_FALSE(capture_->contains("Failed to get public IPv6 address"));
}

// Counted from the first call, the later ones come at 10, -10 and 60 seconds. Only the last runs
// again, and a clock that went backwards does not open the gate.
TEST_F(Ipv6DetectionTest, RunsAtMostOncePerMinute)
{
    EXPECT_TRUE(common::run_ipv6_detection_with(settings({"stun.pellora.invalid:1"})));
    clock_ += std::chrono::seconds(10);
    EXPECT_FALSE(common::run_ipv6_detection_with(settings({"stun.pellora.invalid:1"})));
    clock_ -= std::chrono::seconds(20);
    EXPECT_FALSE(common::run_ipv6_detection_with(settings({"stun.pellora.invalid:1"}))) << "clock went back";
    clock_ += std::chrono::seconds(70);
    EXPECT_TRUE(common::run_ipv6_detection_with(settings({"stun.pellora.invalid:1"})));
}

TEST(StunCodecTest, RejectsWhatIsNotOurAnswer)
{
    std::uint8_t tx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto request = common::stun::binding_request(tx);
    ASSERT_EQ(request.size() % 4, 0u);
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x01);
    // The length field again leaves out the 20-byte header.
    EXPECT_EQ(request[3], request.size() - 20);

    // Header, transaction, then a plain MAPPED-ADDRESS of 10.0.0.1:4660.
    const std::uint8_t head[] = {0x01, 0x01, 0, 12, 0x21, 0x12, 0xA4, 0x42};
    // This attribute is not masked, so its bytes can be read directly: 0x12, 0x34 is port 4660.
    // Its 4-byte header and 8-byte value make up the 12 stated in the message header.
    const std::uint8_t plain_mapped[] = {0x00, 0x01, 0, 8, 0, 0x01, 0x12, 0x34, 10, 0, 0, 1};
    std::vector<std::uint8_t> ok;
    for (auto b : head) ok.push_back(b);
    for (auto b : tx) ok.push_back(b);
    for (auto b : plain_mapped) ok.push_back(b);
    auto mapped = common::stun::parse_binding_response(ok, tx);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->text, "10.0.0.1:4660");

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The intact message has 32 bytes: the transaction is at 8 to 19, the attribute length at 22
    // and 23, and the family at 25. A stated length of 40 would need 60 bytes, and flipping a bit
    // of byte 10 spoils the transaction.
    const Case cases[] = {
        {"truncated", [](auto& b) { b.resize(25); }},
        {"length beyond data", [](auto& b) { b[3] = 40; }},
        {"attribute beyond message", [](auto& b) { b[23] = 200; }},
        {"other transaction", [](auto& b) { b[10] ^= 1; }},
        {"error response", [](auto& b) { b[1] = 0x11; }},
        {"unknown family", [](auto& b) { b[25] = 7; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so each case carries only its own damage.
        auto bytes = ok;
        c.damage(bytes);
        EXPECT_FALSE(common::stun::parse_binding_response(bytes, tx));
    }
}

} // namespace
