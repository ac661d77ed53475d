#include "port_forward.h"

#include "call_args.h"
#include "sessions.h"
#include "store.h"
#include "test_peer.h"

#include <boost/asio.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace core::tunnels {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The most one direction of a connection takes in before it passes it on.
constexpr size_t kRelayChunk = 256 * 1024;
// Connections one tunnel relays at once; one more is closed as soon as it
// is taken, so a flood of local connections costs a bounded number of
// sockets and no memory beyond them.
constexpr size_t kMaxConnectionsPerTunnel = 128;
// After a failed accept (most often: no file descriptor left) the tunnel
// tries again this much later.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Pipes kept for the next busy connection once their bytes went on.
constexpr size_t kSparePipes = 8;

// Two threads run every tunnel: the first listens, connects and carries
// what local programs send; the second carries the answers. One thread
// for both directions had to move each byte of a busy connection twice
// through the network stack and could not keep up with the programs at
// its two ends. Never destroyed: connections may still be relaying while
// the process exits.
class Loop {
public:
    enum Which { outward = 0, back = 1 };
    static Loop& at(Which which)
    {
        static Loop* loops[2] = {new Loop, new Loop};
        return *loops[which];
    }
    asio::io_context& io() { return io_; }

private:
    Loop()
        : work_(asio::make_work_guard(io_)), thread_([this] {
              // Bytes spliced to a connection whose other end went away
              // raise SIGPIPE in the writing thread (splice has no
              // MSG_NOSIGNAL); here it stays blocked and the write fails
              // with EPIPE instead of ending the process.
              sigset_t pipeSignal;
              sigemptyset(&pipeSignal);
              sigaddset(&pipeSignal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
              io_.run();
          })
    {
        thread_.detach();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// A kernel pipe that carries one direction's bytes from socket to socket
// without copying them through this process. Each loop thread keeps its
// own spares; a pipe is used on one thread only.
class Pipe {
public:
    Pipe() = default;
    Pipe(Pipe&& other) noexcept : read_(std::exchange(other.read_, -1)), write_(std::exchange(other.write_, -1)) {}
    Pipe& operator=(Pipe&& other) noexcept
    {
        if (this != &other) {
            close();
            read_ = std::exchange(other.read_, -1);
            write_ = std::exchange(other.write_, -1);
        }
        return *this;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() { close(); }

    explicit operator bool() const { return read_ >= 0; }
    int readEnd() const { return read_; }
    int writeEnd() const { return write_; }

    // A spare one, else a new one; empty when no descriptor is left.
    static Pipe take()
    {
        std::vector<Pipe>& kept = spares();
        if (!kept.empty()) {
            Pipe p = std::move(kept.back());
            kept.pop_back();
            return p;
        }
        Pipe p;
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            p.read_ = fds[0];
            p.write_ = fds[1];
            // A whole chunk at once where the system allows it; the
            // default size does as well, in smaller steps.
            ::fcntl(p.write_, F_SETPIPE_SZ, static_cast<int>(kRelayChunk));
        }
        return p;
    }
    // An empty pipe goes back for the next busy connection.
    static void giveBack(Pipe p)
    {
        if (p && spares().size() < kSparePipes) {
            spares().push_back(std::move(p));
        }
    }

private:
    void close()
    {
        if (read_ >= 0) {
            ::close(read_);
            ::close(write_);
        }
        read_ = write_ = -1;
    }
    static std::vector<Pipe>& spares()
    {
        thread_local std::vector<Pipe> kept;
        return kept;
    }

    int read_ = -1;
    int write_ = -1;
};

// Takes a SIGPIPE the loop's thread raised on itself (blocked there), so
// none stays pending.
void dropPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
}

// One accepted connection and its way to the remote host. Each direction
// runs on its own loop thread with socket objects of its own (the second
// direction's are duplicates of the first's descriptors), so neither
// touches what the other thread uses. A direction holds a pipe (or, when
// none can be had, a buffer) only while bytes are on their way: an idle
// connection costs its sockets.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(tcp::socket&& client)
        : resolver_(client.get_executor()),
          up_(std::move(client), Loop::at(Loop::outward).io()),
          down_(Loop::at(Loop::back).io())
    {
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // On the outward loop's thread.
    void start(const std::string& host, int port)
    {
        resolver_.async_resolve(host, std::to_string(port),
                                [self = shared_from_this()](error_code ec, const tcp::resolver::results_type& found) {
                                    if (ec || self->up_.stopped) {
                                        self->stop();
                                        return;
                                    }
                                    asio::async_connect(self->up_.to, found,
                                                        [self](error_code connectEc, const tcp::endpoint&) {
                                                            if (connectEc || self->up_.stopped || !self->prepare()) {
                                                                self->stop();
                                                                return;
                                                            }
                                                            self->pump(self->up_);
                                                        });
                                });
    }

    // Ends both directions, each on its own thread; callable from any.
    void stop()
    {
        asio::post(up_.from.get_executor(), [self = shared_from_this()] {
            self->resolver_.cancel();
            self->up_.stop();
        });
        asio::post(down_.from.get_executor(), [self = shared_from_this()] { self->down_.stop(); });
    }

private:
    struct Direction {
        Direction(tcp::socket&& f, asio::io_context& io) : from(std::move(f)), to(io) {}
        explicit Direction(asio::io_context& io) : from(io), to(io) {}
        void stop()
        {
            stopped = true;
            error_code ignored;
            from.close(ignored);
            to.close(ignored);
            pipe = Pipe();
            buffer.reset();
        }

        tcp::socket from;
        tcp::socket to;
        // What carries the bytes taken in: the pipe, or the buffer when
        // no pipe could be had.
        Pipe pipe;
        std::unique_ptr<char[]> buffer;
        size_t pending = 0;
        size_t offset = 0;
        bool stopped = false;
    };

    // Both sockets without blocking, and what one side sends leaves at
    // once: the programs at both ends chose their own delays already. The
    // answers' direction takes duplicates of the two descriptors on its
    // own thread. On the outward loop's thread.
    bool prepare()
    {
        error_code ec;
        for (tcp::socket* s : {&up_.from, &up_.to}) {
            s->non_blocking(true, ec);
            if (!ec) {
                s->set_option(tcp::no_delay(true), ec);
            }
            if (ec) {
                return false;
            }
        }
        const int server = ::fcntl(up_.to.native_handle(), F_DUPFD_CLOEXEC, 0);
        const int client = server < 0 ? -1 : ::fcntl(up_.from.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (client < 0) {
            if (server >= 0) {
                ::close(server);
            }
            return false;
        }
        asio::post(down_.from.get_executor(), [self = shared_from_this(), server, client] {
            Direction& d = self->down_;
            error_code assignEc;
            if (!d.stopped) {
                d.from.assign(tcp::v4(), server, assignEc);
            }
            if (d.stopped || assignEc) {
                ::close(server);
                ::close(client);
                self->stop();
                return;
            }
            d.to.assign(tcp::v4(), client, assignEc);
            if (assignEc) {
                ::close(client);
                self->stop();
                return;
            }
            self->pump(d);
        });
        return true;
    }

    // Waits until `d.from` has bytes, then takes them in.
    void pump(Direction& d)
    {
        if (d.stopped) {
            return;
        }
        d.from.async_wait(tcp::socket::wait_read, [self = shared_from_this(), &d](error_code ec) {
            if (ec || d.stopped) {
                self->stop();
                return;
            }
            self->readSome(d);
        });
    }

    static void release(Direction& d)
    {
        Pipe::giveBack(std::move(d.pipe));
        d.pipe = Pipe();
        d.buffer.reset();
    }

    void readSome(Direction& d)
    {
        if (!d.pipe && !d.buffer) {
            d.pipe = Pipe::take();
            if (!d.pipe) {
                d.buffer.reset(new char[kRelayChunk]);
            }
        }
        const int from = d.from.native_handle();
        const ssize_t n = d.pipe ? ::splice(from, nullptr, d.pipe.writeEnd(), nullptr, kRelayChunk,
                                            SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                 : ::recv(from, d.buffer.get(), kRelayChunk, 0);
        if (n < 0 && errno == EINTR) {
            readSome(d);
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more for now; the pipe is empty, as every read
            // comes after the bytes before it went on.
            release(d);
            pump(d);
            return;
        }
        if (n == 0) {
            // That side is done sending: the other is told, and what it
            // still sends goes on until it ends too.
            release(d);
            error_code ignored;
            d.to.shutdown(tcp::socket::shutdown_send, ignored);
            if (ended_.fetch_add(1) + 1 == 2) {
                stop();
            }
            return;
        }
        if (n < 0) {
            stop();
            return;
        }
        d.pending = static_cast<size_t>(n);
        d.offset = 0;
        passOn(d);
    }

    // Writes what `d` took in to `d.to`, waiting while that side is full.
    void passOn(Direction& d)
    {
        const int to = d.to.native_handle();
        while (d.pending > 0) {
            const ssize_t n = d.pipe ? ::splice(d.pipe.readEnd(), nullptr, to, nullptr, d.pending,
                                                SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                     : ::send(to, d.buffer.get() + d.offset, d.pending, MSG_NOSIGNAL);
            if (n > 0) {
                d.pending -= static_cast<size_t>(n);
                d.offset += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                d.to.async_wait(tcp::socket::wait_write, [self = shared_from_this(), &d](error_code ec) {
                    if (ec || d.stopped) {
                        self->stop();
                        return;
                    }
                    self->passOn(d);
                });
                return;
            }
            if (n < 0 && errno == EPIPE) {
                dropPipeSignal();
            }
            stop();
            return;
        }
        // The next read goes through the loop, so other connections get
        // their turn between two chunks of a busy one.
        asio::post(d.from.get_executor(), [self = shared_from_this(), &d] {
            if (!d.stopped) {
                self->readSome(d);
            }
        });
    }

    tcp::resolver resolver_;
    // Local program to remote host, on the outward loop; and back, on the other.
    Direction up_;
    Direction down_;
    // Directions whose sending side ended.
    std::atomic<int> ended_{0};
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
    tcp::acceptor acceptor(Loop::at(Loop::outward).io());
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
