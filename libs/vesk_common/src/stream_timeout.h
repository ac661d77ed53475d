#pragma once

// Runs one awaitable under a deadline. When the deadline passes first,
// `cancel` aborts the pending waits and the result is none; the operation is
// still awaited to its end so nothing it touches is left dangling.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk_common::detail {

struct DeadlineState {
    explicit DeadlineState(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    bool done = false;
    bool fired = false;
};

// A free function rather than a capturing lambda: its state lives in the
// coroutine's own parameters, copied into its frame.
inline boost::asio::awaitable<void> watch_deadline(std::shared_ptr<DeadlineState> state,
                                                   std::shared_ptr<std::function<void()>> cancel)
{
    // The operation may have finished before this first ran; a cancel
    // issued then found no wait to abort.
    if (state->done) {
        co_return;
    }
    boost::system::error_code ec;
    co_await state->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (!ec && !state->done) {
        state->fired = true;
        (*cancel)();
    }
}

// What a deadline calls to abort the waits of an operation. Callers keep it
// in a named variable: a lambda temporary inside a co_await expression is
// destroyed twice by the compiler we build with.
using CancelHook = std::shared_ptr<std::function<void()>>;

inline CancelHook make_hook(std::function<void()> f = [] {})
{
    return std::make_shared<std::function<void()>>(std::move(f));
}

template <class T>
boost::asio::awaitable<std::optional<T>> with_deadline(std::uint64_t timeout_ms, boost::asio::awaitable<T> op,
                                                       CancelHook cancel)
{
    auto ex = co_await boost::asio::this_coro::executor;
    auto state = std::make_shared<DeadlineState>(ex);
    state->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    boost::asio::co_spawn(ex, watch_deadline(state, cancel), boost::asio::detached);
    T result = co_await std::move(op);
    state->done = true;
    state->timer.cancel();
    if (state->fired) {
        co_return std::nullopt;
    }
    co_return std::optional<T>(std::move(result));
}

} // namespace vesk_common::detail

#include "vesk_common/result.h"

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace vesk_common::detail {

// Looks a host up with the system resolver on a thread of its own, so a slow
// name holds up neither the runtime's thread nor other lookups. `cancel` is
// pointed at a hook that abandons the wait (the thread then finishes alone
// and its answer is dropped).
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_host(
    std::string host, std::string port, std::shared_ptr<std::function<void()>> cancel);

} // namespace vesk_common::detail
