// The IPC connection and server inside the test process: framing limits,
// the query of the user-interface process, the console user's access, and
// the server's shutdown.

#include "service_harness.h"

#include "ipc/connection.h"
#include "ipc/handler.h"
#include "quit.h"
#include "ipc/json.h"
#include "ipc/server.h"
#include "local_ipc_endpoint/paths.h"
#include "test_support/temp_home.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace data = ipc::data;

using service_test::frame;

// A header whose low two bits are 3 is four bytes long, and the payload length sits in the bits
// above them. For one byte over 4 MiB the value is (0x400001 << 2) | 3 = 0x1000007, which a
// little-endian machine stores as 07 00 00 01.
std::string header(std::uint32_t length)
{
    const std::uint32_t value = (length << 2) | 3;
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// Loops because send may take only part of a large buffer. MSG_NOSIGNAL turns a closed peer into
// an error return, where a SIGPIPE would end the whole test program. A failed ASSERT leaves this
// helper but not the test that called it.
void send_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// One end of a socket pair as an IpcConnection, the other as raw bytes.
struct Pair {
    Pair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        // The connection is given fds[0] and the test keeps fds[1]. The destructor closes just the
        // test's end.
        conn.emplace(io.get_executor(), fds[0]);
        peer = fds[1];
    }
    ~Pair()
    {
        if (peer >= 0) {
            ::close(peer);
        }
    }
    // Runs one read to its end on the calling thread. io.run() returns when the coroutine has
    // finished, so the references it captures to `ms` and `result` stay valid, and `result` is set
    // by the time it is dereferenced.
    vesk_common::Result<std::optional<ipc::Data>> next(std::uint64_t ms)
    {
        std::optional<vesk_common::Result<std::optional<ipc::Data>>> result;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { result = co_await conn->next_timeout(ms); },
            boost::asio::detached);
        // A run() that ran out of work leaves the context stopped. Without the restart a second
        // call would return at once, with `result` still empty.
        io.restart();
        io.run();
        return std::move(*result);
    }
    // Works like next(), but has no time limit and hands back the raw payload, so a test can send
    // bytes that are not a message.
    vesk_common::Result<std::optional<vesk_common::Bytes>> read_frame()
    {
        std::optional<vesk_common::Result<std::optional<vesk_common::Bytes>>> result;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { result = co_await conn->read_frame(); },
            boost::asio::detached);
        io.restart();
        io.run();
        return std::move(*result);
    }

    // Declared before `conn`, so the connection is destroyed first, while the context its executor
    // belongs to still exists.
    boost::asio::io_context io;
    std::optional<service::IpcConnection> conn;
    int peer = -1;
};

TEST(IpcConnection, FrameLimitRefusesAtTheHeaderAndAdmitsExactlyTheLimit)
{
    {
        Pair pair;
        // No payload follows the header. The refusal must therefore come from the announced length
        // alone; a reader that waited for the payload would report the time-out instead.
        send_all(pair.peer, header(service::ipc_max_frame_size + 1));
        auto result = pair.next(2000);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "Too big packet");
    }
    {
        Pair pair;
        // Four MiB are more than a socket buffer usually takes, so the send blocks until the other
        // end reads. It needs its own thread while this one runs the read.
        std::thread writer([&] { send_all(pair.peer, header(service::ipc_max_frame_size) +
                                                          std::string(service::ipc_max_frame_size, 'x')); });
        // read_frame() is used because a payload of 'x' is not JSON: the size limit is under test
        // here, not the parser.
        auto payload = pair.read_frame();
        writer.join();
        ASSERT_TRUE(payload);
        ASSERT_TRUE(payload.value());
        EXPECT_EQ(payload.value()->size(), service::ipc_max_frame_size);
    }
}

