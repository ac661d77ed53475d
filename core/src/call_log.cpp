#include "call_log.h"

#include "core/stand_in.h"
#include "state_paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

std::string lower(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

bool isSecretWord(std::string_view word)
{
    const std::string w = lower(word);
    static constexpr std::array<std::string_view, 7> words{"password", "token", "secret", "pin", "2fa", "bot", "header"};
    return std::any_of(words.begin(), words.end(), [&](std::string_view s) { return contains(w, s); });
}

// An option key whose value is a secret. Switches and lengths that merely
// mention a password ("allow-numeric-one-time-password",
// "temporary-password-length") are not.
bool namesSecretOption(std::string_view key)
{
    if (key.rfind("allow-", 0) == 0 || key.rfind("enable-", 0) == 0 ||
        (key.size() > 7 && key.compare(key.size() - 7, 7, "-length") == 0)) {
        return false;
    }
    return isSecretWord(key);
}

// Arguments whose whole value may carry secrets although their names do not
// say so: request bodies (sign-in passwords, codes), and the account caches
// (password hashes of the personal address book).
bool carriesSecrets(std::string_view function, std::string_view argument)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> masked{{
        {"main_http_request", "body"},
        {"main_save_ab", "json"},
        {"main_save_group", "json"},
    }};
    return std::find(masked.begin(), masked.end(), std::pair{function, argument}) != masked.end();
}

// Key events spell, one key after the other, what was typed on the remote
// side, a password as much as anything else.
bool isKeyEvent(std::string_view function)
{
    static constexpr std::array<std::string_view, 3> keys{
        "session_handle_gui_key_event", "session_handle_gui_raw_key_event", "session_input_key"};
    return std::find(keys.begin(), keys.end(), function) != keys.end();
}

// The arguments of a key event that tell which key it was; lock states,
// modifiers and press or release do not.
bool namesTheKey(std::string_view argument)
{
    static constexpr std::array<std::string_view, 5> names{"character", "usbHid", "name", "platformCode",
                                                           "positionCode"};
    return std::find(names.begin(), names.end(), argument) != names.end();
}

std::atomic<bool> typingInClear{false};

// The log is the user's alone: created 0600, and narrowed to that when an
// older one was wider.
std::FILE* openPrivateForAppend(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        ::close(fd);
    }
    return file;
}

