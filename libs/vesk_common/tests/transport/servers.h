#pragma once

// Real proxy servers for the tests, started on 127.0.0.1 on free ports and
// stopped when the object goes: microsocks (SOCKS5), tinyproxy (HTTP
// CONNECT) and stunnel in front of tinyproxy (HTTPS), plus a test CA.

#include "test_support/temp_home.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace transport_test {

std::uint16_t free_port();

class ChildServer {
public:
    // Starts argv[0] with the arguments and waits (bounded) until `port`
    // accepts connections.
    ChildServer(const std::vector<std::string>& argv, std::uint16_t port);
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl tool in a temporary folder.
class TestCa {
public:
    TestCa();
    bool ok() const { return ok_; }
    std::filesystem::path ca_cert() const { return dir_.path() / "ca.pem"; }
    std::filesystem::path server_cert() const { return dir_.path() / "server.pem"; }
    std::filesystem::path server_key() const { return dir_.path() / "server.key"; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
    bool ok_ = false;
};

struct Tinyproxy {
    Tinyproxy(const std::filesystem::path& dir, const std::string& user = {}, const std::string& password = {});
    std::uint16_t port = 0;
    std::unique_ptr<ChildServer> server;
};

struct Stunnel {
    Stunnel(const TestCa& ca, std::uint16_t backend_port);
    std::uint16_t port = 0;
    std::unique_ptr<ChildServer> server;
};

} // namespace transport_test
