#pragma once

#include "bridge/decoders.h"

#include <exception>
#include <functional>
#include <memory>

namespace bridge {

struct WireValue;

namespace detail {
struct StreamState;
using RawItem = std::function<void(const WireValue&)>;
using ErrorFn = std::function<void(const std::exception_ptr&)>;
using DoneFn = std::function<void()>;
void listenRaw(const std::shared_ptr<StreamState>& state, RawItem onItem, ErrorFn onError, DoneFn onDone);
void cancelRaw(const std::shared_ptr<StreamState>& state);
bool isActiveRaw(const std::shared_ptr<StreamState>& state);
} // namespace detail

// One listener's hold on a stream. Cancelling closes the stream's port; the
// core is not told.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::shared_ptr<detail::StreamState> state) : state_(std::move(state)) {}
    void cancel()
    {
        if (state_) {
            detail::cancelRaw(state_);
        }
    }
    bool isActive() const { return state_ && detail::isActiveRaw(state_); }

private:
    std::shared_ptr<detail::StreamState> state_;
};

// A stream of a core function: it calls the core only when listened to, and
// takes exactly one listener. Callbacks run on the engine's loop.
template <class T>
class Stream {
public:
    using Decoder = T (*)(const WireValue&);
    Stream(std::shared_ptr<detail::StreamState> state, Decoder decode) : state_(std::move(state)), decode_(decode) {}

    StreamSubscription listen(std::function<void(const T&)> onData, detail::ErrorFn onError = {},
                              detail::DoneFn onDone = {})
    {
        Decoder decode = decode_;
        detail::listenRaw(
            state_, [decode, onData = std::move(onData)](const WireValue& v) { onData(decode(v)); },
            std::move(onError), std::move(onDone));
        return StreamSubscription(state_);
    }

private:
    std::shared_ptr<detail::StreamState> state_;
    Decoder decode_;
};

} // namespace bridge
