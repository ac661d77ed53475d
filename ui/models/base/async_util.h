#pragma once

// Small helpers for the models' future chains.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>

#include <exception>
#include <stdexcept>

namespace app::model_async {

inline QFuture<void> ready()
{
    return QtFuture::makeReadyFuture();
}

// The text an error shows to users and in the log.
inline QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The text of a finished future's failure; empty when it did not fail.
template <class T>
QString failureOf(QFuture<T>& future)
{
    try {
        future.waitForFinished();
    } catch (...) {
        return errorText(std::current_exception());
    }
    return {};
}

// Runs `next` with the future and its exception (null on success) once it
// finished. No context object: the continuation always runs, so promises
// waiting on it always complete; `next` checks its own guards.
template <class T, class F>
void whenFinished(QFuture<T> future, F next)
{
    future.then([next](QFuture<T> f) mutable {
        std::exception_ptr error;
        try {
            f.waitForFinished();
        } catch (...) {
            error = std::current_exception();
        }
        next(f, error);
    });
}

// Runs `callback(future)` on `context`'s loop once `future` is done, failed
// and canceled included; nothing runs once `context` is gone, so the
// callback's life is bound to the object it belongs to. (A continuation given
// a context with QFuture::then must not outlive it: Qt 6.4 asserts when that
// context has gone first.)
template <class T, class F>
void whenDone(QObject* context, const QFuture<T>& future, F callback)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, callback = std::move(callback)]() mutable {
                         watcher->deleteLater();
                         callback(watcher->future());
                     });
    watcher->setFuture(future);
}

// The same, except that a future that has already finished runs the callback
// at once, as then() would.
template <class T, class F>
void onFinished(QObject* context, QFuture<T> future, F callback)
{
    if (future.isFinished()) {
        callback(future);
        return;
    }
    model_async::whenDone(context, future, std::move(callback));
}

} // namespace app::model_async
