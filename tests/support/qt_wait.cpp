#include "test_support/qt_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

namespace test_support {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The application's loop deletes what deleteLater() was asked for on
        // its next turn; processEvents() called from a test's body does not
        // deliver a deletion asked for outside any event, so a wait would
        // keep pages, sessions and windows alive that the product lets go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace test_support