class CallLog {
public:
    void append(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        openForCurrentHome();
        if (file_) {
            std::fputs(line.c_str(), file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
    }

    void prepare()
    {
        std::lock_guard lock(mutex_);
        openForCurrentHome();
    }

private:
    void openForCurrentHome()
    {
        const std::filesystem::path path = callLogPath();
        if (path != path_ || !file_) {
            if (file_) {
                std::fclose(file_);
                file_ = nullptr;
            }
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            file_ = openPrivateForAppend(path);
            path_ = path;
        }
    }

    std::mutex mutex_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// Never destroyed: the core thread may still be answering a call while the
// process runs its exit handlers.
CallLog& callLog()
{
    static auto* log = new CallLog;
    return *log;
}

} // namespace

void showTypingInCallLog(bool show)
{
    typingInClear.store(show, std::memory_order_relaxed);
}

void prepareCallLog()
{
    callLog().prepare();
}

// Queries answer without changing anything; everything else is an input or
// an action and goes to the log.
bool isLogged(const FunctionInfo& info)
{
    if (info.mode == Mode::Stream) {
        return true;
    }
    static constexpr std::array<std::string_view, 7> actions{
        "session_add_sync", "session_add_existed_sync", "main_set_unlock_pin", "main_test_if_valid_server",
        "main_verify_bot", "session_handle_screenshot", "main_handle_relay_id"};
    if (std::find(actions.begin(), actions.end(), info.name) != actions.end()) {
        return true;
    }
    return info.result == ResultKind::Void;
}

struct CallLogLine::State {
    const FunctionInfo& info;
    // A value is secret when its own name says so, when the key or name
    // argument before it names a secret option, or when the whole function
    // is about a password.
    bool secretFunction = false;
    // Typed text, terminal input and key events may be a password typed on
    // the remote side, a two-factor code a secret of a moment; the log keeps
    // that the call happened, never what was typed.
    bool typedText = false;
    bool keyEvent = false;
    bool twoFactor = false;
    bool previousNamesSecret = false;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();

    // Absent values and flags are never hidden (maskable false); `text` is
    // the value when it is a text, for the argument after a key.
    void put(std::string_view name, nlohmann::ordered_json value, bool maskable, const std::string* text)
    {
        args[std::string(name)] = maskable && hides(name) ? nlohmann::ordered_json("***") : std::move(value);
        previousNamesSecret = (name == "key" || name == "k" || name == "name") && text && namesSecretOption(*text);
    }

    // A text is copied into the line only when it shows: a hidden one may be
    // a cache of megabytes.
    void putText(std::string_view name, const std::string& text)
    {
        args[std::string(name)] = hides(name) ? nlohmann::ordered_json("***") : nlohmann::ordered_json(text);
        previousNamesSecret = (name == "key" || name == "k" || name == "name") && namesSecretOption(text);
    }

    bool hides(std::string_view name) const
    {
        const bool isValue = name == "value" || name == "v";
        const bool typedArg = !typingInClear.load(std::memory_order_relaxed) &&
                              ((typedText && (name == "value" || name == "data")) || (keyEvent && namesTheKey(name)) ||
                               (twoFactor && name == "code"));
        return typedArg || isSecretWord(name) || carriesSecrets(info.name, name) ||
               (isValue && (previousNamesSecret || secretFunction));
    }
};

CallLogLine::CallLogLine(const FunctionInfo& info) : state_(std::make_unique<State>(State{info}))
{
    state_->secretFunction = isSecretWord(info.name) && !contains(info.name, "option");
    state_->typedText = info.name == "session_input_string" || info.name == "session_send_terminal_input";
    state_->keyEvent = isKeyEvent(info.name);
    state_->twoFactor = contains(info.name, "2fa");
}

CallLogLine::~CallLogLine() = default;

void CallLogLine::operator()(std::string_view name, const std::string& value)
{
    state_->putText(name, value);
}

void CallLogLine::operator()(std::string_view name, const std::optional<std::string>& value)
{
    if (value) {
        (*this)(name, *value);
    } else {
        state_->put(name, nullptr, false, nullptr);
    }
}

void CallLogLine::operator()(std::string_view name, bool value)
{
    state_->put(name, value, false, nullptr);
}

void CallLogLine::addInteger(std::string_view name, int64_t value)
{
    state_->put(name, value, true, nullptr);
}

void CallLogLine::addInteger(std::string_view name, uint64_t value)
{
    state_->put(name, value, true, nullptr);
}

void CallLogLine::operator()(std::string_view name, const std::vector<std::string>& value)
{
    state_->put(name, value, true, nullptr);
}

void CallLogLine::operator()(std::string_view name, const std::vector<int32_t>& value)
{
    state_->put(name, value, true, nullptr);
}

void CallLogLine::write()
{
    nlohmann::ordered_json line{{"fn", state_->info.name}, {"args", std::move(state_->args)}};
    callLog().append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::filesystem::path stateDirectory()
{
    // Asked before nearly every answer: the path is made again only when
    // HOME changes (tests give each case a HOME of its own). Never
    // destroyed: the core thread may still ask while exit handlers run.
    struct Cache {
        std::mutex mutex;
        std::string home;
        std::filesystem::path directory;
    };
    static auto* cache = new Cache;
    const std::string home = currentHome();
    std::lock_guard lock(cache->mutex);
    if (cache->directory.empty() || home != cache->home) {
        cache->home = home;
        cache->directory = std::filesystem::path(home) / ".local" / "share" / "Pellora" / "core";
    }
    return cache->directory;
}

std::filesystem::path callLogPath()
{
    return stateDirectory() / "call_log.jsonl";
}

std::vector<std::string> readCallLog()
{
    std::vector<std::string> lines;
    std::ifstream in(callLogPath());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace core
