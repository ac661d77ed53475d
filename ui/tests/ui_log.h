#pragma once

// What the user interface prints through its logging categories while an
// object of this class lives, for tests that check a log line.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

namespace app::test {

class UiLog {
public:
    UiLog()
    {
        previous_ = qInstallMessageHandler(&UiLog::handle);
        current() = this;
    }
    ~UiLog()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    UiLog(const UiLog&) = delete;
    UiLog& operator=(const UiLog&) = delete;

    int count(const QString& part) const
    {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
    }
    bool contains(const QString& part) const { return count(part) > 0; }

    QStringList lines;

private:
    static UiLog*& current()
    {
        static UiLog* c = nullptr;
        return c;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current()) {
            current()->lines << message;
        }
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace app::test
