#pragma once

#include "function_info.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core {

// Inputs and actions go to the call log; plain queries do not.
bool isLogged(const FunctionInfo& info);

// One line of the call log, {"fn": ..., "args": {...}}, built argument by
// argument in the table's order. Values of secret arguments are written as
// "***".
class CallLogLine {
public:
    explicit CallLogLine(const FunctionInfo& info);
    ~CallLogLine();
    CallLogLine(const CallLogLine&) = delete;
    CallLogLine& operator=(const CallLogLine&) = delete;

    // Takes the arguments in turn: args.forEachField(line).
    void operator()(std::string_view name, const std::string& value);
    void operator()(std::string_view name, const std::optional<std::string>& value);
    void operator()(std::string_view name, bool value);
    void operator()(std::string_view name, const std::vector<std::string>& value);
    void operator()(std::string_view name, const std::vector<int32_t>& value);
    template <std::integral T>
    void operator()(std::string_view name, T value)
    {
        if constexpr (std::is_signed_v<T>) {
            addInteger(name, static_cast<int64_t>(value));
        } else {
            addInteger(name, static_cast<uint64_t>(value));
        }
    }

    // Appends the line to the log of the current HOME.
    void write();

private:
    void addInteger(std::string_view name, int64_t value);
    void addInteger(std::string_view name, uint64_t value);

    struct State;
    std::unique_ptr<State> state_;
};

// Appends the call to the call log when it is an input or an action.
template <class Args>
void recordCall(const Args& args)
{
    if (!isLogged(Args::kInfo)) {
        return;
    }
    CallLogLine line(Args::kInfo);
    args.forEachField(line);
    line.write();
}

// Opens the log of the current HOME (making its folder) ahead of the first
// call, so that the first call does not pay for it. A later change of HOME
// is still followed.
void prepareCallLog();

} // namespace core
