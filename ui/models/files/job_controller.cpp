/*
 * Keeps the rows of one session's transfer and delete jobs in step with the core. Rows are added
 * here under a fresh id, and the core's events, whose numbers arrive as text, find their row again
 * by that id and change it. Events for an id without a row leave the list alone, so a job can be
 * removed while its events are still on the way. Changes to the rows are followed by
 * notifyListeners. Beside the rows, one listener lets a caller wait for a single job's result,
 * which jobDone and jobError feed to it.
 */
#include "models/files/job_controller.h"

#include "bridge/pellora_impl.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace app {
namespace {

// A number the core sent as text; none when absent or no number.
template <class T>
std::optional<T> numberOf(const QVariantMap& e, const char* key)
{
    const auto it = e.find(QLatin1String(key));
    if (it == e.end()) {
        return std::nullopt;
    }
    bool ok = false;
    const QString text = it->toString();
    // Text that is not wholly a number clears ok: "1.5" is a double but gives none as qint64, and
    // an empty text gives none for both.
    const T v = std::is_same_v<T, double> ? static_cast<T>(text.toDouble(&ok)) : static_cast<T>(text.toLongLong(&ok));
    return ok ? std::optional<T>(v) : std::nullopt;
}

std::optional<qint64> intOf(const QVariantMap& e, const char* key)
{
    return numberOf<qint64>(e, key);
}

std::optional<double> doubleOf(const QVariantMap& e, const char* key)
{
    return numberOf<double>(e, key);
}

QString eventText(const QVariantMap& e)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(e)).toJson(QJsonDocument::Compact));
}

} // namespace

QFuture<QVariantMap> JobResultListener::start(qint64 jobId)
{
    // A second start while one is waiting fails at once and leaves the first wait untouched.
    if (wait_) {
        return QtFuture::makeExceptionalFuture<QVariantMap>(
            std::make_exception_ptr(std::runtime_error("Already start listen")));
    }
    auto wait = std::make_shared<Wait>();
    // Both ways to end the future are kept in the Wait, so that either complete or the timer below
    // can finish it.
    QFuture<QVariantMap> result = coro::fromCallback<QVariantMap>(&owner_, [&wait](auto resolve, auto fail) {
        wait->resolve = std::move(resolve);
        wait->fail = std::move(fail);
    });
    wait_ = wait;
    jobId_ = jobId;
    // The timer is not stopped when a result arrives, so it must recognise its own wait: if job 7
    // completes after 1 s and a wait for job 8 begins, the timer of job 7 finds another wait_ and
    // does nothing. The copied alive_ flag is tested first because wait_ may not be read once the
    // listener is gone.
    scheduler_.after(kTimeoutMs, [alive = alive_, this, wait] {
        if (!*alive || wait_ != wait) {
            return;
        }
        // Cleared before failing, so that code run by the failure can already start the next wait.
        wait_.reset();
        wait->fail(std::make_exception_ptr(std::runtime_error("Time out")));
    });
    return result;
}

void JobResultListener::complete(const QVariantMap& result)
{
    // An event without a readable id compares unequal to any job id and is ignored too.
    if (!wait_ || intOf(result, "id") != jobId_) {
        return;
    }
    // The wait is taken out before it is resolved, for the same reason as in the timeout: whoever
    // continues from here finds the listener free.
    auto wait = std::move(wait_);
    wait_.reset();
    wait->resolve(result);
}

// lastOneWayTipShown_ is initialised by calling now_, which works because now_ is declared earlier
// in the class. Keep that order.
JobController::JobController(SessionFn sessionId, CoreFn core, Scheduler& scheduler, MsgBoxFn msgBox, NowFn nowMs)
    : sessionId_(std::move(sessionId)), core_(std::move(core)), msgBox_(std::move(msgBox)),
      now_(nowMs ? std::move(nowMs) : NowFn([] { return QDateTime::currentMSecsSinceEpoch(); })),
      resultListener_(*this, scheduler), lastOneWayTipShown_(now_())
{
}

void JobController::setClock(NowFn nowMs)
{
    now_ = std::move(nowMs);
    // Taken anew because a time from the old clock can't be compared with one from the new.
    lastOneWayTipShown_ = now_();
}

qint64 JobController::nextJobId()
{
    // Tried in order: the core's id, the window's counter, then the controller's own, which starts
    // at 1. A missing core goes to the counters without a warning; only an answer that is no
    // number is logged.
    if (bridge::PelloraImpl* core = core_()) {
        bool ok = false;
        const qint64 id = core->mainGetCommonSync(QStringLiteral("transfer-job-id")).toLongLong(&ok);
        if (ok) {
            return id;
        }
        qCWarning(lcModels) << "Failed to get transfer job id: not a number";
    }
    JobIdCounter* counter = idCounter_ ? idCounter_() : nullptr;
    return counter ? counter->next() : ownCounter_.next();
}

// Gives an index into jobs_, or -1. The index holds only until a row is added or removed, so look
// it up again after that.
int JobController::getJob(qint64 id) const
{
    for (int i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].id == id) {
            return i;
        }
    }
    return -1;
}

