#include "port_forward.h"

#include "call_args.h"
#include "sessions.h"
#include "store.h"
#include "test_peer.h"

#include <boost/asio.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

constexpr size_t kRelayChunk = 64 * 1024;
// Connections one tunnel relays at once; one more is closed as soon as it
// is taken, so a flood of local connections costs a bounded number of
// sockets and no memory beyond them.
constexpr size_t kMaxConnectionsPerTunnel = 128;
// After a failed accept (most often: no file descriptor left) the tunnel
// tries again this much later.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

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

// One accepted connection and its way to the remote host, relayed on the
// loop's thread. Each direction holds a buffer only while bytes are on
// their way: an idle connection costs its two sockets.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(tcp::socket client)
        : client_(std::move(client)), server_(client_.get_executor()), resolver_(client_.get_executor())
    {
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void start(const std::string& host, int port)
    {
        resolver_.async_resolve(host, std::to_string(port),
                                [self = shared_from_this()](error_code ec, const tcp::resolver::results_type& found) {
                                    if (ec || self->stopped_) {
                                        self->stop();
                                        return;
                                    }
                                    asio::async_connect(self->server_, found,
                                                        [self](error_code connectEc, const tcp::endpoint&) {
                                                            error_code modeEc;
                                                            self->client_.non_blocking(true, modeEc);
                                                            if (!modeEc) {
                                                                self->server_.non_blocking(true, modeEc);
                                                            }
                                                            if (connectEc || modeEc || self->stopped_) {
                                                                self->stop();
                                                                return;
                                                            }
                                                            self->pump(self->up_);
                                                            self->pump(self->down_);
                                                        });
                                });
    }

    // Ends both directions; runs on the loop's thread.
    void stop()
    {
        stopped_ = true;
        error_code ignored;
        resolver_.cancel();
        client_.close(ignored);
        server_.close(ignored);
    }

private:
    struct Direction {
        tcp::socket& from;
        tcp::socket& to;
        std::unique_ptr<char[]> buffer;
        bool ended = false;
    };

    // Waits until `d.from` has bytes, then reads and writes them on.
    void pump(Direction& d)
    {
        d.from.async_wait(tcp::socket::wait_read, [self = shared_from_this(), &d](error_code ec) {
            if (ec || self->stopped_) {
                self->stop();
                return;
            }
            self->readSome(d);
        });
    }

    void readSome(Direction& d)
    {
        if (!d.buffer) {
            d.buffer.reset(new char[kRelayChunk]);
        }
        error_code ec;
        const size_t n = d.from.read_some(asio::buffer(d.buffer.get(), kRelayChunk), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            d.buffer.reset();
            pump(d);
            return;
        }
        if (ec == asio::error::eof) {
            // That side is done sending: the other is told, and what it
            // still sends goes on until it ends too.
            d.buffer.reset();
            d.ended = true;
            error_code ignored;
            d.to.shutdown(tcp::socket::shutdown_send, ignored);
            if (up_.ended && down_.ended) {
                stop();
            }
            return;
        }
        if (ec) {
            stop();
            return;
        }
        asio::async_write(d.to, asio::buffer(d.buffer.get(), n),
                          [self = shared_from_this(), &d](error_code writeEc, size_t) {
                              if (writeEc || self->stopped_) {
                                  self->stop();
                                  return;
                              }
                              self->readSome(d);
                          });
    }

    tcp::socket client_;
    tcp::socket server_;
    tcp::resolver resolver_;
    bool stopped_ = false;
    Direction up_{client_, server_, nullptr, false};
    Direction down_{server_, client_, nullptr, false};
};

// A listener on 127.0.0.1 and the connections it relays.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    Tunnel(tcp::acceptor acceptor, std::string host, int port)
        : acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), host_(std::move(host)), port_(port)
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
            self->retry_.cancel();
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
            if (!self->acceptor_.is_open() || ec == asio::error::operation_aborted) {
                return; // closed
            }
            if (ec) {
                // A failure to take one connection is no reason to stop
                // listening; the next try comes a little later, as the
                // cause (descriptors used up) passes only with time.
                if (!self->failing_) {
                    error_code ignored;
                    std::fprintf(stderr, "port forward on %d: accept failed: %s; trying again\n",
                                 static_cast<int>(self->acceptor_.local_endpoint(ignored).port()),
                                 ec.message().c_str());
                }
                self->failing_ = true;
                self->retry_.expires_after(kAcceptRetry);
                self->retry_.async_wait([self](error_code waitEc) {
                    if (!waitEc) {
                        self->accept();
                    }
                });
                return;
            }
            self->failing_ = false;
            // Connections that ended leave no entry behind.
            std::erase_if(self->relays_, [](const std::weak_ptr<Relay>& w) { return w.expired(); });
            if (self->relays_.size() >= kMaxConnectionsPerTunnel) {
                error_code ignored;
                socket.close(ignored);
            } else {
                auto relay = std::make_shared<Relay>(std::move(socket));
                self->relays_.insert(relay);
                relay->start(self->host_, self->port_);
            }
            self->accept();
        });
    }

    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    const std::string host_;
    const int port_;
    bool failing_ = false;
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
