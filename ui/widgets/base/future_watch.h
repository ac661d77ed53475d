#pragma once

// Waiting on a future from a window's event loop without blocking it.

#include "models/base/async_util.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace app {

using model_async::whenDone;

enum class Outcome { completed, failed, empty };

// How a finished future ended: completed (with its value, when it has a
// type), failed (`error` holds its failure) or empty (canceled, or ended
// without a value).
template <class T>
Outcome outcomeOf(QFuture<T> future, std::exception_ptr* error)
{
    try {
        future.waitForFinished(); // rethrows a failure
    } catch (...) {
        *error = std::current_exception();
        return Outcome::failed;
    }
    if constexpr (std::is_void_v<T>) {
        return future.isCanceled() ? Outcome::empty : Outcome::completed;
    } else {
        return future.isCanceled() || future.resultCount() == 0 ? Outcome::empty : Outcome::completed;
    }
}

// Whether a finished future completed; otherwise `error` holds its failure,
// or a "canceled" error when it ended without one.
template <class T>
bool completed(const QFuture<T>& future, std::exception_ptr* error)
{
    switch (outcomeOf(future, error)) {
    case Outcome::completed:
        return true;
    case Outcome::empty:
        *error = std::make_exception_ptr(std::runtime_error("canceled"));
        return false;
    case Outcome::failed:
        break;
    }
    return false;
}

} // namespace app
