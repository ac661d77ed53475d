#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Captures the records of one log target of the service's logging while the
// object lives, each as "level|message" (for example "info|Started ipc").
class LogCapture {
public:
    explicit LogCapture(std::string target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::size_t count_starting_with(const std::string& prefix) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace test_support
