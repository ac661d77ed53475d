#pragma once

#include "call_log.h"
#include "core/wire_abi.h"
#include "function_info.h"
#include "value.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

// A failure the core reports to the caller: [text, false] for sync calls,
// [1, code, message, null] for async calls and streams.
struct CoreError {
    std::string code;
    std::string message;
};

// Thrown by an asynchronous handler to leave its call unanswered, as a peer
// does that never takes a request.
struct NoAnswer {};

// The answer of a function the stand-in gives no behaviour of its own.
Value defaultResult(ResultKind kind);

// The stand-in's behaviour, one slot per API function. A handler is
// registered for the argument struct of one function (args::<name>) and is
// only ever called with that struct, so a handler written for another
// function, or one that reads a field as the wrong type, does not compile.
class Handlers {
public:
    // Sync and async functions: Value(const Args&). Streams:
    // void(const Args&, int64_t port), posting to the port themselves.
    template <class Args, class F>
    void on(F handler)
    {
        // Checked before use, so a mismatch reports this one error.
        if constexpr (Args::kInfo.mode == Mode::Stream) {
            constexpr bool fits = std::is_invocable_r_v<void, const F&, const Args&, int64_t>;
            static_assert(fits, "a stream handler takes the argument struct of its own function and the port");
            if constexpr (fits) {
                put(Args::kInfo.index, [h = std::move(handler)](const void* args, int64_t port) {
                    h(*static_cast<const Args*>(args), port);
                    return Value::null();
                });
            }
        } else {
            constexpr bool fits = std::is_invocable_r_v<Value, const F&, const Args&>;
            static_assert(fits, "a handler takes the argument struct of its own function and answers a Value");
            if constexpr (fits) {
                put(Args::kInfo.index, [h = std::move(handler)](const void* args, int64_t) {
                    return Value(h(*static_cast<const Args*>(args)));
                });
            }
        }
    }

    // The handler's answer, or the neutral value of the function's result
    // type when it has none.
    template <class Args>
    Value answer(const Args& args) const
    {
        return invoke(Args::kInfo, &args, 0);
    }

    // Starts a stream; without a handler the stream stays silent.
    template <class Args>
    void start(const Args& args, int64_t port) const
    {
        invoke(Args::kInfo, &args, port);
    }

    // A call kept for the core thread to answer later.
    class Pending {
    public:
        template <class Args>
        explicit Pending(Args args)
            : info_(&Args::kInfo),
              args_(static_cast<const void*>(new Args(std::move(args))), &Pending::release<Args>)
        {
        }

    private:
        friend class Handlers;
        // One deleter per struct, but a single control block type for all.
        template <class Args>
        static void release(const void* args)
        {
            delete static_cast<const Args*>(args);
        }
        const FunctionInfo* info_;
        std::shared_ptr<const void> args_;
    };
    Value answer(const Pending& call) const { return invoke(*call.info_, call.args_.get(), 0); }

private:
    // Slots are indexed by the function's row in the API table, and on<Args>
    // fills a row only with a handler of that row's struct, so the cast back
    // from void is exact.
    using Slot = std::function<Value(const void* args, int64_t port)>;
    void put(size_t index, Slot slot);
    Value invoke(const FunctionInfo& info, const void* args, int64_t port) const;

    std::vector<Slot> slots_;
};

// Every handler of the stand-in, registered on first use.
const Handlers& handlers();

// Reply helpers of the dispatchers below; they turn a failure into the
// reply the caller expects.
WireSyncReturn syncReply(Value value);
WireSyncReturn syncFailure(const std::exception_ptr& e);
void postFailure(int64_t port, const std::exception_ptr& e);
// Answers the call on the core thread, after every call queued before it.
void answerLater(int64_t port, Handlers::Pending call);

// Runs work on the core's own thread, in order.
void runOnCoreThread(std::function<void()> work);

// The generated exports call these with a function that takes the C
// arguments into the function's struct. Nothing escapes to the caller: a
// failure becomes a reply.
template <class Args, class Take>
WireSyncReturn dispatchSync(Take&& take)
{
    try {
        const Args args = take();
        recordCall(args);
        return syncReply(handlers().answer(args));
    } catch (...) {
        return syncFailure(std::current_exception());
    }
}

// Answered in order on the core thread.
template <class Args, class Take>
void dispatchAsync(int64_t port, Take&& take)
{
    try {
        Args args = take();
        recordCall(args);
        answerLater(port, Handlers::Pending(std::move(args)));
    } catch (...) {
        postFailure(port, std::current_exception());
    }
}

template <class Args, class Take>
void dispatchStream(int64_t port, Take&& take)
{
    try {
        const Args args = take();
        recordCall(args);
        handlers().start(args, port);
    } catch (...) {
        postFailure(port, std::current_exception());
    }
}

// Hands a message to a port through the registered post hook; false when no
// hook is set or the port is gone.
bool post(int64_t port, const Value& message);
bool postItem(int64_t port, const Value& item);   // [0, item]
bool postEnd(int64_t port);                        // [2]
bool postError(int64_t port, const CoreError& e);  // [1, code, message, null]

} // namespace core
