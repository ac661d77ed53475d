#pragma once

// One end of an IPC connection on a local socket: one BytesCodec frame per
// message, each frame the compact JSON text of one ipc::Data.

#include "ipc/data.h"
#include "local_ipc_endpoint/peer_credentials.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace service {

// Large enough for a SyncConfig pair with a full trusted-device list (1 MiB
// of JSON before sealing) and small enough that no client can make the
// service hold much for one frame.
inline constexpr std::size_t ipc_max_frame_size = 4 * 1024 * 1024;

class IpcConnection {
public:
    static constexpr std::size_t buffer_capacity = 8192;

    // Takes ownership of a connected local stream socket.
    IpcConnection(const boost::asio::any_io_executor& executor, int fd);
    ~IpcConnection();
    IpcConnection(IpcConnection&&) noexcept;
    IpcConnection& operator=(IpcConnection&&) noexcept;

    // The next frame's payload, none at the end of the stream, or an error.
    boost::asio::awaitable<vesk_common::Result<std::optional<vesk_common::Bytes>>> read_frame();
    // The next message; none for a frame that holds no message; the end of
    // the stream is the error "reset by the peer".
    boost::asio::awaitable<vesk_common::Result<std::optional<ipc::Data>>> next();
    // As next(), or "deadline has elapsed"; bytes of a frame that arrived in
    // part stay for the next read.
    boost::asio::awaitable<vesk_common::Result<std::optional<ipc::Data>>> next_timeout(std::uint64_t timeout_ms);
    boost::asio::awaitable<vesk_common::Result<void>> send(const ipc::Data& message);

    // Closes the socket; a read or write in progress ends with an error.
    void close();

    // Bytes held for a frame not yet complete (for tests of the buffer's growth).
    std::size_t read_buffer_capacity() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A connection to the server of `postfix` in the application's IPC folder,
// run by an allowed user; blocks the calling thread at most timeout_ms.
vesk_common::Result<IpcConnection> ipc_connect(const boost::asio::any_io_executor& executor,
                                               std::uint64_t timeout_ms, const std::string& postfix,
                                               const local_ipc_endpoint::PeerPolicy& policy = {});

// Asks the user-interface process's server (empty postfix) for its proxy
// settings and "allow-websocket" option and stores them; the local values
// when it does not answer in time. Runs its own event loop; never fails.
ipc::data::SocksWsValue ipc_get_socks_ws();

} // namespace service