TEST(IpcConnection, AnnouncedLengthDoesNotReserveMemory)
{
    Pair pair;
    // Ten payload bytes arrive out of the announced 4 MiB, so the read can only end by its
    // time-out. The buffer is then measured in the state a stalled sender leaves it in.
    send_all(pair.peer, header(service::ipc_max_frame_size) + "0123456789");
    auto result = pair.next(100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "deadline has elapsed");
    // The frame codec looks at most 64 KiB ahead of what has arrived; the
    // 4 MiB the header announces are never reserved.
    EXPECT_LT(pair.conn->read_buffer_capacity(), 80u * 1024);
}

TEST(IpcConnection, FramesInOneReadThenEndOfStreamOrCutFrame)
{
    {
        Pair pair;
        // Both frames are in the socket before the first read, so one read may fetch both and the
        // second must then come from the buffer. They also cover two spellings of a message: an
        // object with tag and content, and a two-element array.
        send_all(pair.peer, frame(R"({"t":"NatType","c":2})") + frame(R"(["ClickTime",5])"));
        ::shutdown(pair.peer, SHUT_WR);
        auto first = pair.next(1000);
        ASSERT_TRUE(first && first.value());
        EXPECT_EQ(*first.value(), ipc::Data{data::NatType{2}});
        auto second = pair.next(1000);
        ASSERT_TRUE(second && second.value());
        EXPECT_EQ(*second.value(), ipc::Data{data::ClickTime{5}});
        // Closing the sending side does not discard bytes already sent, so the end of the stream
        // shows up only after both messages. It falls between frames here, which gives another
        // error than an end inside one.
        auto end = pair.next(1000);
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().text, "reset by the peer");
    }
    {
        Pair pair;
        // The JSON alone is 21 bytes long, so the first 8 bytes of the frame cannot complete it.
        send_all(pair.peer, frame(R"({"t":"NatType","c":2})").substr(0, 8));
        // Part of a frame, then the time-out: the bytes wait for the rest.
        auto pending = pair.next(100);
        ASSERT_FALSE(pending);
        EXPECT_EQ(pending.error().text, "deadline has elapsed");
        // Sends just the remainder. It decodes only if the read that timed out kept the first 8
        // bytes in the connection's buffer.
        send_all(pair.peer, frame(R"({"t":"NatType","c":2})").substr(8));
        auto whole = pair.next(1000);
        ASSERT_TRUE(whole && whole.value());
        EXPECT_EQ(*whole.value(), ipc::Data{data::NatType{2}});
        send_all(pair.peer, frame(R"({"t":"NatType","c":2})").substr(0, 8));
        ::shutdown(pair.peer, SHUT_WR);
        // The stream ends with 8 bytes of an unfinished frame in hand, so the error is the one for
        // leftover bytes and not the plain end seen above.
        auto cut = pair.next(1000);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().text, "bytes remaining on stream");
    }
}

// A stand-in for the user-interface process's IPC server (empty postfix):
// answers one SocksWs query with `answer`.
class FakeUiServer {
public:
    explicit FakeUiServer(std::string answer) : answer_(std::move(answer))
    {
        path_ = local_ipc_endpoint::ipc_socket_path("Pellora", "");
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed first, because the copy below takes the path without its terminating zero.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size());
        // An ASSERT contains a return statement that a constructor cannot use, hence EXPECT.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::listen(fd_, 4);
        // Started after bind and listen, so a client can connect as soon as the constructor
        // returns, even if the thread has not reached accept yet.
        thread_ = std::thread([this] {
            // When no client ever comes, the destructor's shutdown makes this call fail, and the
            // thread ends through the check below.
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            char buf[256];
            const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
            if (n > 0) {
                // Stored before the answer is sent, so a caller that has received the answer finds
                // the request here.
                received_.assign(buf, static_cast<std::size_t>(n));
                send_all(client, frame(answer_));
            }
            ::close(client);
        });
    }
    // The order matters: shutdown wakes a thread still blocked in accept, the join waits for it,
    // and only then is the descriptor closed, so the thread cannot use a number that has been
    // given to something else.
    ~FakeUiServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    std::string received() const { return received_; }

private:
    std::string answer_;
    std::string path_;
    int fd_ = -1;
    std::string received_;
    std::thread thread_;
};

