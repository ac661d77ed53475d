#pragma once

#include "core/wire_abi.h"
#include "value.h"
#include "wire_args.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {

enum class Mode { Sync, Async, Stream };
enum class ResultKind { Text, OptText, Bool, OptBool, Int, OptInt, Double, TextList, OptInt32List, Void, TextStream, EventStream };

struct FunctionInfo {
    const char* name;
    Mode mode;
    ResultKind result;
    const char* const* argNames;
    int argCount;
};

// A failure the core reports to the caller: [text, false] for sync calls,
// [1, code, message, null] for async calls and streams.
struct CoreError {
    std::string code;
    std::string message;
};

// One call as the handlers see it.
class Call {
public:
    Call(const FunctionInfo& info, std::vector<Arg> args, int64_t port = 0)
        : info_(&info), args_(std::move(args)), port_(port)
    {
    }
    const FunctionInfo& info() const { return *info_; }
    std::string_view name() const { return info_->name; }
    int64_t port() const { return port_; }
    const std::vector<Arg>& args() const { return args_; }

    const std::string& text(size_t i) const;
    std::optional<std::string> optText(size_t i) const;
    bool boolean(size_t i) const;
    int64_t integer(size_t i) const;
    uint64_t unsignedInteger(size_t i) const;
    const std::vector<std::string>& texts(size_t i) const;
    const std::vector<int32_t>& ints(size_t i) const;

private:
    const FunctionInfo* info_;
    std::vector<Arg> args_;
    int64_t port_;
};

using ArgBuilder = std::function<std::vector<Arg>()>;

WireSyncReturn dispatchSync(const FunctionInfo& info, const ArgBuilder& build);
void dispatchAsync(const FunctionInfo& info, int64_t port, const ArgBuilder& build);
void dispatchStream(const FunctionInfo& info, int64_t port, const ArgBuilder& build);

// Hands a message to a port through the registered post hook; false when no
// hook is set or the port is gone.
bool post(int64_t port, const Value& message);
bool postItem(int64_t port, const Value& item);   // [0, item]
bool postEnd(int64_t port);                        // [2]
bool postError(int64_t port, const CoreError& e);  // [1, code, message, null]

// Runs work on the core's own thread, in order.
void runOnCoreThread(std::function<void()> work);

// Handler tables, filled by the handler sources.
using Handler = std::function<Value(const Call&)>;
using StreamHandler = std::function<void(const Call&)>;
const Handler* findHandler(std::string_view name);
const StreamHandler* findStreamHandler(std::string_view name);

// The answer of a function the stand-in gives no behaviour of its own.
Value defaultResult(ResultKind kind);

} // namespace core
