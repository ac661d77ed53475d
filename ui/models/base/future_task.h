#pragma once

// Coroutines over QFuture, so that a model's multi-step request reads as
// the sequence of its steps: a function returning FutureTask<T> may
// `co_await` any QFuture and its caller gets a QFuture<T>. A failed awaited
// future throws its exception at the co_await; an exception that leaves the
// coroutine fails its future.
//
// The coroutine resumes where the awaited future completes: for the bridge
// and the HTTP client that is the window's event loop. Parameters are taken
// by value (a reference would dangle across a suspension), and an object the
// coroutine works on must be kept alive or checked after each co_await.

#include <QFuture>
#include <QPromise>

#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace app {

template <class T>
class FutureTask {
public:
    struct promise_type {
        std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();

        FutureTask get_return_object()
        {
            promise->start();
            return FutureTask(promise->future());
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_value(T value)
        {
            promise->addResult(std::move(value));
            promise->finish();
        }
        void unhandled_exception()
        {
            promise->setException(std::current_exception());
            promise->finish();
        }
    };

    QFuture<T> future() const { return future_; }
    operator QFuture<T>() const { return future_; }

private:
    explicit FutureTask(QFuture<T> future) : future_(std::move(future)) {}
    QFuture<T> future_;
};

template <>
class FutureTask<void> {
public:
    struct promise_type {
        std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();

        FutureTask get_return_object()
        {
            promise->start();
            return FutureTask(promise->future());
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() { promise->finish(); }
        void unhandled_exception()
        {
            promise->setException(std::current_exception());
            promise->finish();
        }
    };

    QFuture<void> future() const { return future_; }
    operator QFuture<void>() const { return future_; }

private:
    explicit FutureTask(QFuture<void> future) : future_(std::move(future)) {}
    QFuture<void> future_;
};

template <class T>
struct FutureAwaiter {
    QFuture<T> future;

    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Runs however the future ends; a canceled one resumes too and
        // throws at await_resume.
        future.then([handle](QFuture<T>) { handle.resume(); })
            .onCanceled([handle] { handle.resume(); });
    }
    T await_resume()
    {
        // Rethrows the failure of a failed future.
        future.waitForFinished();
        if constexpr (std::is_void_v<T>) {
            if (future.isCanceled()) {
                throw std::runtime_error("canceled");
            }
        } else {
            if (future.isCanceled() || future.resultCount() == 0) {
                throw std::runtime_error("canceled");
            }
            return future.result();
        }
    }
};

template <class T>
FutureAwaiter<T> operator co_await(QFuture<T> future)
{
    return FutureAwaiter<T>{std::move(future)};
}

template <class T>
FutureAwaiter<T> operator co_await(FutureTask<T> task)
{
    return FutureAwaiter<T>{task.future()};
}

} // namespace app
