#pragma once

#include "local_ipc_endpoint/peer_credentials.h"
#include "local_ipc_endpoint/unique_fd.h"
#include "vesk_common/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace local_ipc_endpoint {

namespace detail {
struct SlotState;
}

// Holds one place among the served clients; the place frees up when the
// last copy of the slot is dropped, however the client's task ends, or when
// the listener takes it back from a client that never spoke.
class ClientSlot {
public:
    ClientSlot() = default;
    explicit ClientSlot(std::shared_ptr<detail::SlotState> state);
    ~ClientSlot();
    ClientSlot(ClientSlot&& other) noexcept = default;
    ClientSlot& operator=(ClientSlot&& other) noexcept;
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

    // Both on the listener's io_context thread, where the listener looks at
    // them. The client sent a complete message: from now on it keeps its
    // place.
    void heard();
    // How to close this client should the listener take its place back; run
    // there too, never after the slot is dropped.
    void on_reclaim(std::function<void()> close);

private:
    void release();
    std::shared_ptr<detail::SlotState> state_;
};

// Pacing of the accept loop after failures. A listener whose accept fails
// again at once (no descriptors left, for example) would otherwise spin and
// write a log line per turn; the wait doubles from `first` up to `longest`
// and starts over after the next success.
class AcceptBackoff {
public:
    AcceptBackoff(std::chrono::milliseconds first = std::chrono::milliseconds(5),
                  std::chrono::milliseconds longest = std::chrono::milliseconds(1000));
    std::chrono::milliseconds on_failure();
    void on_success() { next_ = std::chrono::milliseconds(0); }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_{0};
};

struct ListenerOptions {
    std::string app_name;
    std::string postfix;
    PeerPolicy policy;
    std::size_t max_clients = 1024;
    // With every place taken, a new client gets the place of the one that
    // has waited longest without sending a complete message, once it has
    // waited this long; otherwise the new client is closed.
    std::chrono::milliseconds silent_client_grace{5000};
    // How long the start waits for another instance to answer.
    std::chrono::milliseconds instance_timeout{1000};
    std::chrono::milliseconds backoff_first{5};
    std::chrono::milliseconds backoff_longest{1000};
};

// The server end of a local IPC socket. create() claims the socket for this
// process (pid file lock, instance check, stale-socket removal, bind,
// listen, pid file); start() accepts clients on the io_context's thread and
// hands each allowed one over as a connected descriptor with its slot.
// Neither the socket file nor the pid file is removed when it goes; the pid
// file's lock is released.
class IpcListener {
public:
    using ClientHandler = std::function<void(UniqueFd client, ClientSlot slot)>;

    // An error of kind AddrInUse means another instance serves this socket.
    static vesk_common::Result<std::unique_ptr<IpcListener>> create(boost::asio::io_context& io,
                                                                    ListenerOptions options);
    ~IpcListener();
    IpcListener(const IpcListener&) = delete;
    IpcListener& operator=(const IpcListener&) = delete;

    void start(ClientHandler handler);
    // Stops accepting and closes the listening socket (its file stays);
    // clients already handed over are not touched.
    void stop();

    const std::string& path() const;
    std::size_t client_count() const;

private:
    struct Impl;
    explicit IpcListener(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace local_ipc_endpoint
