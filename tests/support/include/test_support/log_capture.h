#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Captures the records of the service's logging while the object lives. With
// a target, only that target's records, each as "level|message" (for example
// "info|Started ipc"); without one, every record as "level|target|message".
class LogCapture {
public:
    LogCapture();
    explicit LogCapture(std::string target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::size_t count_starting_with(const std::string& prefix) const;
    // Whether some line holds `needle` anywhere.
    bool contains(const std::string& needle) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace test_support
