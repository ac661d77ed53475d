#pragma once

// The local servers tests talk to: the account server of the current HOME
// (answers file, request log) and a SOCKS5 proxy. Header only: the programs
// are found in the build tree's bin folder of the test that includes this.

#include "test_support/program.h"

#include <string>

namespace test_support {

// `account_server` started in the current HOME; its base URL, empty when it
// did not come up.
class AccountServerProcess {
public:
    AccountServerProcess() : program_(std::string(PELLORA_BIN_DIR) + "/account_server", {})
    {
        if (auto line = program_.readLine()) {
            url_ = *line;
        }
    }
    const std::string& url() const { return url_; }
    pid_t pid() const { return program_.pid(); }

private:
    Program program_;
    std::string url_;
};

// microsocks on a free local port; `url()` is what the proxy settings take.
class Socks5Proxy {
public:
    Socks5Proxy()
        : port_(freeLocalPort()),
          program_("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port_)})
    {
        ready_ = program_.waitForPort(port_);
    }
    bool ready() const { return ready_; }
    std::string url() const { return "socks5://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    Program program_;
    bool ready_ = false;
};

// python3's http.server serving `folder` on a free local port.
class FileServer {
public:
    explicit FileServer(const std::string& folder)
        : port_(freeLocalPort()),
          program_("/usr/bin/python3",
                   {"-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, std::to_string(port_)})
    {
        ready_ = program_.waitForPort(port_);
    }
    bool ready() const { return ready_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    Program program_;
    bool ready_ = false;
};

} // namespace test_support