qint64 JobController::add(JobType type, JobState state, const Entry& entry, bool isRemote, qint64 numEntries)
{
    JobProgress job;
    job.type = type;
    job.state = state;
    job.id = nextJobId();
    job.jobPath = entry.path;
    job.totalSize = entry.size;
    job.numEntries = numEntries;
    job.isRemote = isRemote;
    jobs_.append(job);
    // Listeners run before the caller has the id, but they already see the new row.
    notifyListeners();
    return job.id;
}

qint64 JobController::addTransferJob(const Entry& entry, bool isRemote)
{
    // Starts with no entries; updateFolderFiles fills in the count and total size when the core
    // reports them.
    return add(JobType::transfer, JobState::inProgress, entry, isRemote, 0);
}

qint64 JobController::addDeleteFileJob(const Entry& entry, bool isRemote)
{
    return add(JobType::deleteFile, JobState::none, entry, isRemote, 0);
}

qint64 JobController::addDeleteDirJob(const Entry& entry, bool isRemote, qint64 fileCount)
{
    return add(JobType::deleteDir, JobState::none, entry, isRemote, fileCount);
}

// Called with the id alone, it marks the job as canceled: state error with the text "cancel", and
// fileNum as it was.
void JobController::updateJobStatus(qint64 id, std::optional<qint64> fileNum, std::optional<JobState> state)
{
    const int i = getJob(id);
    if (i < 0) {
        return;
    }
    JobProgress& job = jobs_[i];
    job.progressReported = true;
    if (fileNum) {
        job.fileNum = *fileNum;
    }
    job.err = QStringLiteral("cancel");
    job.state = state.value_or(JobState::error);
    notifyListeners();
}

QFuture<void> JobController::cancelJob(qint64 id)
{
    if (bridge::PelloraImpl* core = core_()) {
        return core->sessionCancelJob(sessionId(), static_cast<qint32>(id));
    }
    // Without a core the future is already finished, so callers can chain on it either way.
    return coro::ready();
}

void JobController::resumeJob(qint64 id)
{
    const int i = getJob(id);
    if (i < 0) {
        qCInfo(lcModels) << "jobId" << id << "is not exists";
        return;
    }
    if (bridge::PelloraImpl* core = core_()) {
        core->sessionResumeJob(sessionId(), static_cast<qint32>(id), jobs_[i].isRemote);
    }
    // Set without waiting for an answer from the core, and also when there is no core.
    jobs_[i].state = JobState::inProgress;
    notifyListeners();
}

void JobController::removeJobAt(int index)
{
    if (index < 0 || index >= jobs_.size()) {
        return;
    }
    // The id must be read before the row goes, since the cancel below needs it. With the row
    // removed first, events the core still sends for this job find nothing to update.
    const qint64 id = jobs_[index].id;
    jobs_.removeAt(index);
    notifyListeners();
    cancelJob(id);
}

void JobController::tryUpdateJobProgress(const QVariantMap& event)
{
    const auto id = intOf(event, "id");
    const auto fileNum = intOf(event, "file_num");
    const auto speed = doubleOf(event, "speed");
    const auto finished = intOf(event, "finished_size");
    // All four numbers are needed before anything is written, so a row never takes half an event.
    if (!id || !fileNum || !speed || !finished) {
        qCWarning(lcModels).noquote() << "Failed to tryUpdateJobProgress, evt:" << eventText(event);
        return;
    }
    const int i = getJob(*id);
    if (i < 0) {
        return;
    }
    JobProgress& job = jobs_[i];
    job.fileNum = *fileNum;
    job.speed = *speed;
    job.finishedSize = *finished;
    job.progressReported = true;
    notifyListeners();
}

QFuture<bool> JobController::jobDone(const QVariantMap& event)
{
    // Comes before the row lookup, so a waiting delete run gets its result even when the job has
    // no row.
    resultListener_.complete(event);
    const int i = getJob(intOf(event, "id").value_or(-1));
    if (i < 0) {
        // A job without a row may still have changed files, so the panes are read again.
        return QtFuture::makeReadyFuture(true);
    }
    JobProgress& job = jobs_[i];
    job.progressReported = true;
    bool refresh = true;
    switch (job.type) {
    case JobType::deleteFile:
        job.state = JobState::done;
        break;
    case JobType::deleteDir: {
        const bool has = event.contains(QStringLiteral("file_num"));
        const auto n = has ? intOf(event, "file_num") : std::optional<qint64>(0);
        if (n) {
            // A result older than the progress already reached neither moves fileNum back nor
            // notifies.
            if (*n < job.fileNum) {
                return QtFuture::makeReadyFuture(true);
            }
            job.fileNum = *n;
            // file_num counts from 0: with 3 entries, 0 and 1 leave the job open and 2 ends it. A
            // missing file_num counts as 0, which ends a job of one entry or none. An unreadable
            // one changes neither number nor state.
            if (*n >= job.numEntries - 1) {
                job.state = JobState::done;
            }
        }
        // The panes are read again once for the whole folder, not after each file in it.
        refresh = job.state == JobState::done;
        break;
    }
    case JobType::transfer:
        // An absent key resets the value to 0, while a key with unreadable text keeps the last
        // known value. The same holds for speed.
        if (!event.contains(QStringLiteral("file_num"))) {
            job.fileNum = 0;
            job.speed = 0;
        } else if (const auto n = intOf(event, "file_num")) {
            job.fileNum = *n;
        }
        if (!event.contains(QStringLiteral("speed"))) {
            job.speed = 0;
        } else if (const auto s = doubleOf(event, "speed")) {
            job.speed = *s;
        }
        job.state = JobState::done;
        break;
    }
    notifyListeners();
    return QtFuture::makeReadyFuture(refresh);
}