// The configuration is state of the whole process. It is reset on both sides of a test so that an
// option or proxy stored by one test is not seen by the next.
class SocksWsQuery : public test_support::TempHomeTest {
protected:
    void SetUp() override { vesk_common::config::reset_process_state_for_tests(); }
    void TearDown() override { vesk_common::config::reset_process_state_for_tests(); }
};

TEST_F(SocksWsQuery, StoresWhatTheUserInterfaceReports)
{
    // A proxy is stored beforehand so that the null in the answer has something to remove. Without
    // it the check that no proxy is left would pass even if the answer were ignored.
    vesk_common::config::Config::set_socks(vesk_common::config::Socks5Server{"socks5://127.0.0.1:9", "", ""});
    std::string received;
    {
        FakeUiServer ui(R"({"t":"SocksWs","c":[null,"Y"]})");
        const auto result = service::ipc_get_socks_ws();
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, "Y");
        received = ui.received();
    }
    // The query must go out with null content, compared here as the complete frame including its
    // header.
    EXPECT_EQ(received, frame(R"({"t":"SocksWs","c":null})"));
    EXPECT_FALSE(vesk_common::config::Config::get_socks());
    EXPECT_EQ(vesk_common::config::read_option("allow-websocket"), "Y");
}

TEST_F(SocksWsQuery, NoAnswerKeepsTheLocalValues)
{
    vesk_common::config::Config::set_option("allow-websocket", "Y");
    // Two answers that arrive but carry no values: a message of another kind, and the right kind
    // with null content. Both must leave the stored "Y" as the result.
    for (const char* answer : {R"({"t":"NatType","c":1})", R"({"t":"SocksWs","c":null})"}) {
        SCOPED_TRACE(answer);
        FakeUiServer ui(answer);
        const auto result = service::ipc_get_socks_ws();
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, "Y");
    }
    // Nobody listening at all.
    ::unlink(local_ipc_endpoint::ipc_socket_path("Pellora", "").c_str());
    const auto start = std::chrono::steady_clock::now();
    const auto result = service::ipc_get_socks_ws();
    EXPECT_EQ(result.second, "Y");
    // With no socket file the connect fails straight away, so the fallback must not cost a long
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(ConsoleUser, IsServedBesideTheServicesOwnUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Created after the root check and not through a fixture, so a skipped run sets up nothing.
    test_support::TempHome home;
    vesk_common::config::reset_process_state_for_tests();
    boost::asio::io_context io(1);
    service::ServerOptions options;
    // Names uid 65534 as the console user, which is the uid the client below runs under. The
    // service itself runs as root here, so the client is served because of this policy and not as
    // the service's own user.
    options.policy.console_uid = [] { return std::optional<uid_t>(65534); };
    auto listener = service::start_ipc_server(io, options);
    ASSERT_TRUE(listener) << listener.error().text;
    // The time limit ends the server loop even if the client hangs.
    std::thread runner([&] { io.run_for(10s); });

    // Payloads under 64 bytes take a one-byte header with low bits 0. The request is 24 bytes, so
    // its header is 24 << 2 = 96; the reply is 21 bytes, so 21 << 2 = 84. The exit status is 0
    // only when the reply matches byte for byte.
    const std::string script = "import socket,sys\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.settimeout(5)\n"
                               "s.connect(sys.argv[1])\n"
                               "s.sendall(bytes([24<<2])+b'{\"t\":\"NatType\",\"c\":null}')\n"
                               "sys.exit(0 if s.recv(100)==bytes([21<<2])+b'{\"t\":\"NatType\",\"c\":0}' else 1)\n";
    // The process id in the name keeps two test runs on one machine from overwriting each other's
    // script.
    const auto path = std::filesystem::temp_directory_path() / ("console-client-" + std::to_string(::getpid()) + ".py");
    std::ofstream(path) << script;
    std::filesystem::permissions(path, std::filesystem::perms::all);
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                                path.string() + " " + local_ipc_endpoint::ipc_socket_path("Pellora", "_service");
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(path);
    // The loop is stopped and its thread joined before the listener goes, so no handler is running
    // while the listener is destroyed.
    io.stop();
    runner.join();
    listener.value().reset();
    vesk_common::config::reset_process_state_for_tests();
}

