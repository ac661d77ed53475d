#pragma once

#include "test_support/qt_wait.h"

#include <QFuture>
#include <QString>

namespace test_support {

// A QString from a UTF-8 literal, for tables of texts.
inline QString S(const char* s)
{
    return QString::fromUtf8(s);
}

// Runs the event loop until the future is finished or the time is up.
template <class T>
bool waitFor(const QFuture<T>& f, int timeoutMs = 15000)
{
    return waitUntil([&] { return f.isFinished(); }, timeoutMs);
}

} // namespace test_support
