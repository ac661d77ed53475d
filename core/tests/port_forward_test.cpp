// The test peer's tunnels through the C exports: bytes through a tunnel to
// an echo server on loopback, the stored record, a port in use, removal, a
// closing session, and what many connections and a failed accept cost.

#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/loopback_echo.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using core_test::text;
using json = nlohmann::json;

using test_support::connectLoopback;
using test_support::EchoServer;
using test_support::LoopbackListener;
using test_support::roundTrip;

// Asks `done` again until it holds or 10 s passed.
bool eventually(const std::function<bool()>& done)
{
    // The steady clock keeps the limit at 10 s even when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is asked before the time is looked at, so one that already holds returns
    // without sleeping. The limit is not checked while done() runs, so done() itself must not
    // block for long.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Linux keeps one entry per thread in this directory. The core, the echo server and the test share
// one process, so the threads of all three are counted.
size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The tunnel's answer to a connection it does not relay: closed at once.
bool closedWithoutAnswer(int fd)
{
    char c = 0;
    // Only 0 means an orderly close. A byte received or an error such as a reset gives false, and
    // the call blocks until one of these happens.
    return ::read(fd, &c, 1) == 0;
}

// Adds and starts one session before each test and closes it afterwards. Tests mostly ask for
// local port 0, which lets a free one be chosen, and then read the chosen port from the stored
// record, as the answer to add does not contain it.
class PortForwardTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        // The helpers below wait for posted answers, so the hook has to be in place before the
        // first of them runs.
        store_post_object_hook(&core_test::Mailbox::post);
        core_test::writeAnswers(R"({"peer": {"asks": []}})");
        core_test::syncText(wire_session_add_sync(core_test::uuid(id_), text(peer_), false, false, true, false, false,
                                                  text(""), false, text(""), false, nullptr));
        wire_session_start(core_test::newPort(), core_test::uuid(id_), text(peer_));
    }
    // One test closes the session itself, so closing a session a second time has to stay harmless.
    void TearDown() override { closeSession(); }

    // Returns the answer as text: "[0, null]" on success, or a message beginning with "[1, " when
    // the tunnel could not be set up.
    std::string add(int local, const std::string& host, int remote)
    {
        return core_test::answerOf([&](int64_t p) {
            wire_session_add_port_forward(p, core_test::uuid(id_), local, text(host), remote);
        });
    }
    std::string remove(int local)
    {
        return core_test::answerOf(
            [&](int64_t p) { wire_session_remove_port_forward(p, core_test::uuid(id_), local); });
    }
    void closeSession()
    {
        core_test::answerOf([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });
    }
    // Each stored tunnel is an array of local port, host and remote port. They are read from the
    // peer's record and not from the session, so this also works after the session is closed.
    json stored()
    {
        return json::parse(core_test::syncText(wire_main_get_peer_sync(text(peer_))))["port_forwards"];
    }

    // Sixteen equal bytes, the size of a UUID.
    const std::string id_ = std::string(16, '\x51');
    const std::string peer_ = "800100";
    // As a member it lives until after TearDown, so the session and its tunnels are closed while
    // the echo server is still there.
    EchoServer echo_;
};

TEST_F(PortForwardTest, BytesGoThroughToTheRemoteHostAndTheTunnelIsStored)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const json list = stored();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const int local = list[0][0].get<int>();
    // The record must hold the port really in use. A stored 0 would leave nothing to connect to.
    EXPECT_NE(local, 0);
    EXPECT_EQ(list[0][1], "127.0.0.1");
    EXPECT_EQ(list[0][2], echo_.port());

    // Both connections are open before either sends, so the tunnel has to keep their bytes apart.
    const int a = connectLoopback(local);
    const int b = connectLoopback(local);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // More than one IP packet can hold, so the text crosses the tunnel in pieces that must come
    // back whole and in order.
    const std::string big(200000, 'x');
    EXPECT_EQ(roundTrip(a, "hello through the tunnel"), "hello through the tunnel");
    EXPECT_EQ(roundTrip(b, big), big);
    ::close(a);
    ::close(b);
}

