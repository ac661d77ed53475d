#pragma once

// A window manager that answers every request at once and does nothing, for
// tests whose fakes record only the requests they look at.

#include "models/shell/multi_window_requests.h"

#include <QFuture>
#include <QVariant>

#include <vector>

namespace app::test {

class QuietWindows : public MultiWindowRequests {
public:
    QFuture<void> openSession(const SessionWindowRequest&) override { return QtFuture::makeReadyFuture(); }
    QFuture<QVariant> call(WindowType, const QString&, const QVariant&) override
    {
        return QtFuture::makeReadyFuture(QVariant());
    }
    QFuture<QVariant> callWindow(qint64, const QString&, const QVariant&) override
    {
        return QtFuture::makeReadyFuture(QVariant());
    }
    QFuture<void> windowOnTop(std::optional<qint64>) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> registerActiveWindow(qint64) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> closeAllSubWindows() override { return QtFuture::makeReadyFuture(); }
    QFuture<void> closeThisWindow() override { return QtFuture::makeReadyFuture(); }
};

// Quiet, but keeps every session window it is asked to open.
class SessionRecorder : public QuietWindows {
public:
    QFuture<void> openSession(const SessionWindowRequest& r) override
    {
        opened.push_back(r);
        return QtFuture::makeReadyFuture();
    }
    std::vector<SessionWindowRequest> opened;
};

} // namespace app::test
