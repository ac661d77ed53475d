#include "call_log.h"

#include "core/stand_in.h"
#include "dispatch.h"
#include "state_paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>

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

// Queries answer without changing anything; everything else is an input or
// an action and goes to the log.
bool isQuery(const Call& call)
{
    const std::string_view n = call.name();
    if (call.info().mode == Mode::Stream) {
        return false;
    }
    static constexpr std::array<std::string_view, 7> actions{
        "session_add_sync", "session_add_existed_sync", "main_set_unlock_pin", "main_test_if_valid_server",
        "main_verify_bot", "session_handle_screenshot", "main_handle_relay_id"};
    if (std::find(actions.begin(), actions.end(), n) != actions.end()) {
        return false;
    }
    return call.info().result != ResultKind::Void;
}

nlohmann::ordered_json argJson(const Arg& a)
{
    return std::visit(
        [](const auto& v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else {
                return v;
            }
        },
        a);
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
            file_ = std::fopen(path.c_str(), "a");
            path_ = path;
        }
    }

    std::mutex mutex_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

CallLog& callLog()
{
    static CallLog log;
    return log;
}

} // namespace

void prepareCallLog()
{
    callLog().prepare();
}

void recordCall(const Call& call)
{
    if (isQuery(call)) {
        return;
    }
    const FunctionInfo& info = call.info();
    // A value is secret when its own name says so, when the key or name
    // argument before it names a secret option, or when the whole function
    // is about a password.
    const bool secretFunction = isSecretWord(info.name) && !contains(info.name, "option");
    // Typed text and terminal input may be a password typed on the remote side;
    // the log keeps that the call happened, never what was typed.
    const std::string_view fn = info.name;
    const bool typedText = fn == "session_input_string" || fn == "session_send_terminal_input";
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    bool previousNamesSecret = false;
    for (int i = 0; i < info.argCount && static_cast<size_t>(i) < call.args().size(); ++i) {
        const std::string_view argName = info.argNames[i];
        const Arg& a = call.args()[static_cast<size_t>(i)];
        const bool isValue = argName == "value" || argName == "v";
        const bool typedArg = typedText && (argName == "value" || argName == "data");
        const bool secret =
            typedArg || isSecretWord(argName) || (isValue && (previousNamesSecret || secretFunction));
        if (secret && !std::holds_alternative<std::monostate>(a) && !std::holds_alternative<bool>(a)) {
            args[std::string(argName)] = "***";
        } else {
            args[std::string(argName)] = argJson(a);
        }
        const auto* s = std::get_if<std::string>(&a);
        previousNamesSecret = (argName == "key" || argName == "k" || argName == "name") && s && namesSecretOption(*s);
    }
    nlohmann::ordered_json line{{"fn", info.name}, {"args", std::move(args)}};
    callLog().append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::filesystem::path stateDirectory()
{
    return std::filesystem::path(currentHome()) / ".local" / "share" / "Pellora" / "core";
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
