#pragma once

// Coroutines that answer a QFuture and wait for other QFutures with co_await.
//
// A function returning QFuture<T> whose body uses co_await or co_return is a
// coroutine of this kind. It belongs to the first of its parameters that is a
// QObject (for a member function, the object itself; for the window helpers,
// the window's engine), and that owner must exist: the coroutine resumes on
// the owner's loop, and when the owner goes while the coroutine waits, the
// coroutine goes with it (its locals are released, its future is canceled),
// so no step ever runs for an owner that has gone.
//
// The body starts at once and runs up to the first wait for a future that has
// not finished; it goes on from inside the code that finishes that future. Awaiting a future that failed rethrows its exception; awaiting
// one that was canceled throws Canceled. An exception that leaves the body
// fails the coroutine's own future.
//
// Parameters are taken by value (a reference would outlive what it names
// once the coroutine waits), the owner excepted. GCC 12 refuses a braced
// list (a QVariantMap written in place) in the statement of a co_await:
// build it in a variable first.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace app::coro {

// What awaiting a canceled future throws.
class Canceled : public std::runtime_error {
public:
    Canceled() : std::runtime_error("canceled") {}
};

namespace detail {

template <class A> QObject* asOwner(A& argument)
{
    using Plain = std::remove_cvref_t<A>;
    if constexpr (std::is_base_of_v<QObject, Plain>) {
        return &argument;
    } else if constexpr (std::is_pointer_v<Plain> && std::is_base_of_v<QObject, std::remove_pointer_t<Plain>>) {
        return argument;
    } else {
        return nullptr;
    }
}

template <class A>
inline constexpr bool isOwner =
    std::is_base_of_v<QObject, std::remove_cvref_t<A>> ||
    (std::is_pointer_v<std::remove_cvref_t<A>> &&
     std::is_base_of_v<QObject, std::remove_pointer_t<std::remove_cvref_t<A>>>);

template <class... A> QObject* firstOwner(A&... arguments)
{
    QObject* owner = nullptr;
    ((owner = owner ? owner : asOwner(arguments)), ...);
    return owner;
}

template <class U> U resultOf(QFuture<U>& future)
{
    future.waitForFinished(); // rethrows a failure
    if constexpr (std::is_void_v<U>) {
        if (future.isCanceled()) {
            throw Canceled();
        }
    } else {
        if (future.isCanceled() || future.resultCount() == 0) {
            throw Canceled();
        }
        return future.result();
    }
}

template <class U> struct FutureAwaiter {
    QFuture<U> future;
    QPointer<QObject> owner;

    bool await_ready() const { return future.isFinished(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        if (!owner) {
            handle.destroy();
            return;
        }
        // The coroutine goes on as soon as the future finishes, without a
        // turn of the loop, unless the owner went first and released it.
        // The guard is a child of the owner, so it goes with the owner.
        // A future may finish on another thread while the owner goes on its
        // own: the lock orders the two, so a hand-over is posted only to a
        // guard that is still there (its posted events go with it).
        struct Wait {
            std::mutex mutex;
            std::coroutine_handle<> handle;
            QObject* guard = nullptr;
            QThread* home = nullptr;
            QMetaObject::Connection released;
            bool over = false;
        };
        auto wait = std::make_shared<Wait>();
        wait->handle = handle;
        wait->guard = new QObject(owner.data());
        wait->home = wait->guard->thread();
        wait->released = QObject::connect(wait->guard, &QObject::destroyed, [wait] {
            {
                std::lock_guard lock(wait->mutex);
                if (wait->over) {
                    return;
                }
                wait->over = true;
            }
            wait->handle.destroy();
        });
        auto resume = [wait] {
            {
                std::lock_guard lock(wait->mutex);
                if (wait->over) {
                    return;
                }
                if (QThread::currentThread() != wait->home) {
                    // Futures finished elsewhere hand the coroutine to its owner's loop.
                    QMetaObject::invokeMethod(
                        wait->guard, [wait] { resumeOnce(wait); }, Qt::QueuedConnection);
                    return;
                }
            }
            resumeOnce(wait);
        };
        // A canceled future skips then() and reaches onCanceled() instead.
        future.then([resume](QFuture<U>) { resume(); }).onCanceled([resume] { resume(); });
    }

    U await_resume() { return resultOf(future); }

private:
    // On the owner's thread.
    template <class W> static void resumeOnce(const std::shared_ptr<W>& wait)
    {
        {
            std::lock_guard lock(wait->mutex);
            if (wait->over) {
                return;
            }
            wait->over = true;
        }
        QObject::disconnect(wait->released);
        delete wait->guard;
        wait->handle.resume();
    }
};

template <class T> struct PromiseBase {
    QPromise<T> promise;
    QPointer<QObject> owner;

    template <class... A> explicit PromiseBase(A&... arguments) : owner(firstOwner(arguments...))
    {
        static_assert((isOwner<A> || ...), "a coroutine needs a QObject among its parameters to belong to");
        promise.start();
    }

    QFuture<T> get_return_object() { return promise.future(); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception()
    {
        promise.setException(std::current_exception());
        promise.finish();
    }

    template <class U> FutureAwaiter<U> await_transform(QFuture<U> future)
    {
        return FutureAwaiter<U>{std::move(future), owner};
    }
};

template <class T> struct Promise : PromiseBase<T> {
    using PromiseBase<T>::PromiseBase;
    template <class V> void return_value(V&& value)
    {
        this->promise.addResult(std::forward<V>(value));
        this->promise.finish();
    }
};

template <> struct Promise<void> : PromiseBase<void> {
    using PromiseBase<void>::PromiseBase;
    void return_void() { promise.finish(); }
};

} // namespace detail

// A future that finishes `ms` from now on `owner`'s loop, or is canceled when
// the owner goes first.
inline QFuture<void> delay(QObject* owner, int ms)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // A child of the owner: the promise goes with it, unfinished, when the owner goes.
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [promise, timer] {
        promise->finish();
        timer->deleteLater();
    });
    timer->start(ms);
    return promise->future();
}

} // namespace app::coro

template <class T, class... A> struct std::coroutine_traits<QFuture<T>, A...> {
    using promise_type = app::coro::detail::Promise<T>;
};
