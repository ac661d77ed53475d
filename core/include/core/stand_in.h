#pragma once

// What tests and benchmarks may ask of the stand-in core beyond its C exports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace core {

// Records made by the allocators and released by the core, so tests can see
// that every argument changed hands exactly once.
struct RecordCounts {
    int64_t allocated = 0;
    int64_t released = 0;
};
RecordCounts recordCounts();

// Where the stand-in keeps its state for the current HOME.
std::filesystem::path stateDirectory();

// The call log: one JSON object per line, {"fn": name, "args": {...}}, in
// call order; secrets appear as "***".
std::filesystem::path callLogPath();
std::vector<std::string> readCallLog();
// What was typed (text, terminal input, key events, two-factor codes) is
// written as "***" unless a test that checks what the keys send turns this
// on for its own run.
void showTypingInCallLog(bool show);
// Shows typing in the call log for the life of a test fixture.
class TypingInCallLog {
public:
    TypingInCallLog() { showTypingInCallLog(true); }
    ~TypingInCallLog() { showTypingInCallLog(false); }
    TypingInCallLog(const TypingInCallLog&) = delete;
    TypingInCallLog& operator=(const TypingInCallLog&) = delete;
};

// The application name that picks the service's socket folder
// ("/tmp/" + name); tests use a name of their own.
void setApplicationName(const std::string& name);
// The service socket the stand-in asks, in that folder.
std::string serviceSocketPath();

// The six-digit time-based one-time code (SHA-1, 30 s steps) of a raw key at
// a time, as authenticators compute it.
std::string totpCode(const std::string& key, int64_t unixSeconds);
// The same for a secret as a set-up link carries it (Base32); "" when it is no Base32.
std::string totpCodeOfSecret(const std::string& base32Secret, int64_t unixSeconds);

// The core's network module (its HTTP(S) client and the HMAC of those
// codes, with OpenSSL) loads from beside the core library on first use.
// Loads the module at `path` as the core does: "" when it is usable, else
// what is wrong.
std::string netModuleLoadError(const std::filesystem::path& path);

// Every name the user interface asked `translate` for while a test had the
// recording on, each once, and whether the stand-in has words for a name.
// Off by default: a running program keeps no list of what it showed.
void recordAskedTexts(bool on);
std::vector<std::string> askedTexts();
bool hasTextFor(const std::string& name);
// Records the names asked for the life of a test fixture.
class RecordingAskedTexts {
public:
    RecordingAskedTexts() { recordAskedTexts(true); }
    ~RecordingAskedTexts() { recordAskedTexts(false); }
    RecordingAskedTexts(const RecordingAskedTexts&) = delete;
    RecordingAskedTexts& operator=(const RecordingAskedTexts&) = delete;
};

// Waits (bounded) until every queued asynchronous call has been answered.
bool drainCoreTasks(int timeoutMs);

// The sessions the user interface added or started and has not closed, by
// id. Each keeps a test-peer thread of its own until it is closed.
std::vector<std::string> openSessions();

} // namespace core
