/*
 * Gives the core tests a mailbox for asynchronous replies and helpers to build arguments and
 * answer files. The core posts to a port, Mailbox::post renders the message to text and wakes the
 * waiters, and tests compare that text instead of walking wire objects. The mailbox is one shared
 * object guarded by a mutex, because replies may arrive on another thread. A test takes a port
 * from newPort, passes it to a call and then waits on it.
 */
#include "core_test_support.h"

#include "core/stand_in.h"
#include "core/wire_exports.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace core_test {

// Every test of this program runs under an application name of its own, so
// the core never reaches a service that another test program started.
const std::string& testApplicationName()
{
    // Built on first use, so the initializer of g_named can call this before main. The process ID
    // sets programs that run at the same time apart.
    static const std::string name = "PelloraCoreTest" + std::to_string(::getpid());
    return name;
}

namespace {
// Initialized before main runs, so the name is in place before the first test touches the core.
const bool g_named = [] {
    core::setApplicationName(testApplicationName());
    return true;
}();
} // namespace

// Nested lists are rendered by recursion, giving texts like "[0, i32[1, 2]]". Strings come out
// without quotes, so the text "null" and a null object look the same.
std::string render(const PelloraWireObject& o)
{
    switch (o.kind) {
    case PelloraWireKind_Null:
        return "null";
    case PelloraWireKind_Bool:
        return o.value.as_bool ? "true" : "false";
    case PelloraWireKind_Int64:
        return std::to_string(o.value.as_int64);
    case PelloraWireKind_Double:
        return std::to_string(o.value.as_double);
    case PelloraWireKind_String:
        return std::string(o.value.as_string.ptr, static_cast<size_t>(o.value.as_string.length));
    case PelloraWireKind_Int32Array: {
        std::string s = "i32[";
        for (int64_t i = 0; i < o.value.as_int32_array.length; ++i) {
            s += (i ? ", " : "") + std::to_string(o.value.as_int32_array.ptr[i]);
        }
        return s + "]";
    }
    case PelloraWireKind_List: {
        std::string s = "[";
        for (int64_t i = 0; i < o.value.as_list.length; ++i) {
            s += (i ? ", " : "") + render(*o.value.as_list.items[i]);
        }
        return s + "]";
    }
    }
    return "?";
}

Mailbox& Mailbox::instance()
{
    static Mailbox m;
    return m;
}

bool Mailbox::post(int64_t port, PelloraWireObject* message)
{
    // Rendering copies the content, so the mailbox keeps no pointer into the message.
    instance().put(port, render(*message));
    return true;
}

void Mailbox::put(int64_t port, std::string text)
{
    {
        std::lock_guard lock(mutex_);
        // Both vectors grow under one lock, which lets received() pair text and time by index.
        ports_[port].push_back(std::move(text));
        times_[port].push_back(std::chrono::steady_clock::now());
    }
    // Waiters share one condition but may watch different ports, so all are woken to check their
    // own.
    changed_.notify_all();
}

std::vector<std::string> Mailbox::waitFor(int64_t port, size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // On timeout the result holds fewer than n messages, so callers check its size.
    changed_.wait_for(lock, timeout, [&] { return ports_[port].size() >= n; });
    return ports_[port];
}

bool Mailbox::waitForText(int64_t port, const std::string& needle, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& m : ports_[port]) {
            if (m.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

std::vector<std::string> Mailbox::messages(int64_t port)
{
    std::lock_guard lock(mutex_);
    return ports_[port];
}

std::vector<Mailbox::Received> Mailbox::received(int64_t port)
{
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (size_t i = 0; i < ports_[port].size(); ++i) {
        out.push_back({ports_[port][i], times_[port][i]});
    }
    return out;
}

wire_uint_8_list* text(const std::string& s)
{
    // Each call makes a new record, because the core frees the one it is given.
    wire_uint_8_list* l = new_uint_8_list_0(static_cast<int32_t>(s.size()));
    if (!s.empty()) {
        std::memcpy(l->ptr, s.data(), s.size());
    }
    return l;
}

wire_uint_8_list* uuid(const std::string& sixteenBytes)
{
    return text(sixteenBytes);
}

std::string syncText(WireSyncReturn r, bool* ok)
{
    std::string out;
    // A synchronous result is a pair of value and success flag. Another shape gives empty text and
    // leaves ok untouched.
    if (r && r->kind == PelloraWireKind_List && r->value.as_list.length == 2) {
        out = render(*r->value.as_list.items[0]);
        if (ok) {
            *ok = r->value.as_list.items[1]->value.as_bool;
        }
    }
    // Comes last because items are read from r until here; out is a copy.
    free_WireSyncReturn(r);
    return out;
}

int64_t newPort()
{
    static std::atomic<int64_t> next{1000};
    return next++;
}

} // namespace core_test

namespace core_test {

void writeAnswers(const std::string& text)
{
    const auto dir = core::stateDirectory();
    std::filesystem::create_directories(dir);
    const auto temp = dir / "test_answers.json.tmp";
    std::ofstream(temp, std::ios::trunc) << text;
    // The rename swaps the file in one step, so a reader finds the old or the new answers, not
    // half of them.
    std::filesystem::rename(temp, dir / "test_answers.json");
}

void writeAnswersInPlace(const std::string& text)
{
    const auto dir = core::stateDirectory();
    std::filesystem::create_directories(dir);
    // Truncates the live file, so a reader may meet it empty or partly written.
    std::ofstream(dir / "test_answers.json", std::ios::trunc) << text;
}

StderrCapture::StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO))
{
    // Text buffered before the capture goes to the real stderr, not into the file.
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
}

std::vector<std::string> StderrCapture::lines() const
{
    std::fflush(stderr);
    std::string all;
    char buf[4096];
    off_t offset = 0;
    // pread leaves the file offset alone. stderr shares that offset, so later output still lands
    // at the end.
    for (ssize_t n; (n = ::pread(::fileno(file_), buf, sizeof buf, offset)) > 0; offset += n) {
        all.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> out;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

} // namespace core_test
