#pragma once

// For tests that link Qt: what the code prints (qDebug and the logging
// categories) while the object lives.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace test_support {

class Prints {
public:
    Prints()
    {
        lines().clear();
        previous_ = qInstallMessageHandler(&Prints::handle);
    }
    ~Prints() { qInstallMessageHandler(previous_); }
    Prints(const Prints&) = delete;
    Prints& operator=(const Prints&) = delete;

    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    bool contains(const QString& part) const { return count(part) > 0; }
    // How many lines hold `part`.
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines()) {
            n += line.contains(part) ? 1 : 0;
        }
        return n;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); }
    QtMessageHandler previous_;
};

} // namespace test_support
