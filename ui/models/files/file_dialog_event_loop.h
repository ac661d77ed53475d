#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class Scheduler;

// The session's queue of overwrite questions, drained by a 100 ms tick one
// question at a time: the next is taken only when the previous one's dialog
// was answered. An answer the user asked to remember holds for the
// questions of the same run and is forgotten once the queue has drained.
// A QObject only to own the waits for its answers.
class FileDialogEventLoop : public QObject {
public:
    static constexpr int kTickMs = 100;
    // Answers one question with the remembered answer (none: ask) and the
    // remembered skip; finishes when the answer went to the core.
    using Consume = std::function<QFuture<void>(const QVariantMap& event, std::optional<bool> overrideConfirm, bool skip)>;

    FileDialogEventLoop(Scheduler& scheduler, Consume consume);
    ~FileDialogEventLoop();
    FileDialogEventLoop(const FileDialogEventLoop&) = delete;
    FileDialogEventLoop& operator=(const FileDialogEventLoop&) = delete;

    void push(const QVariantMap& event) { events_.append(event); }
    // Starts the tick; questions queued before wait until then.
    void onReady();
    // No question is consumed after this; those queued stay unasked.
    void close();

    std::optional<bool> overrideConfirm;
    bool skip = false;
    qsizetype queued() const { return events_.size(); }

private:
    void schedule();
    void tick();
    void drain();

    Scheduler& scheduler_;
    Consume consume_;
    QList<QVariantMap> events_;
    bool started_ = false;
    bool closed_ = false;
    bool ticking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace app
