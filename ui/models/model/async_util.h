#pragma once

// Small helpers for the models' future chains.

#include <QFuture>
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

} // namespace app::model_async
