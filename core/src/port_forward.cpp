#include "port_forward.h"

#include "call_args.h"
#include "sessions.h"
#include "store.h"
#include "test_peer.h"

#include <boost/asio.hpp>

#include <array>
#include <cerrno>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace core::tunnels {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr size_t kRelayChunk = 256 * 1024;

// One thread runs every tunnel. Never destroyed: connections may still be
// relaying while the process exits.
class Loop {
public:
    static Loop& instance()
    {
        static Loop* l = new Loop;
        return *l;
    }
    asio::io_context& io() { return io_; }

private:
    Loop() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) { thread_.detach(); }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// One accepted connection and its way to the remote host. Each direction
// is copied by a thread of its own with blocking calls, so the two go at
// once and neither waits for the loop that accepts.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(tcp::socket client) : client_(std::move(client)), server_(client_.get_executor()) {}

    void start(const std::string& host, int port)
    {
        std::thread([self = shared_from_this(), host, port] {
            try {
                self->run(host, port);
            } catch (...) {
                self->stop();
            }
        }).detach();
    }

    // Ends both directions; the threads then close the sockets.
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ::shutdown(client_.native_handle(), SHUT_RDWR);
        if (connected_) {
            ::shutdown(server_.native_handle(), SHUT_RDWR);
        }
    }

private:
    void run(const std::string& host, int port)
    {
        error_code ec;
        tcp::resolver resolver(client_.get_executor());
        const auto found = resolver.resolve(host, std::to_string(port), ec);
        if (!ec) {
            asio::connect(server_, found, ec);
        }
        {
            std::lock_guard lock(mutex_);
            if (ec || stopped_) {
                ::shutdown(client_.native_handle(), SHUT_RDWR);
                return;
            }
            connected_ = true;
        }
        const int client = client_.native_handle();
        const int server = server_.native_handle();
        std::thread up([client, server] { copy(client, server); });
        copy(server, client);
        up.join();
    }

    // Until `from` ends: then `to` is told, and what it still sends goes on
    // in the other direction until that ends too.
    static void copy(int from, int to)
    {
        if (readWrite(from, to)) {
            ::shutdown(to, SHUT_WR);
        } else {
            ::shutdown(from, SHUT_RDWR);
            ::shutdown(to, SHUT_RDWR);
        }
    }

    // True when `from` ended, false when a side failed.
    static bool readWrite(int from, int to)
    {
        std::vector<char> buffer(kRelayChunk);
        for (;;) {
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n == 0;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    return false;
                }
                done += w;
            }
        }
    }

    std::mutex mutex_;
    bool stopped_ = false;
    bool connected_ = false;
    tcp::socket client_;
    tcp::socket server_;
};

// A listener on 127.0.0.1 and the connections it relays.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    Tunnel(tcp::acceptor acceptor, std::string host, int port)
        : acceptor_(std::move(acceptor)), host_(std::move(host)), port_(port)
    {
    }

    void start()
    {
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
    }
    // Returns once the port is closed, so a caller told of the removal
    // finds nothing listening there.
    void stop()
    {
        std::promise<void> done;
        asio::post(acceptor_.get_executor(), [self = shared_from_this(), &done] {
            error_code ignored;
            self->acceptor_.close(ignored);
            for (const auto& weak : self->relays_) {
                if (auto relay = weak.lock()) {
                    relay->stop();
                }
            }
            self->relays_.clear();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void accept()
    {
        acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec) {
                return; // closed
            }
            auto relay = std::make_shared<Relay>(std::move(socket));
            self->relays_.insert(relay);
            relay->start(self->host_, self->port_);
            // Connections that ended leave no entry behind.
            std::erase_if(self->relays_, [](const std::weak_ptr<Relay>& w) { return w.expired(); });
            self->accept();
        });
    }

    tcp::acceptor acceptor_;
    const std::string host_;
    const int port_;
    std::set<std::weak_ptr<Relay>, std::owner_less<std::weak_ptr<Relay>>> relays_;
};

struct Registry {
    std::mutex mutex;
    // By session id, then local port.
    std::map<std::string, std::map<int, std::shared_ptr<Tunnel>>> tunnels;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

CoreError badArgument(const std::string& message)
{
    return CoreError{"PORT_FORWARD", message};
}

// Listens on 127.0.0.1 at the port (0: any free one); throws what went wrong.
tcp::acceptor listenOn(int port)
{
    tcp::acceptor acceptor(Loop::instance().io());
    const tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(at, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw badArgument("Failed to listen on port " + std::to_string(port) + ": " + ec.message());
    }
    return acceptor;
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::session_add_port_forward>([](const auto& a) {
        if (a.localPort < 0 || a.localPort > 65535 || a.remotePort < 0 || a.remotePort > 65535) {
            throw badArgument("Invalid port");
        }
        if (a.remoteHost.empty()) {
            throw badArgument("Invalid host");
        }
        const std::string peer = sessions::require(a.sessionId)->peer();
        tcp::acceptor acceptor = listenOn(a.localPort);
        const int local = acceptor.local_endpoint().port();
        auto tunnel = std::make_shared<Tunnel>(std::move(acceptor), a.remoteHost, a.remotePort);
        std::shared_ptr<Tunnel> replaced;
        {
            std::lock_guard lock(registry().mutex);
            auto& slot = registry().tunnels[a.sessionId][local];
            replaced = std::move(slot);
            slot = tunnel;
        }
        if (replaced) {
            replaced->stop();
        }
        tunnel->start();
        store::setPeerPortForward(peer, local, a.remoteHost, a.remotePort);
        return Value::null();
    });
    h.on<args::session_remove_port_forward>([](const auto& a) {
        const std::string peer = sessions::require(a.sessionId)->peer();
        std::shared_ptr<Tunnel> tunnel;
        {
            std::lock_guard lock(registry().mutex);
            auto& mine = registry().tunnels[a.sessionId];
            if (const auto it = mine.find(a.localPort); it != mine.end()) {
                tunnel = std::move(it->second);
                mine.erase(it);
            }
        }
        if (tunnel) {
            tunnel->stop();
        }
        store::removePeerPortForward(peer, a.localPort);
        return Value::null();
    });
    // Recorded in the call log; there is no remote-desktop-protocol client here.
    h.on<args::session_new_rdp>([](const auto& a) {
        sessions::require(a.sessionId);
        return Value::null();
    });
}

void sessionClosing(const std::string& sessionId)
{
    std::map<int, std::shared_ptr<Tunnel>> closing;
    {
        std::lock_guard lock(registry().mutex);
        const auto it = registry().tunnels.find(sessionId);
        if (it == registry().tunnels.end()) {
            return;
        }
        closing = std::move(it->second);
        registry().tunnels.erase(it);
    }
    for (auto& [port, tunnel] : closing) {
        tunnel->stop();
    }
}

} // namespace core::tunnels
