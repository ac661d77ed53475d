/*
 * Claims a local socket for this process, then accepts clients on an io_context and passes the
 * allowed ones to a handler. create() takes the pid file lock, looks for a live instance, binds,
 * and moves the descriptors into a shared Impl. After start(), on_readable() accepts a client and
 * waits again, while failed() waits on a timer first. The listener and each ClientSlot share a
 * SlotState and the live counter, so a place is given back once, by whichever side acts first.
 */
#include "local_ipc_endpoint/listener.h"

#include "local_ipc_endpoint/connector.h"
#include "local_ipc_endpoint/errors.h"
#include "local_ipc_endpoint/instance.h"
#include "local_ipc_endpoint/paths.h"
#include "log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace local_ipc_endpoint {

using vesk_common::Error;
using vesk_common::ErrorKind;
using vesk_common::Result;

namespace detail {

// Shared by a client's slot and the listener, which looks at it only when
// every place is taken.
struct SlotState {
    // Slots share the counter itself, so one that outlives the listener can still count down.
    std::shared_ptr<std::atomic<std::size_t>> live;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    // Whichever side turns this from true to false lowers the counter; the other then finds false
    // and leaves it alone.
    std::atomic<bool> counted{true};
    bool heard = false;
    std::function<void()> close;
};

} // namespace detail

ClientSlot::ClientSlot(std::shared_ptr<detail::SlotState> state) : state_(std::move(state))
{
    if (state_) {
        state_->live->fetch_add(1);
    }
}

ClientSlot::~ClientSlot()
{
    release();
}

ClientSlot& ClientSlot::operator=(ClientSlot&& other) noexcept
{
    if (this != &other) {
        // Gives up the place held so far; a defaulted assignment would drop the state without
        // lowering the counter.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ClientSlot::release()
{
    if (!state_) {
        return;
    }
    state_->close = nullptr;
    if (state_->counted.exchange(false)) {
        state_->live->fetch_sub(1);
    }
}

void ClientSlot::heard()
{
    if (state_) {
        state_->heard = true;
        state_->close = nullptr;
    }
}

void ClientSlot::on_reclaim(std::function<void()> close)
{
    // A client that was heard keeps its place, so its callback would have no use.
    if (state_ && !state_->heard) {
        state_->close = std::move(close);
    }
}

AcceptBackoff::AcceptBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first_(first), longest_(longest)
{
}

std::chrono::milliseconds AcceptBackoff::on_failure()
{
    // With 5 and 1000 ms the waits run 5, 10, 20, 40, 80, 160, 320, 640, then 1000, since 1280 is
    // over the limit.
    next_ = next_.count() == 0 ? first_ : std::min(next_ * 2, longest_);
    return next_;
}

// Pending handlers hold a shared_ptr to this, so it can outlive the IpcListener that made it.
struct IpcListener::Impl : std::enable_shared_from_this<Impl> {
    Impl(boost::asio::io_context& io, ListenerOptions opts)
        : options(std::move(opts)), acceptor(io), timer(io),
          backoff(options.backoff_first, options.backoff_longest)
    {
    }

    void wait_accept();
    void on_readable(const boost::system::error_code& ec);
    void accepted(UniqueFd client);
    void failed(int err);
    bool reclaim_silent_place();

    // Must stay declared before backoff, whose constructor reads its two waits from here.
    ListenerOptions options;
    std::string path;
    UniqueFd pid_fd;  // its lock is held for the process's life
    boost::asio::local::stream_protocol::acceptor acceptor;
    boost::asio::steady_timer timer;
    AcceptBackoff backoff;
    std::shared_ptr<std::atomic<std::size_t>> live = std::make_shared<std::atomic<std::size_t>>(0);
    // Weak, so the list does not keep the state of a dropped slot alive.
    std::vector<std::weak_ptr<detail::SlotState>> slots;
    ClientHandler handler;
    bool stopped = false;
};

void IpcListener::Impl::wait_accept()
{
    if (stopped) {
        return;
    }
    // Waits for readability only; on_readable() accepts by itself so that close-on-exec is set in
    // the same call.
    acceptor.async_wait(boost::asio::socket_base::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& ec) {
                            self->on_readable(ec);
                        });
}

void IpcListener::Impl::on_readable(const boost::system::error_code& ec)
{
    // A handler already queued when stop() runs can still arrive without an error, so the flag is
    // tested as well.
    if (stopped || ec == boost::asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        failed(ec.value());
        return;
    }
    UniqueFd client(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
        const int err = errno;
        // The client went away between the wakeup and the accept. That is no failure, so there is
        // no log line and no pause.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            wait_accept();
        } else {
            failed(err);
        }
        return;
    }
    backoff.on_success();
    accepted(std::move(client));
    wait_accept();
}

