#pragma once

// A real `service` process started with the test's HOME, and clients that
// speak the frame format to it over its socket.

#include "ipc/connection.h"
#include "ipc/data.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace service_test {

std::string service_socket_path();

class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True once the service answers on its socket.
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
    // The exit status, or none when it is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The service's log file under HOME.
std::filesystem::path service_log_path();
std::string read_service_log();
// Waits (bounded) until the log holds `text`.
bool wait_for_log(const std::string& text, std::chrono::milliseconds limit);
std::size_t count_in_log(const std::string& text);

class Client {
public:
    Client();
    bool connected() const { return conn_.has_value(); }
    bool send(const ipc::Data& message);
    vesk_common::Result<std::optional<ipc::Data>> next(std::uint64_t timeout_ms = 3000);
    // Sends and waits for one reply.
    std::optional<ipc::Data> ask(const ipc::Data& message, std::uint64_t timeout_ms = 3000);

private:
    boost::asio::io_context io_;
    std::optional<service::IpcConnection> conn_;
};

// A connected raw socket to the service, for bytes that are not messages.
int raw_connect();
bool write_all(int fd, const std::string& bytes);
// Bytes read until `count` of them have come, the peer closes or `limit`
// passes; `closed` tells whether the peer closed.
std::string read_bytes(int fd, std::size_t count, std::chrono::milliseconds limit, bool& closed);
// Bytes read until the peer closes or `limit` passes; `closed` tells which.
std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool& closed);
std::string frame(const std::string& payload);

} // namespace service_test
