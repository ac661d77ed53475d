/*
 * Feeds queued overwrite questions to a callback, one at a time. After onReady, a tick either
 * rearms itself on an empty queue or starts draining; drain then calls itself after each answer
 * until the queue is empty, forgets the remembered answer and returns to ticking. Only one tick is
 * pending at a time, and no tick runs while a question is open.
 */
#include "models/files/file_dialog_event_loop.h"

#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"
#include "models/base/future_coroutine.h"

namespace app {

FileDialogEventLoop::FileDialogEventLoop(Scheduler& scheduler, Consume consume)
    : scheduler_(scheduler), consume_(std::move(consume))
{
}

FileDialogEventLoop::~FileDialogEventLoop()
{
    *alive_ = false;
}

void FileDialogEventLoop::onReady()
{
    if (started_ || closed_) {
        return;
    }
    started_ = true;
    schedule();
}

void FileDialogEventLoop::close()
{
    // A tick already pending still fires, but returns without rearming.
    closed_ = true;
}

void FileDialogEventLoop::schedule()
{
    if (closed_ || ticking_) {
        return;
    }
    ticking_ = true;
    scheduler_.after(kTickMs, [alive = alive_, this] {
        if (*alive) {
            ticking_ = false;
            tick();
        }
    });
}

void FileDialogEventLoop::tick()
{
    if (closed_) {
        return;
    }
    if (events_.isEmpty()) {
        schedule();
        return;
    }
    drain();
}

void FileDialogEventLoop::drain()
{
    if (closed_) {
        return;
    }
    if (events_.isEmpty()) {
        // The run is over: a remembered answer no longer holds.
        overrideConfirm.reset();
        skip = false;
        schedule();
        return;
    }
    const QVariantMap event = events_.takeFirst();
    qCInfo(lcModels).noquote() << "FileDialogEventLoop: consuming<jobId:" << event.value(QStringLiteral("id")).toString()
                               << "overrideConfirm:"
                               << (overrideConfirm ? (*overrideConfirm ? "true" : "false") : "null")
                               << ", skip:" << skip << ">";
    coro::onResult(
        this, consume_(event, overrideConfirm, skip), [this] { drain(); },
        [this](const QString& error) {
            // The failed question has already left the queue, so it is dropped and the next one
            // follows.
            qCWarning(lcModels).noquote() << "overwrite question failed:" << error;
            drain();
        });
}

} // namespace app