class IpcServerShutdown : public test_support::TempHomeTest {
protected:
    void SetUp() override { vesk_common::config::reset_process_state_for_tests(); }
    void TearDown() override { vesk_common::config::reset_process_state_for_tests(); }
};

TEST_F(IpcServerShutdown, StopsAndJoinsALatencyTestWaitingOnSilentServers)
{
    // Servers that take connections into their backlogs and never answer
    // the websocket handshake: each probe would wait out its 18 s.
    boost::asio::io_context silent_io;
    using boost::asio::ip::tcp;
    // Port 0 lets the system choose a free port, which ws_url reads back from the acceptor.
    tcp::acceptor silent_a(silent_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::acceptor silent_b(silent_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    auto ws_url = [](const tcp::acceptor& a) { return "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port()); };
    vesk_common::config::Config::set_serial(5);
    vesk_common::config::Config::set_option("rendezvous-servers", ws_url(silent_a) + "," + ws_url(silent_b));

    boost::asio::io_context io(1);
    auto server = service::start_ipc_server(io, service::ServerOptions{});
    ASSERT_TRUE(server) << server.error().text;
    std::thread runner([&] { io.run(); });
    service_test::Client client;
    ASSERT_TRUE(client.send(data::TestRendezvousServer{}));
    for (auto* silent : {&silent_a, &silent_b}) {
        // A listening socket becomes readable once a connection waits in its backlog, so no accept
        // is needed. Waiting for both proves that the probes are under way before the stop;
        // otherwise the shutdown might have nothing to interrupt.
        pollfd pending{silent->native_handle(), POLLIN, 0};
        EXPECT_EQ(::poll(&pending, 1, 10000), 1) << "a probe never connected";
    }

    io.stop();
    runner.join();
    // Timed from here because the loop has already ended, so what is measured is how long the
    // server takes to let go of its probes. Waiting one out would take 18 s, well over the 10 s
    // allowed.
    const auto asked = std::chrono::steady_clock::now();
    server.value().reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST(ReplyHelpers, FingerprintUuidAndRoleFlag)
{
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The cast keeps the low byte: i = 5 gives 35 + 160 = 195 = c3, and from i = 14 on the sum
        // exceeds 255 and wraps.
        key[i] = static_cast<std::uint8_t>(i * 7 + 0xA0);
    }
    const std::string text = service::key_fingerprint_text(key);
    // 32 bytes are 64 hex digits in 16 groups of four, with 15 spaces between them: 64 + 15 = 79.
    EXPECT_EQ(text.size(), 79u);
    EXPECT_EQ(text.substr(0, 15), "a0a7 aeb5 bcc3 ");
    EXPECT_EQ(service::key_fingerprint_text({}), "");
    // An odd byte count leaves a short last group, with no padding and no trailing space.
    EXPECT_EQ(service::key_fingerprint_text({0x01, 0x02, 0x03}), "0102 03");

    const std::uint8_t bytes[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                                    0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff};
    EXPECT_EQ(service::uuid_to_string(bytes), "12345678-9abc-4def-8001-0203040506ff");
    EXPECT_NE(service::new_uuid_v4(), service::new_uuid_v4());

    // The {"-x", "--cm"} row shows that a "--cm" in second place does not count. A lone "-" and a
    // plain word like "open" also leave the process a main one.
    const std::pair<std::vector<std::string>, bool> roles[] = {
        {{}, true}, {{"-"}, true}, {{"--server"}, false}, {{"--cm"}, false}, {{"-x", "--cm"}, true}, {{"open"}, true},
    };
    for (const auto& [args, main_process] : roles) {
        EXPECT_EQ(service::is_main_process_for(args), main_process) << (args.empty() ? "" : args[0]);
    }
}

} // namespace

#include "hwcodec_check.h"
#include "pixmill/common/hwcodec.h"
#include "vesk_common/logging.h"

#include <spdlog/sinks/ringbuffer_sink.h>

namespace {

class HwcodecCheck : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        vesk_common::config::reset_process_state_for_tests();
        // Keeps the last 64 log lines in memory, so the tests can search what the check logged
        // without reading a file.
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        vesk_common::add_log_sink(sink);
    }
    void TearDown() override
    {
        vesk_common::remove_log_sink(sink);
        vesk_common::config::reset_process_state_for_tests();
    }
    // Joins the kept lines into one text, oldest first, so a single find covers them and a failure
    // can print them.
    std::string lines() const
    {
        std::string all;
        for (const auto& line : sink->last_formatted()) {
            all += line;
        }
        return all;
    }
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_F(HwcodecCheck, ChildThatNeverEndsIsKilledAfterThePolls)
{
    const auto script = home() / "hangs.sh";
    // With exec, sleep takes over the shell's process id. The kill then hits the sleeping process
    // itself and leaves no orphan behind.
    std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    // Three polls 20 ms apart are over in about 60 ms, while the child would sleep for 30 s. The 5
    // s bound therefore tells a kill from a natural end.
    service::run_hwcodec_check({}, script.string(), 3, 20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::string log = lines();
    // The end by signal 9 may be reported by a poll or by the final wait, so either line counts.
    const bool killed = log.find("Check hwcodec config, exit with: signal: 9") != std::string::npos ||
                        log.find("Check hwcodec config, wait result: Ok(signal: 9)") != std::string::npos;
    EXPECT_TRUE(killed) << log;
}

TEST_F(HwcodecCheck, ChildThatEndsIsSeenAtTheFirstPoll)
{
    const auto script = home() / "ends.sh";
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    service::run_hwcodec_check({}, script.string(), 30, 200ms);
    // Status 3 can only come from the script's own exit; a killed child would be reported with a
    // signal.
    EXPECT_NE(lines().find("Check hwcodec config, exit with: exit status: 3"), std::string::npos) << lines();
}

TEST_F(HwcodecCheck, AStopKillsAndReapsTheChild)
{
    const auto pid_file = home() / "child.pid";
    const auto script = home() / "hangs.sh";
    // The pid is written to a side file and then renamed, so the reader below finds either no file
    // or a complete number. `$$` stays right after the exec, which keeps the process id.
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".part'\nmv '" << pid_file.string()
                          << ".part' '" << pid_file.string() << "'\nexec sleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    common::SideTasks tasks;
    tasks.start([&](std::stop_token stop) { service::run_hwcodec_check(std::move(stop), script.string()); });
    pid_t child = 0;
    // Waits up to about 10 s for the pid. While the file does not exist the read fails and `child`
    // stays 0.
    for (int i = 0; i < 1000 && child == 0; ++i) {
        std::ifstream(pid_file) >> child;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(child, 0) << "the child never started";

    const auto asked = std::chrono::steady_clock::now();
    tasks.stop_and_join();
    // Well inside the 30 polls of a second each.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for would still exist as a zombie, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(child, 0), -1) << "the child is still there";
    const std::string log = lines();
    const bool killed = log.find("Check hwcodec config, exit with: signal: 9") != std::string::npos ||
                        log.find("Check hwcodec config, wait result: Ok(signal: 9)") != std::string::npos;
    EXPECT_TRUE(killed) << log;
}

TEST_F(HwcodecCheck, NotStartedWhenDisabledOrAlreadyConfigured)
{
    common::SideTasks tasks;
    vesk_common::config::Config::set_option("enable-hwcodec", "N");
    service::start_hwcodec_check(tasks);
    EXPECT_FALSE(service::hwcodec_check_started());
    // The option no longer says "N" from here on, so in the second half it is the configuration
    // stored next that must hold the start back.
    vesk_common::config::Config::set_option("enable-hwcodec", "");
    pixmill::common::hwcodec::set_hwcodec_config("", home(), "Pellora");
    service::start_hwcodec_check(tasks);
    EXPECT_FALSE(service::hwcodec_check_started());
}

} // namespace
