// Core options go through a running service's IPC socket. The service here
// is a small stand-in written from the wire format: length-prefixed frames
// holding {"t": variant, "c": content} JSON.

#include "core/stand_in.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using core_test::Mailbox;
using core_test::text;

// Puts the length header in front of a payload. Two bits of the header hold its own size, leaving
// 6, 14, 22 or 30 bits for the length. A payload of 5 bytes gets the single byte 0x14 (5 << 2).
// One of 100 bytes needs two: (100 << 2) | 1 is 401, sent as 0x91 0x01. The payload must be
// shorter than 2^30 bytes.
std::string frame(const std::string& payload)
{
    // Header: (length << 2) | (header bytes - 1), little-endian, 1 to 4 bytes.
    const uint64_t len = payload.size();
    const int bytes = len < (1u << 6) ? 1 : len < (1u << 14) ? 2 : len < (1u << 22) ? 3 : 4;
    const uint64_t header = (len << 2) | static_cast<uint64_t>(bytes - 1);
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((header >> (8 * i)) & 0xFF));
    }
    return out + payload;
}

// Reads one frame; empty when the peer went away.
std::optional<std::string> readFrame(int fd)
{
    std::string buf;
    // Reads until buf holds n bytes counted from its start, not n more. A read may bring in more
    // than was asked for, so later calls often return without touching the socket.
    auto fill = [&](size_t n) {
        while (buf.size() < n) {
            pollfd p{fd, POLLIN, 0};
            // The limit of 5 seconds applies to each wait, not to the whole frame. It keeps a
            // silent client from holding up the service thread for good.
            if (::poll(&p, 1, 5000) <= 0) {
                return false;
            }
            char tmp[4096];
            const ssize_t r = ::read(fd, tmp, sizeof tmp);
            if (r <= 0) {
                return false;
            }
            buf.append(tmp, static_cast<size_t>(r));
        }
        return true;
    };
    if (!fill(1)) {
        return std::nullopt;
    }
    // The low two bits of the first byte give the header size less one, so 0x91 means two bytes.
    // They have to be read first, as the rest of the length can't be found without them.
    const int bytes = (static_cast<uint8_t>(buf[0]) & 3) + 1;
    if (!fill(static_cast<size_t>(bytes))) {
        return std::nullopt;
    }
    uint64_t header = 0;
    for (int i = 0; i < bytes; ++i) {
        // The cast to uint8_t matters: where char is signed, 0x91 would be negative and fill the
        // upper bits of the header with ones.
        header |= static_cast<uint64_t>(static_cast<uint8_t>(buf[static_cast<size_t>(i)])) << (8 * i);
    }
    // Drops the two size bits again: 401 >> 2 is 100.
    const size_t len = static_cast<size_t>(header >> 2);
    if (!fill(static_cast<size_t>(bytes) + len)) {
        return std::nullopt;
    }
    return buf.substr(static_cast<size_t>(bytes), len);
}

