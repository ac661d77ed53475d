// The service's IPC server against a raw local-socket ping-pong of the same
// bytes with the same framing. Everything runs on loopback sockets in this
// process: the server on a thread of its own, the clients in the benchmark.

#include "ipc/data.h"
#include "ipc/json.h"
#include "ipc/server.h"
#include "local_ipc_endpoint/paths.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/config.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages are serialised and framed ahead of time, then exchanged over blocking Unix sockets, so
// the timed part is the round trip and not the encoding on the client side. The service benchmarks
// connect through connect_service(), which starts one shared server on first use and leaves it
// running until the process exits. Most of them collect a time per round trip and reduce the list
// to a median and a 99th percentile at the end.
std::string frame(const std::string& payload)
{
    vesk_common::BytesCodec codec;
    vesk_common::ByteBuffer out;
    (void)codec.encode(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

const std::string request_frame = frame(ipc::ser_data(ipc::Data{ipc::data::NatType{}}));
// ask() uses just the length of this frame against the service, while the raw baseline sends its
// bytes as the answer.
const std::string reply_frame = frame(ipc::ser_data(ipc::Data{ipc::data::NatType{0}}));

// A stream socket may accept part of the buffer, so the loop resumes after the bytes already
// taken. MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end
// the process.
bool send_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and discards exactly `count` bytes, never taking any of the next reply: 600 bytes are
// asked for as at most 256, 256 and 88. A closed connection returns 0 from recv and counts as
// failure.
bool recv_exact(int fd, std::size_t count)
{
    char buf[256];
    while (count > 0) {
        const ssize_t n = ::recv(fd, buf, std::min(count, sizeof(buf)), 0);
        if (n <= 0) {
            return false;
        }
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// One blocking round trip. The reply is checked by length, not content, so it must be as long as
// reply_frame; otherwise the next call would start in the middle of a frame or this one would wait
// for more bytes.
bool ask(int fd)
{
    return send_all(fd, request_frame) && recv_exact(fd, reply_frame.size());
}

// A private HOME and the server on its own thread, for the whole run.
struct ServerUnderTest {
    ServerUnderTest()
    {
        // The process id keeps two runs at the same time out of each other's folder.
        home = std::filesystem::temp_directory_path() / ("service-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        auto listener = service::start_ipc_server(io, service::ServerOptions{});
        if (!listener) {
            std::fprintf(stderr, "server did not start: %s\n", listener.error().text.c_str());
            std::abort();
        }
        keep = std::move(listener.value());
        // Started last, once the listener exists, so the loop has work from the beginning and the
        // constructor does not touch the server while it runs.
        thread = std::thread([this] { io.run(); });
    }
    ~ServerUnderTest()
    {
        // The order matters: stop makes run() return, join waits until no handler is executing,
        // and only then are the server and its folder removed.
        io.stop();
        thread.join();
        keep.reset();
        std::filesystem::remove_all(home);
    }
    // The hint of 1 tells Asio that a single thread runs this context. It is declared before the
    // server, so it is also destroyed after it.
    boost::asio::io_context io{1};
    std::unique_ptr<service::IpcServer> keep;
    std::thread thread;
    std::filesystem::path home;
};

ServerUnderTest& server()
{
    static ServerUnderTest instance;
    return instance;
}

int connect_service()
{
    // Must come before the path is computed, since the first call sets HOME and creates the
    // listening socket.
    server();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, so the path copied below without its terminator still ends in a null byte.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = local_ipc_endpoint::ipc_socket_path("Pellora", "_service");
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sorts the caller's list in place and picks by index: 200 samples give index 100 for the median
// and 198 for p99, and a single sample serves as both. An empty list sets no counters.
void report_latencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Baseline: a thread answering the same frame with the same reply bytes.
void BM_RawUnixPingPong(benchmark::State& state)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // The thread has no stop flag; it ends when a read or write on its socket fails.
    std::thread echo([fd = fds[1]] {
        while (recv_exact(fd, request_frame.size()) && send_all(fd, reply_frame)) {
        }
    });
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!ask(fds[0])) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown above wakes the echo thread from its blocking read; without it this join would
    // wait forever. The descriptors are closed after the join, when no thread uses them.
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    report_latencies(state, micros);
    state.SetItemsProcessed(state.iterations());
}
// Most of a round trip is spent waiting for the other thread, which CPU time would miss, so wall
// time is used.
BENCHMARK(BM_RawUnixPingPong)->UseRealTime();

void BM_ServiceNatType(benchmark::State& state)
{
    const int fd = connect_service();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (fd < 0 || !ask(fd)) {
            state.SkipWithError("request failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    report_latencies(state, micros);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceNatType)->UseRealTime();

// 200 clients x 100 requests from 8 client threads; every request must be
// answered. Compare items/s with BM_ServiceNatType.
void BM_Service200Clients(benchmark::State& state)
{
    constexpr int clients = 200;
    constexpr int requests = 100;
    constexpr int threads = 8;
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        // Connected before the loop and reused in each iteration, so connection setup is not
        // timed.
        fds.push_back(connect_service());
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                // Thread t takes clients t, t + 8, t + 16 and so on, 25 each, so no descriptor is
                // shared between threads. A thread finishes one client before the next, which
                // leaves at most eight requests in flight.
                for (int c = t; c < clients; c += threads) {
                    for (int r = 0; r < requests; ++r) {
                        if (fds[c] < 0 || !ask(fds[c])) {
                            ++failures;
                            // A failure drops the rest of that client's requests for this pass, so
                            // the counter rises by at most one per client and pass.
                            break;
                        }
                    }
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
    }
    for (int fd : fds) {
        ::close(fd);
    }
    state.counters["failures"] = failures.load();
    state.SetItemsProcessed(state.iterations() * clients * requests);
}
BENCHMARK(BM_Service200Clients)->Iterations(3)->UseRealTime();

long resident_kib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; strtol then passes over the blanks and stops
            // before the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// One active client among 1,000 idle ones: compare p99 with
// BM_ServiceNatType; idle_kib_per_client counts both ends of each
// connection in this process, an upper bound for the server's share.
void BM_ServiceActiveAmongIdle(benchmark::State& state)
{
    const int active = connect_service();
    // A first round trip before the memory reading keeps server start and first-request costs out
    // of the difference.
    ask(active);
    const long before = resident_kib();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connect_service());
        // A started header keeps each one inside a frame, the costly case.
        send_all(idle.back(), std::string(1, '\x03'));
    }
    ask(active);
    const long after = resident_kib();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!ask(active)) {
            state.SkipWithError("request failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    for (int fd : idle) {
        ::close(fd);
    }
    ::close(active);
    report_latencies(state, micros);
    // The growth in KiB is spread over the 1,000 idle connections, so 5,000 KiB more would read as
    // 5.0.
    state.counters["idle_kib_per_client"] = static_cast<double>(after - before) / 1000.0;
}
BENCHMARK(BM_ServiceActiveAmongIdle)->UseRealTime();

// A query sent right behind an options store on another connection waits
// for the store's file write: this is that delay.
void BM_QueryBehindOptionsStore(benchmark::State& state)
{
    const int writer = connect_service();
    const int reader = connect_service();
    const std::string store =
        frame(ipc::ser_data(ipc::Data{ipc::data::Options{ipc::TextMap{{"api-server", "https://a.example"}}}}));
    const std::string store2 =
        frame(ipc::ser_data(ipc::Data{ipc::data::Options{ipc::TextMap{{"api-server", "https://b.example"}}}}));
    const std::string stored_reply = frame(ipc::ser_data(ipc::Data{ipc::data::Options{}}));
    std::vector<double> micros;
    bool flip = false;
    for (auto _ : state) {
        // Switches between the two values, so no store repeats the one sent just before it.
        flip = !flip;
        send_all(writer, flip ? store : store2);
        // The clock starts once the store has been handed to the socket, so the sample covers the
        // query alone.
        const auto start = std::chrono::steady_clock::now();
        if (!ask(reader)) {
            state.SkipWithError("query failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Takes the store's own reply after the sample is recorded, so replies do not pile up on
        // the writer's connection.
        recv_exact(writer, stored_reply.size());
    }
    ::close(writer);
    ::close(reader);
    report_latencies(state, micros);
}
BENCHMARK(BM_QueryBehindOptionsStore)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
