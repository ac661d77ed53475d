#pragma once

#include "models/files/file_jobs.h"
#include "models/files/file_records.h"
#include "models/base/observable.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>

namespace bridge {
class PelloraImpl;
}

namespace app {

class Scheduler;

// Lets a delete run wait for the result of one removal: one wait at a time,
// failed with "Time out" after 5 s. Only a result of the job waited for
// completes it: a transfer that ends meanwhile is no removal. The wait
// belongs to `owner` (the controller holding the listener): it is canceled
// when the owner goes first.
class JobResultListener {
public:
    static constexpr int kTimeoutMs = 5000;
    JobResultListener(QObject& owner, Scheduler& scheduler) : owner_(owner), scheduler_(scheduler) {}
    ~JobResultListener() { *alive_ = false; }
    JobResultListener(const JobResultListener&) = delete;
    JobResultListener& operator=(const JobResultListener&) = delete;

    QFuture<QVariantMap> start(qint64 jobId);
    void complete(const QVariantMap& result);
    bool waiting() const { return wait_ != nullptr; }

private:
    // How the wait under way ends.
    struct Wait {
        std::function<void(QVariantMap)> resolve;
        std::function<void(std::exception_ptr)> fail;
    };

    QObject& owner_;
    Scheduler& scheduler_;
    std::shared_ptr<Wait> wait_;
    qint64 jobId_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The jobs of one session: ids, rows, and the core's job events.
// The job ids a window hands out when the core gives none: one counter for
// every session of the window (kept in its registry), so two tabs never share
// an id.
struct JobIdCounter {
    qint64 count = 0;
    qint64 next() { return ++count; }
};

class JobController : public ChangeNotifier {
    Q_OBJECT
public:
    using CoreFn = std::function<bridge::PelloraImpl*()>;
    using SessionFn = std::function<QUuid()>;
    // Shows the one-way transfer message box (title, text).
    using MsgBoxFn = std::function<void(const QString&, const QString&)>;
    using NowFn = std::function<qint64()>;

    JobController(SessionFn sessionId, CoreFn core, Scheduler& scheduler, MsgBoxFn msgBox = {}, NowFn nowMs = {});

    // Replaces the clock; the one-way box counts its quiet time from now on,
    // as from the controller's creation.
    void setClock(NowFn nowMs);

    QList<JobProgress>& jobs() { return jobs_; }
    const QList<JobProgress>& jobs() const { return jobs_; }
    JobResultListener& resultListener() { return resultListener_; }

    // A fresh act id from the core; the window's own counter when that fails.
    qint64 nextJobId();
    // Where the window's counter is; without one the controller counts alone.
    void setIdCounter(std::function<JobIdCounter*()> counter) { idCounter_ = std::move(counter); }
    int getJob(qint64 id) const;
    qint64 addTransferJob(const Entry& entry, bool isRemote);
    qint64 addDeleteFileJob(const Entry& entry, bool isRemote);
    qint64 addDeleteDirJob(const Entry& entry, bool isRemote, qint64 fileCount);
    void updateJobStatus(qint64 id, std::optional<qint64> fileNum = std::nullopt,
                         std::optional<JobState> state = std::nullopt);
    QFuture<void> cancelJob(qint64 id);
    void resumeJob(qint64 id);
    // Drops the row at `index` and asks the core to cancel its job.
    void removeJobAt(int index);

    void tryUpdateJobProgress(const QVariantMap& event);
    // Whether both panes are to be read again.
    QFuture<bool> jobDone(const QVariantMap& event);
    void jobError(const QVariantMap& event);
    void loadLastJob(const QVariantMap& event);
    void updateFolderFiles(const QVariantMap& event);

    QUuid sessionId() const { return sessionId_(); }

private:
    qint64 add(JobType type, JobState state, const Entry& entry, bool isRemote, qint64 numEntries);

    SessionFn sessionId_;
    CoreFn core_;
    MsgBoxFn msgBox_;
    NowFn now_;
    QList<JobProgress> jobs_;
    JobResultListener resultListener_;
    qint64 lastOneWayTipShown_;
    JobIdCounter ownCounter_;
    std::function<JobIdCounter*()> idCounter_;
};

} // namespace app