TEST_F(PortForwardTest, APortInUseFailsAndStoresNothing)
{
    // Holds its port until the end of the test, so the tunnel cannot get it.
    const LoopbackListener taken;
    ASSERT_NE(taken.port(), 0);
    const std::string answer = add(taken.port(), "localhost", echo_.port());
    // Compares only the beginning: rfind with position 0 matches nowhere else. The rest of the
    // message is left open.
    EXPECT_EQ(answer.rfind("[1, PORT_FORWARD, Failed to listen on port ", 0), 0u) << answer;
    EXPECT_EQ(stored(), json::array());
}

TEST_F(PortForwardTest, RemovingStopsTheListenerAndDropsTheRecord)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    // Nobody connects through this tunnel, so it does not matter whether anything listens on port
    // 22.
    ASSERT_EQ(add(0, "localhost", 22), "[0, null]");
    const json list = stored();
    ASSERT_EQ(list.size(), 2u);
    const int first = list[0][0].get<int>();
    ASSERT_EQ(remove(first), "[0, null]");
    // A failed connect shows that the listener is gone, not just the record.
    EXPECT_EQ(connectLoopback(first), -1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0][1], "localhost");
}

TEST_F(PortForwardTest, ClosingTheSessionStopsTunnelsButKeepsTheRecord)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    // Read while the tunnel is still up, so that the check after closing tries a port that was
    // known to be in use.
    const int local = stored()[0][0].get<int>();
    closeSession();
    EXPECT_EQ(connectLoopback(local), -1);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PortForwardTest, ManyConnectionsShareTheTunnelsThreadAndAllAreRelayed)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const int local = stored()[0][0].get<int>();
    // The echo server gives each connection a thread of its own; the
    // tunnel itself must not.
    constexpr size_t kConnections = 48;
    // Counted after the tunnel was added, so a thread it already runs is part of the starting
    // number.
    const size_t before = threadCount();
    std::vector<int> fds;
    for (size_t i = 0; i < kConnections; ++i) {
        fds.push_back(connectLoopback(local));
        ASSERT_GE(fds.back(), 0);
        const std::string message = "connection " + std::to_string(i);
        // The echoed message proves that this connection is relayed, and so that its thread in the
        // echo server was started before the count below.
        ASSERT_EQ(roundTrip(fds.back(), message), message);
    }
    // The echo server accounts for 48 new threads, and fewer than 8 others are allowed. A tunnel
    // with a thread for each connection would add about 96 and fail.
    EXPECT_LT(threadCount() - before, kConnections + 8);
    // Each goes on working while the others stay open.
    EXPECT_EQ(roundTrip(fds.front(), std::string(300000, 'f')), std::string(300000, 'f'));
    for (const int fd : fds) {
        ::close(fd);
    }
}

TEST_F(PortForwardTest, ATunnelRelaysABoundedNumberOfConnectionsAndTakesMoreWhenOneEnds)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const int local = stored()[0][0].get<int>();
    // The stand-in's limit per tunnel (core/README.md).
    constexpr size_t kLimit = 128;
    std::vector<int> fds;
    for (size_t i = 0; i < kLimit; ++i) {
        fds.push_back(connectLoopback(local));
        ASSERT_GE(fds.back(), 0);
        // A connect alone proves little, because the system completes it before the tunnel
        // accepts. The echo shows that this connection really takes one of the 128 places.
        ASSERT_EQ(roundTrip(fds.back(), "x"), "x") << "connection " << i;
    }
    // Connecting still succeeds here for the same reason; the refusal shows only in the read that
    // follows.
    const int over = connectLoopback(local);
    ASSERT_GE(over, 0);
    EXPECT_TRUE(closedWithoutAnswer(over));
    ::close(over);

    // One ends: a new connection is relayed again once the tunnel saw it go.
    ::close(fds.back());
    // Taken out of the list so that the loop at the end does not close the number again, which may
    // belong to another descriptor by then.
    fds.pop_back();
    // The tunnel notices the closed connection in its own time, so early attempts may still be
    // turned away. Each attempt closes its descriptor and so does not keep a place itself.
    EXPECT_TRUE(eventually([&] {
        const int fd = connectLoopback(local);
        const bool relayed = fd >= 0 && roundTrip(fd, "again") == "again";
        if (fd >= 0) {
            ::close(fd);
        }
        return relayed;
    }));
    for (const int fd : fds) {
        ::close(fd);
    }
}

