#pragma once

// Drives the stand-in core through its C exports, as the bridge does: the
// hook here collects every posted message by port.

#include "core/wire_abi.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace core_test {

// A posted message, flattened to text: "[0, [1, 0]]", "[0, {json}]", "[2]".
std::string render(const PelloraWireObject& o);

class Mailbox {
public:
    static Mailbox& instance();
    static bool post(int64_t port, PelloraWireObject* message);

    void put(int64_t port, std::string text);
    // Waits (bounded) until the port has at least n messages; returns them.
    std::vector<std::string> waitFor(int64_t port, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until a message on the port contains `needle`.
    bool waitForText(int64_t port, const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::string> messages(int64_t port);

    // A message with the time it was posted, for tests of the peer's delays.
    struct Received {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Received> received(int64_t port);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, std::vector<std::string>> ports_;
    std::map<int64_t, std::vector<std::chrono::steady_clock::time_point>> times_;
};

wire_uint_8_list* text(const std::string& s);
wire_uint_8_list* uuid(const std::string& sixteenBytes);
std::string syncText(WireSyncReturn r, bool* ok = nullptr);

int64_t newPort();

// Makes an asynchronous call on a new port (`call(port)`) and answers its
// reply as rendered text, "<no reply>" when none came in time.
template <class F>
std::string answerOf(F call)
{
    const int64_t port = newPort();
    call(port);
    auto msgs = Mailbox::instance().waitFor(port, 1);
    return msgs.empty() ? std::string("<no reply>") : msgs.front();
}

// Writes the scripted-answers file of the current HOME: whole (a new file
// renamed over the old one), or in place (same file, truncated).
void writeAnswers(const std::string& text);
void writeAnswersInPlace(const std::string& text);

// Collects what the process writes to stderr while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::vector<std::string> lines() const;

private:
    std::FILE* file_;
    int saved_;
};

// The application name the core uses in this test program.
const std::string& testApplicationName();

// Session ids are 16 bytes on the wire and 36 characters in the core.
inline std::string sessionId(char n)
{
    return std::string(16, n);
}

} // namespace core_test
