#include "servers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace transport_test {

namespace asio = boost::asio;
using asio::ip::tcp;

std::uint16_t free_port()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

namespace {

pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool run_tool(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

ChildServer::ChildServer(const std::vector<std::string>& argv, std::uint16_t port) : port_(port)
{
    pid_ = spawn(argv);
    if (pid_ < 0) {
        return;
    }
    // Bounded wait for the listener: at most 100 tries over about 5 s.
    for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) {
            ready_ = true;
            break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ChildServer::~ChildServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 40; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

TestCa::TestCa()
{
    const auto d = dir_.path().string();
    std::ofstream(dir_.path() / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    ok_ = run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Pellora Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.pem"})
          && run_tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                       d + "/server.key", "-out", d + "/server.csr"})
          && run_tool({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                       d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.ext", "-out",
                       d + "/server.pem"});
}

Tinyproxy::Tinyproxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
{
    port = free_port();
    const auto conf = dir / ("tinyproxy-" + std::to_string(port) + ".conf");
    std::ofstream out(conf);
    out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n";
    if (!user.empty()) {
        out << "BasicAuth " << user << " " << password << "\n";
    }
    out.close();
    server = std::make_unique<ChildServer>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()}, port);
}

Stunnel::Stunnel(const TestCa& ca, std::uint16_t backend_port)
{
    port = free_port();
    const auto conf = ca.dir() / ("stunnel-" + std::to_string(port) + ".conf");
    std::ofstream out(conf);
    out << "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" << port << "\nconnect = 127.0.0.1:"
        << backend_port << "\ncert = " << ca.server_cert().string() << "\nkey = " << ca.server_key().string()
        << "\n";
    out.close();
    server = std::make_unique<ChildServer>(std::vector<std::string>{"stunnel4", conf.string()}, port);
}

} // namespace transport_test