TEST_F(PortForwardTest, AFailedAcceptIsTriedAgainAndTheTunnelRelaysAfterIt)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const int local = stored()[0][0].get<int>();
    const core_test::StderrCapture capture;
    // Read with plain calls while no descriptor is left: the captured
    // stderr's own descriptor, taken now.
    const int captured = ::dup(STDERR_FILENO);
    ASSERT_GE(captured, 0);
    // Opens nothing, so it works with no descriptor left. Reading with pread from offset 0 leaves
    // alone the file position that the copy shares with stderr, so later output is not written in
    // the wrong place.
    const auto stderrHas = [captured](const std::string& needle) {
        std::fflush(stderr);
        std::string all(64 * 1024, '\0');
        const ssize_t n = ::pread(captured, all.data(), all.size(), 0);
        // A failed read gives an empty text, which counts as not found, and the caller asks again.
        all.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return all.find(needle) != std::string::npos;
    };
    // Created while descriptors are still to be had; connecting it later needs no new one.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);

    // Every descriptor used up: the tunnel cannot take the connection.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered, and never raised, so it can be set back afterwards. At most
    // 4096 keeps the filling below short on systems with a very high limit.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Copies the same socket until no number is left. All copies are remembered, since each has to
    // be closed before the tunnel can accept again.
    for (int fd; (fd = ::dup(client)) >= 0;) {
        fillers.push_back(fd);
    }
    const sockaddr_in at = test_support::loopbackAddress(local);
    // The system completes the connection although the tunnel cannot accept it yet. The result is
    // kept instead of asserted here, because leaving the test now would skip closing the copies
    // and restoring the limit.
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    // Without a connection there is nothing to accept, so the wait of up to 10 s is skipped.
    const bool told = connected && eventually([&] { return stderrHas("accept failed"); });
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(captured);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(told);

    // Bounds the read below, so a tunnel that never accepts again fails the test instead of
    // hanging it.
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The same connection that could not be accepted before: it waited in the listener's queue and
    // is relayed once descriptors are free.
    EXPECT_EQ(roundTrip(client, "after the failure"), "after the failure");
    ::close(client);
    // A new connection shows that the listener goes on working, beyond the one that was waiting.
    const int later = connectLoopback(local);
    EXPECT_EQ(roundTrip(later, "and later"), "and later");
    ::close(later);
}

// A server on loopback that runs `serve` on the one connection it takes.
class OneShotServer {
public:
    explicit OneShotServer(std::function<void(int)> serve)
        : thread_([this, serve = std::move(serve)] {
              // Blocks until somebody connects, so a test that creates this server has to make one
              // connection to it.
              const int c = ::accept(listener_.fd(), nullptr, nullptr);
              if (c >= 0) {
                  serve(c);
                  ::close(c);
              }
          })
    {
    }
    // Waits for the connection to be served, which also keeps the listener alive for as long as
    // the thread uses it.
    ~OneShotServer() { thread_.join(); }
    int port() const { return listener_.port(); }

private:
    // Must stay declared before the thread: members are built in this order, and the thread uses
    // the listener as soon as it starts.
    LoopbackListener listener_;
    std::thread thread_;
};

