#pragma once

// Coroutines that answer a QFuture and wait for other QFutures with co_await.
//
// A function returning QFuture<T> whose body uses co_await or co_return is a
// coroutine of this kind. It belongs to the first of its parameters that is a
// QObject (for a member function, the object itself; for the window helpers,
// the window's engine), and that owner must exist: the coroutine resumes on
// the owner's loop, and when the owner goes while the coroutine waits, the
// coroutine goes with it (its locals are released, its future is canceled),
// so no step ever runs for an owner that has gone, nor for one whose
// destructor has begun and cancels or answers the futures it held.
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
#include <QString>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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

// The owner whose end is canceling futures on this thread right now. A
// widget's QPointers still see it while it deletes its children and emits
// destroyed(), so its own coroutines tell it by address and stay put: they
// go with it.
inline thread_local QObject* goingOwner = nullptr;

// Whether the destructor of a class that `owner` had when a wait began is
// running: an object being destroyed takes the class of each base in turn
// (a widget is a bare QWidget while it deletes its children), and a base's
// members end and answer what they held while the object is that base. A
// class without its own meta-object shows no step of its own.
inline bool endHasBegun(QObject& owner, const QMetaObject* classAtWait)
{
    const QMetaObject* now = owner.metaObject();
    return now != classAtWait && classAtWait->inherits(now);
}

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
    if (!future.isFinished()) {
        // A future keeps one continuation: a second wait on it took this
        // one's, which then ended unfinished. Waiting here would block the
        // owner's thread on a future only that thread can finish.
        throw Canceled();
    }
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
            QPointer<QObject> owner;
            QObject* ownerAddress = nullptr;
            const QMetaObject* ownerClass = nullptr;
            QObject* guard = nullptr;
            QThread* home = nullptr;
            QMetaObject::Connection released;
            bool over = false;
        };
        auto wait = std::make_shared<Wait>();
        wait->handle = handle;
        wait->owner = owner;
        wait->ownerAddress = owner.data();
        wait->ownerClass = owner->metaObject();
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
            // Only the owner's end deletes the guard unresumed: the owner's
            // other coroutines that this one's end cancels stay put too.
            QObject* outer = std::exchange(goingOwner, wait->ownerAddress);
            wait->handle.destroy();
            goingOwner = outer;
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
            if (!wait->owner || wait->ownerAddress == goingOwner || endHasBegun(*wait->owner, wait->ownerClass)) {
                // The owner is going (a future it held was canceled or
                // answered on its way out): the guard goes with it and
                // releases the coroutine.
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

// A future that has finished: with no value, or with `value`.
inline QFuture<void> ready()
{
    return QtFuture::makeReadyFuture();
}

template <class T> QFuture<T> ready(T value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

// The text an error shows to users and in the log.
inline QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

inline QString errorText(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace detail {

// The promise behind fromCallback: finished once, by the first of the answer,
// the failure and the owner's end; the others find it over.
template <class T> struct CallbackState {
    std::mutex mutex;
    QPromise<T> promise;
    QMetaObject::Connection ownerGone;
    bool over = false;

    ~CallbackState()
    {
        // Every resolve and fail dropped unused: the promise cancels its
        // future as it goes, as an unfinished QPromise does.
        QObject::disconnect(ownerGone);
    }

    // Answers whether the caller is the one to finish the promise.
    bool take()
    {
        std::lock_guard lock(mutex);
        if (over) {
            return false;
        }
        over = true;
        return true;
    }

    void end()
    {
        QObject::disconnect(ownerGone);
        promise.finish();
    }

    void cancel()
    {
        if (take()) {
            promise.future().cancel();
            end();
        }
    }
};

} // namespace detail

// A callback API as a future. `start(resolve, fail)` runs at once and hands
// the callbacks to the API: `resolve(value)` (`resolve()` for void) answers,
// `fail(std::exception_ptr)` fails; either may be called on any thread, and
// only the first of them counts. When `owner` goes first, the future is
// canceled then and a later answer is dropped; with no owner, it is canceled
// at once and `start` never runs. An exception thrown by `start` fails the
// future. The one place a QPromise is made.
template <class T, class Start> QFuture<T> fromCallback(QObject* owner, Start start)
{
    auto state = std::make_shared<detail::CallbackState<T>>();
    state->promise.start();
    QFuture<T> future = state->promise.future();
    if (!owner) {
        state->cancel();
        return future;
    }
    std::weak_ptr<detail::CallbackState<T>> weak = state;
    state->ownerGone = QObject::connect(owner, &QObject::destroyed, [weak](QObject* going) {
        if (auto alive = weak.lock()) {
            QObject* outer = std::exchange(detail::goingOwner, going);
            alive->cancel();
            detail::goingOwner = outer;
        }
    });
    auto fail = [state](std::exception_ptr error) {
        if (state->take()) {
            state->promise.setException(std::move(error));
            state->end();
        }
    };
    try {
        if constexpr (std::is_void_v<T>) {
            start([state] {
                if (state->take()) {
                    state->end();
                }
            }, fail);
        } else {
            start([state](T value) {
                if (state->take()) {
                    state->promise.addResult(std::move(value));
                    state->end();
                }
            }, fail);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    return future;
}

// A future that finishes `ms` from now on `owner`'s loop, or is canceled when
// the owner goes first.
inline QFuture<void> delay(QObject* owner, int ms)
{
    return fromCallback<void>(owner, [owner, ms](auto resolve, auto) { QTimer::singleShot(ms, owner, resolve); });
}

// The failure handler that does nothing.
struct Ignore {
    void operator()(const QString&) const {}
};

namespace detail {

template <class T, class Then, class Failed>
QFuture<void> awaitResult(QObject* owner, QFuture<T> future, Then then, Failed failed)
{
    Q_UNUSED(owner); // owns the coroutine
    if constexpr (std::is_void_v<T>) {
        try {
            co_await future;
        } catch (const std::exception& e) {
            failed(errorText(e));
            co_return;
        }
        then();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await future);
        } catch (const std::exception& e) {
            failed(errorText(e));
            co_return;
        }
        then(std::move(*value));
    }
}

} // namespace detail

// For a handler that can't be a coroutine (a lambda in connect()): once
// `future` is done, calls `then(result)` (`then()` for void) or, when it
// failed or was canceled, `failed(text)` ("canceled" for a cancel), exactly
// one of them and once, on `owner`'s thread; neither once `owner` has gone.
// A future that has finished is answered at once, before onResult returns.
template <class T, class Then, class Failed = Ignore>
void onResult(QObject* owner, QFuture<T> future, Then then, Failed failed = {})
{
    if (!owner) {
        return;
    }
    detail::awaitResult(owner, std::move(future), std::move(then), std::move(failed));
}

} // namespace app::coro

template <class T, class... A> struct std::coroutine_traits<QFuture<T>, A...> {
    using promise_type = app::coro::detail::Promise<T>;
};
