#pragma once

#include <QString>

#include <functional>

namespace app {

// What one typed character asks of a list.
enum class ListSearchAction {
    // Find the buffer as a prefix, from the top.
    search,
    // Move on to the next entry matching the unchanged buffer.
    next,
};

// The type-ahead buffer of a list: keys typed within 1500 ms of the previous
// one extend the search; the same single key again asks for the next match.
class TimeoutStringBuffer {
public:
    using Clock = std::function<qint64()>;
    static constexpr qint64 kTimeoutMs = 1500;

    // `nowMs` gives the current time in milliseconds; the steady clock when empty.
    explicit TimeoutStringBuffer(Clock nowMs = {});

    ListSearchAction input(const QString& character);
    const QString& buffer() const { return buffer_; }

private:
    Clock now_;
    QString buffer_;
    qint64 last_;
};

} // namespace app