// Serves "Options" as the service does: without a map, all options; with a
// map, stores it whole and answers null.
class FakeService {
public:
    // The stand-in's application name must already be `app`.
    explicit FakeService(const std::string& app)
        : path_(core::serviceSocketPath()), dir_(std::filesystem::path(path_).parent_path().string())
    {
        // The path comes from the core itself, so both sides meet at the same socket. A wrong
        // application name would show here and not as a puzzling missing answer later.
        EXPECT_EQ(std::filesystem::path(dir_).filename(), app);
        // bind() doesn't create directories, and it fails if a file is left at the path, hence the
        // unlink that follows.
        std::filesystem::create_directories(dir_);
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        // Once listen() has returned, clients can connect and wait in the queue. A test may
        // therefore call the core right after construction, even if the thread hasn't reached
        // accept() yet.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
            ADD_FAILURE() << "cannot listen on " << path_;
        }
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: the thread must have ended before its socket is closed. An idle service
    // notices the flag within about 20 ms, the length of its poll. Removing the directory takes
    // the socket file away, so later calls find no service.
    ~FakeService()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }

    void setOptions(nlohmann::json options)
    {
        std::lock_guard lock(mutex_);
        options_ = std::move(options);
    }
    // Returns a copy made under the lock, as the service thread may replace the map at any time.
    nlohmann::json options()
    {
        std::lock_guard lock(mutex_);
        return options_;
    }
    nlohmann::json socks()
    {
        std::lock_guard lock(mutex_);
        return socks_;
    }
    // The raw text of the requests in order of arrival, so tests can check the exact wire form.
    std::vector<std::string> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Handles one client at a time and one request for each connection, then closes it. The short
    // poll lets the loop look at the stop flag between clients.
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (auto request = readFrame(client)) {
                const auto msg = nlohmann::json::parse(*request);
                std::string reply;
                {
                    // Recording and storing happen under one lock and before the reply is written.
                    // Once a caller has its reply, the test already sees the new options.
                    std::lock_guard lock(mutex_);
                    received_.push_back(*request);
                    if (msg.at("t") == "Options" && msg.at("c").is_null()) {
                        reply = nlohmann::json{{"t", "Options"}, {"c", options_}}.dump();
                    } else if (msg.at("t") == "Options") {
                        // Replaces the map and doesn't merge, so an option is unset by leaving it
                        // out of the map that is sent.
                        options_ = msg.at("c");
                        reply = R"({"t":"Options","c":null})";
                    } else if (msg.at("t") == "Socks" && msg.at("c").is_null()) {
                        reply = nlohmann::json{{"t", "Socks"}, {"c", socks_}}.dump();
                    } else if (msg.at("t") == "Socks") {
                        socks_ = msg.at("c"); // stored, and not answered
                    }
                }
                // An empty reply stands for a request that gets no answer; the client just sees
                // the connection close.
                if (!reply.empty()) {
                    const std::string out = frame(reply);
                    EXPECT_EQ(::write(client, out.data(), out.size()), static_cast<ssize_t>(out.size()));
                }
            }
            ::close(client);
        }
    }

    // Must stay ahead of dir_: members are initialised in the order they are declared, and dir_ is
    // worked out from this path.
    std::string path_;
    std::string dir_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    nlohmann::json options_ = nlohmann::json::object();
    // Starts as JSON null, unlike the options, so a read before any proxy was stored is answered
    // with null content.
    nlohmann::json socks_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// The fake service works on its own thread; waits (bounded) for it.
bool serviceEventually(const std::function<bool()>& done)
{
    // Needed for requests that get no answer, where the call can return before the service has
    // stored anything. The condition is tried over and over from the test's thread, so it has to
    // read through the locking accessors.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ServiceOptionsTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        store_post_object_hook(&Mailbox::post);
    }

    // Makes the call on a fresh port and waits for one message. If none comes, the marker text
    // makes the comparison fail readably.
    std::string async(const std::function<void(int64_t)>& call)
    {
        const int64_t port = core_test::newPort();
        call(port);
        auto msgs = Mailbox::instance().waitFor(port, 1);
        return msgs.empty() ? std::string("<no reply>") : msgs.front();
    }

    // Set while the fixture is built, so the name is fetched before a test body can create its
    // FakeService.
    const std::string& app_ = core_test::testApplicationName();
};

