#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

// A helper program the test starts (a local server, a proxy), with the
// test's environment; killed and reaped when the object goes. Its standard
// output can be read line by line; its standard error goes to the test's.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its output, without the line break; none when the
    // program ends or says nothing within `limit`. The limits only bound a
    // program that never comes up: a sanitized server starting on a loaded
    // two-core machine has taken over ten seconds.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until a TCP connection to 127.0.0.1:port succeeds.
    bool waitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int freeLocalPort();

} // namespace test_support