void IpcListener::Impl::accepted(UniqueFd client)
{
    auto logger = vesk_common::target_logger(detail::ipc_log_target);
    const auto uid = peer_uid(client.get());
    if (!uid || !options.policy.client_allowed(uid.value())) {
        // Closed without reading or writing a byte.
        if (uid) {
            logger->debug("Refused IPC client of uid {}", uid.value());
        } else {
            logger->debug("Refused IPC client: {}", uid.error().text);
        }
        return;
    }
    if (live->load() >= options.max_clients && !reclaim_silent_place()) {
        logger->debug("Refused IPC client: {} clients already served", options.max_clients);
        return;
    }
    // Sweeps only once the list is as long as the limit, which spares most accepts the walk. A
    // heard client leaves this list of candidates but still counts in live.
    if (slots.size() >= options.max_clients) {
        std::erase_if(slots, [](const auto& weak) {
            const auto state = weak.lock();
            return !state || !state->counted || state->heard;
        });
    }
    auto state = std::make_shared<detail::SlotState>();
    state->live = live;
    slots.push_back(state);
    // The counter rises when the ClientSlot is built. Without a handler none is built, and the
    // client closes on return.
    if (handler) {
        handler(std::move(client), ClientSlot(std::move(state)));
    }
}

// Closes the client that has waited longest without a complete message,
// once it has waited the grace: clients that hold every place and say
// nothing would otherwise lock out everyone else for as long as they like.
bool IpcListener::Impl::reclaim_silent_place()
{
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<detail::SlotState> oldest;
    for (const auto& weak : slots) {
        auto state = weak.lock();
        // A client without a close callback is passed over, as its place could not be taken back
        // without leaving it connected. With a grace of 5000 ms and clients silent for 4, 6 and 7
        // s, the last is chosen.
        if (state && state->counted && !state->heard && state->close && now - state->since >= options.silent_client_grace &&
            (!oldest || state->since < oldest->since)) {
            oldest = std::move(state);
        }
    }
    if (!oldest) {
        return false;
    }
    vesk_common::target_logger(detail::ipc_log_target)->debug("Closing an IPC client that sent nothing to make room");
    // Done before close() runs: when that drops the slot, release() finds counted false and does
    // not subtract again.
    if (oldest->counted.exchange(false)) {
        live->fetch_sub(1);
    }
    // Moved to a local because close() may drop the slot, and release() would then clear the
    // function while it runs.
    auto close = std::move(oldest->close);
    oldest->close = nullptr;
    close();
    return true;
}

void IpcListener::Impl::failed(int err)
{
    const auto error = os_error(err, "");
    vesk_common::target_logger(detail::ipc_log_target)
        ->error("Couldn't get client: kind {}, {}", vesk_common::error_kind_name(error.kind), error.text);
    timer.expires_after(backoff.on_failure());
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        // stop() cancels the timer, which arrives here as an error and ends the loop.
        if (!ec) {
            self->wait_accept();
        }
    });
}

namespace {

constexpr auto lock_retry_pause = std::chrono::milliseconds(20);

Result<UniqueFd> open_pid_file(const std::string& path)
{
    // O_TRUNC is left out because the file may hold a live instance's pid, which
    // another_instance_serving() has yet to read.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd && errno == ELOOP) {
        // A symlink planted in the shared folder: never write through it.
        ::unlink(path.c_str());
        // O_EXCL makes this second try fail if something has appeared at the path again.
        fd = UniqueFd(::open(path.c_str(), flags | O_EXCL, 0666));
    }
    if (!fd) {
        return os_error(errno, "cannot open pid file " + path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return os_error(errno, "cannot inspect pid file " + path);
    }
    if (!S_ISREG(st.st_mode)) {
        return Error{ErrorKind::InvalidData, "pid file " + path + " is not a regular file"};
    }
    if (st.st_uid == ::geteuid()) {
        ::fchmod(fd.get(), 0777);
    }
    return fd;
}

// The path must already fit sun_path, which prepare_ipc_path() has checked. A path in use fails
// with EADDRINUSE, which becomes kind AddrInUse.
Result<UniqueFd> bind_and_listen(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Non-blocking, so an accept that finds no client returns EAGAIN instead of holding up the
    // io_context thread.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return os_error(errno, "");
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return os_error(errno, "");
    }
    if (::listen(fd.get(), 1024) != 0) {
        return os_error(errno, "");
    }
    return fd;
}