TEST_F(ServiceOptionsTest, OptionsAreReadFromAndStoredInTheRunningService)
{
    FakeService service(app_);
    service.setOptions({{"api-server", "https://api.example"}, {"stop-service", "Y"}});

    EXPECT_EQ(async([](int64_t p) { wire_main_get_option(p, text("api-server")); }), "[0, https://api.example]");
    EXPECT_EQ(core_test::syncText(wire_main_get_option_sync(text("stop-service"))), "Y");

    // Setting one option reads the whole map, changes it and sends it back. The other two entries
    // must survive, since the service would drop whatever is missing.
    async([](int64_t p) { wire_main_set_option(p, text("allow-websocket"), text("Y")); });
    EXPECT_EQ(service.options(), (nlohmann::json{{"api-server", "https://api.example"},
                                                 {"stop-service", "Y"},
                                                 {"allow-websocket", "Y"}}))
        << "the whole set goes back with the one change";
    // Names that mention a password are still plain options.
    async([](int64_t p) { wire_main_set_option(p, text("temporary-password-length"), text("8")); });
    EXPECT_EQ(service.options().value("temporary-password-length", ""), "8");
    // This name is held back from the plain map, while the one above goes through, so the word
    // "password" alone doesn't decide.
    async([](int64_t p) { wire_main_set_option(p, text("proxy-password"), text("not-for-the-map")); });
    EXPECT_FALSE(service.options().contains("proxy-password"));

    async([](int64_t p) { wire_main_set_option(p, text("stop-service"), text("")); });
    EXPECT_FALSE(service.options().contains("stop-service")) << "the empty text unsets the option";

    const std::string all = async([](int64_t p) { wire_main_get_options(p); });
    EXPECT_NE(all.find("\"allow-websocket\":\"Y\""), std::string::npos) << all;
    EXPECT_EQ(all.find("not-for-the-map"), std::string::npos) << all;

    const auto received = service.received();
    ASSERT_FALSE(received.empty());
    // Compared as text and not as parsed JSON, so "t" before "c" and the lack of spaces are part
    // of the check. The first request is a read, marked by its null content.
    EXPECT_EQ(received.front(), R"({"t":"Options","c":null})");
}

TEST_F(ServiceOptionsTest, ProxySettingsTravelApartSoTheServiceKeepsThePasswordSealed)
{
    FakeService service(app_);
    async([](int64_t p) { wire_main_set_socks(p, text("10.0.0.1:1080"), text("me"), text("pa55")); });
    const nlohmann::json stored{{"proxy", "10.0.0.1:1080"}, {"username", "me"}, {"password", "pa55"}};
    // Storing proxy settings isn't answered by the service, so the export's own reply doesn't
    // prove they have arrived. Hence the bounded wait.
    EXPECT_TRUE(serviceEventually([&] { return service.socks() == stored; })) << service.socks();
    EXPECT_FALSE(service.options().contains("proxy-password")) << "never among the plain options";
    EXPECT_EQ(async([](int64_t p) { wire_main_get_socks(p); }), "[0, [10.0.0.1:1080, me, pa55]]");

    // Clearing sends three empty texts, not null, because null would be a request to read. The
    // core then reports them as an empty list, not as a list of three blanks.
    async([](int64_t p) { wire_main_set_socks(p, text(""), text(""), text("")); });
    const nlohmann::json cleared{{"proxy", ""}, {"username", ""}, {"password", ""}};
    EXPECT_TRUE(serviceEventually([&] { return service.socks() == cleared; })) << service.socks();
    EXPECT_EQ(async([](int64_t p) { wire_main_get_socks(p); }), "[0, []]");
}

TEST_F(ServiceOptionsTest, WithoutAServiceTheCoreKeepsOptionsItself)
{
    // No socket exists yet, so the core falls back to its own store and reads the value back from
    // there.
    async([](int64_t p) { wire_main_set_option(p, text("allow-websocket"), text("Y")); });
    EXPECT_EQ(async([](int64_t p) { wire_main_get_option(p, text("allow-websocket")); }), "[0, Y]");
    // A service started later answers from its own store.
    FakeService service(app_);
    // The service holds "N" while the core kept "Y". The answer "N" shows that the core looks for
    // the service again on each of these reads and prefers its value.
    service.setOptions({{"allow-websocket", "N"}});
    EXPECT_EQ(async([](int64_t p) { wire_main_get_option(p, text("allow-websocket")); }), "[0, N]");
}

} // namespace