void JobController::jobError(const QVariantMap& event)
{
    const QString err = event.value(QStringLiteral("err")).toString();
    const auto id = intOf(event, "id");
    const int i = id ? getJob(*id) : -1;
    if (i >= 0) {
        JobProgress& job = jobs_[i];
        job.state = JobState::error;
        job.err = err;
        job.progressReported = true;
        const auto fileNum = intOf(event, "file_num");
        switch (job.type) {
        case JobType::transfer:
            if (fileNum) {
                job.fileNum = *fileNum;
            }
            // A skipped file counts as finished: the state turns from error to done and the size
            // is filled up to the total, though err keeps the text.
            if (err == QLatin1String("skipped")) {
                job.state = JobState::done;
                job.finishedSize = job.totalSize;
            }
            break;
        case JobType::deleteDir:
            // An error resolves the wait with the event instead of failing it, so the waiter has
            // to look at the event to tell the two apart. Transfers don't touch the listener here.
            resultListener_.complete(event);
            if (fileNum) {
                job.fileNum = *fileNum;
            }
            break;
        case JobType::deleteFile:
            resultListener_.complete(event);
            break;
        }
        notifyListeners();
    }
    // Stands outside the row check, so the box also appears for an error that belongs to no row.
    if (err == QLatin1String("one-way-file-transfer-tip") && msgBox_) {
        const qint64 now = now_();
        // At most one box in 3 s, however many files fail: after one at 10000, an error at 13000
        // is still quiet and one at 13001 shows again. Quiet errors don't extend the time.
        if (now - lastOneWayTipShown_ > 3000) {
            lastOneWayTipShown_ = now;
            msgBox_(QStringLiteral("Error"), QStringLiteral("one-way-file-transfer-tip"));
        }
    }
    qCInfo(lcModels).noquote() << "jobError" << eventText(event);
}

void JobController::updateFolderFiles(const QVariantMap& event)
{
    // The details are JSON text inside the event. Text that doesn't parse gives an empty object,
    // hence id -1 and no row.
    const auto doc = QJsonDocument::fromJson(event.value(QStringLiteral("info")).toString().toUtf8());
    const QJsonObject info = doc.object();
    qCInfo(lcModels).noquote() << "update folder files:" << event.value(QStringLiteral("info")).toString();
    const int i = getJob(info.value(QStringLiteral("id")).toInteger(-1));
    if (i < 0) {
        return;
    }
    jobs_[i].numEntries = info.value(QStringLiteral("num_entries")).toInteger();
    // Going through a double cuts a fraction off; toInteger would give 0 for such a number.
    jobs_[i].totalSize = static_cast<qint64>(info.value(QStringLiteral("total_size")).toDouble());
    notifyListeners();
}

void JobController::loadLastJob(const QVariantMap& event)
{
    qCInfo(lcModels).noquote() << "load last job:" << eventText(event);
    const QJsonObject v = QJsonDocument::fromJson(event.value(QStringLiteral("value")).toString().toUtf8()).object();
    const bool isRemote = v.value(QStringLiteral("is_remote")).toBool();
    const QString remote = v.value(QStringLiteral("remote")).toString();
    const QString to = v.value(QStringLiteral("to")).toString();
    JobProgress job;
    job.type = JobType::transfer;
    job.id = nextJobId();
    // The row shows the path passed first to sessionAddJob below: "remote" for a remote job, "to"
    // otherwise.
    job.jobPath = isRemote ? remote : to;
    job.isRemote = isRemote;
    job.fileNum = v.value(QStringLiteral("file_num")).toInteger();
    // Stays paused until resumeJob is called with the new id; the id of the earlier run is not
    // reused.
    job.state = JobState::paused;
    jobs_.append(job);
    notifyListeners();
    if (bridge::PelloraImpl* core = core_()) {
        // Called after the row is in place, so events the core sends for this id find it.
        core->sessionAddJob(sessionId(), static_cast<qint32>(job.id), isRemote ? remote : to, isRemote ? to : remote,
                            static_cast<qint32>(job.fileNum), v.value(QStringLiteral("show_hidden")).toBool(),
                            isRemote);
    }
}

} // namespace app