TEST_F(PortForwardTest, EachSideEndsOnItsOwnAndTheAnswerAfterTheQuestionStillArrives)
{
    OneShotServer server([](int c) {
        // Reads the whole question, then answers.
        std::string question;
        char buffer[4096];
        ssize_t n = 0;
        // Ends only when the sender's end of stream arrives, so the tunnel has to pass on that the
        // client finished sending while keeping the way back open.
        while ((n = ::read(c, buffer, sizeof buffer)) > 0) {
            question.append(buffer, static_cast<size_t>(n));
        }
        const std::string answer = "got " + std::to_string(question.size());
        ASSERT_EQ(::write(c, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    });
    ASSERT_EQ(add(0, "127.0.0.1", server.port()), "[0, null]");
    const int fd = connectLoopback(stored()[0][0].get<int>());
    ASSERT_GE(fd, 0);
    // 1 MiB, so the expected answer is "got 1048576"; any byte lost on the way would change the
    // number.
    const std::string question(1 << 20, 'q');
    // A single send may take only part of the text, so the loop goes on from where the last one
    // stopped.
    for (size_t sent = 0; sent < question.size();) {
        const ssize_t n = ::send(fd, question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[256];
    ssize_t n = 0;
    // Only the sending side was shut down, so the answer can still be read. The loop runs until
    // the tunnel closes its side too.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    // A reset would end the loop with -1, so this tells an orderly end from a broken one.
    EXPECT_EQ(n, 0) << "the tunnel ends the connection once both sides did";
    EXPECT_EQ(answer, "got " + std::to_string(question.size()));
    ::close(fd);
}

TEST_F(PortForwardTest, AFarEndGoneWhileBytesFlowEndsThatConnectionAndNothingElse)
{
    // A signal for writing to the vanished side would end this program.
    const auto saved = std::signal(SIGPIPE, SIG_DFL);
    OneShotServer gone([](int c) {
        char buffer[1024];
        (void)::read(c, buffer, sizeof buffer);
        // Unread bytes make the close a reset.
    });
    ASSERT_EQ(add(0, "127.0.0.1", gone.port()), "[0, null]");
    // The second tunnel belongs to the same session and shows at the end that the failure stayed
    // within one connection.
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const json list = stored();
    ASSERT_EQ(list.size(), 2u);
    // The records are told apart by their remote port, so the test does not depend on the order in
    // which they are stored.
    const int toGone = list[0][2].get<int>() == gone.port() ? list[0][0].get<int>() : list[1][0].get<int>();
    const int toEcho = list[0][2].get<int>() == echo_.port() ? list[0][0].get<int>() : list[1][0].get<int>();

    const int fd = connectLoopback(toGone);
    ASSERT_GE(fd, 0);
    // A tunnel that kept the connection would block the writes: bounded.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string chunk(64 * 1024, 'g');
    int failure = 0;
    // The first sends may succeed, since buffers along the way take them. The bound of 4096 chunks
    // is 256 MiB; the loop normally ends at the first failure.
    for (int i = 0; i < 4096 && failure == 0; ++i) {
        // MSG_NOSIGNAL covers only this program's own send. With the default action set above, a
        // plain write by the tunnel to its lost side would still end the process.
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
            failure = errno;
        }
    }
    // Which of the two comes depends on when the close is noticed. The send timeout gives a
    // different error, so a tunnel that merely stalls fails here.
    EXPECT_TRUE(failure == EPIPE || failure == ECONNRESET) << "the tunnel closed the connection whose far end went: "
                                                           << failure;
    ::close(fd);

    const int other = connectLoopback(toEcho);
    EXPECT_EQ(roundTrip(other, "still here"), "still here");
    ::close(other);
    // The signal action belongs to the whole process, so it is put back for the tests that run
    // after this one.
    std::signal(SIGPIPE, saved);
}

} // namespace