void write_pid(int fd)
{
    const std::string text = std::to_string(::getpid());
    // Emptied first, because writing 512 over 10234 would otherwise leave 51234.
    if (::ftruncate(fd, 0) != 0) {
        return;
    }
    [[maybe_unused]] const auto written = ::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

Result<std::unique_ptr<IpcListener>> IpcListener::create(boost::asio::io_context& io,
                                                        ListenerOptions options)
{
    auto logger = vesk_common::target_logger(detail::ipc_log_target);
    // Copied because options moves into Impl below, while fail() still needs the postfix.
    const std::string postfix = options.postfix;
    auto fail = [&](const std::string& path, Error error) -> Result<std::unique_ptr<IpcListener>> {
        logger->error("Failed to start ipc{} server at path {}: {}", postfix, path, error.text);
        return error;
    };

    auto prepared = prepare_ipc_path(options.app_name, options.postfix);
    if (!prepared) {
        return fail(ipc_socket_path(options.app_name, options.postfix), prepared.error());
    }
    const std::string path = prepared.value();
    auto pid_fd = open_pid_file(pid_file_path(path));
    if (!pid_fd) {
        return fail(path, pid_fd.error());
    }

    // A serving instance holds the pid file's lock for its whole life. While
    // someone else holds it, wait a little for that instance to answer (it
    // may be starting at this very moment) and never touch its socket.
    bool locked = ::flock(pid_fd.value().get(), LOCK_EX | LOCK_NB) == 0;
    const auto deadline = std::chrono::steady_clock::now() + options.instance_timeout;
    while (!locked) {
        if (another_instance_serving(path, options.policy, options.instance_timeout)) {
            return fail(path, os_error(EADDRINUSE, "another instance serves this socket"));
        }
        // Tested after the instance check, so a holder gets one chance to answer even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(lock_retry_pause);
        locked = ::flock(pid_fd.value().get(), LOCK_EX | LOCK_NB) == 0;
    }

    // Whatever the pid file says, a socket that an allowed server answers
    // belongs to a live instance and stays; the bind below then fails.
    if (!connect_local(path, options.instance_timeout, options.policy)) {
        ::unlink(path.c_str());
    }
    auto listen_fd = bind_and_listen(path);
    if (!listen_fd) {
        return fail(path, listen_fd.error());
    }
    logger->info("Started ipc{} server at path: {}", postfix, path);
    ::fchmodat(AT_FDCWD, path.c_str(), 0777, AT_SYMLINK_NOFOLLOW);
    // Written only after the bind has worked, so a start that fails there leaves the other
    // instance's pid in the file.
    write_pid(pid_fd.value().get());
    if (!locked) {
        logger->warn("Serving {} without the pid file lock: its holder does not answer", path);
    }

    auto impl = std::make_shared<Impl>(io, std::move(options));
    impl->path = path;
    impl->pid_fd = std::move(pid_fd.value());
    boost::system::error_code ec;
    impl->acceptor.assign(boost::asio::local::stream_protocol(), listen_fd.value().get(), ec);
    if (ec) {
        return fail(path, Error{ErrorKind::Other, ec.message()});
    }
    // The acceptor owns the descriptor from here on. Releasing it earlier would leak it when
    // assign() fails; not releasing it would close it twice.
    listen_fd.value().release();
    return std::unique_ptr<IpcListener>(new IpcListener(std::move(impl)));
}

IpcListener::IpcListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

IpcListener::~IpcListener()
{
    stop();
    // Closed by hand because pending handlers may keep Impl alive for a while, and the lock should
    // not wait for them.
    impl_->pid_fd.reset();
}

void IpcListener::start(ClientHandler handler)
{
    impl_->handler = std::move(handler);
    impl_->stopped = false;
    impl_->wait_accept();
}

void IpcListener::stop()
{
    // Set before the cancels, so handlers that still run see it and start no new wait.
    impl_->stopped = true;
    boost::system::error_code ignored;
    impl_->timer.cancel();
    impl_->acceptor.close(ignored);
}

const std::string& IpcListener::path() const
{
    return impl_->path;
}

std::size_t IpcListener::client_count() const
{
    // Counts silent clients too, until they are dropped or their place is taken back.
    return impl_->live->load();
}

} // namespace local_ipc_endpoint
