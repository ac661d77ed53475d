// Pending remote reads, the overwrite-question queue and the job rows'
// events, on a clock that moves only when the test says so.

#include "models/files/file_fetcher.h"

#include "../fake_scheduler.h"
#include "models/base/future_coroutine.h"
#include "models/files/file_dialog_event_loop.h"
#include "models/files/job_controller.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QPromise>

namespace app {
namespace {

using test_support::S;

// The text of a finished future's failure, empty when it did not fail.
template <class T>
QString failure(QFuture<T> f)
{
    // Waiting on an open future would block the test for good, as the fake clock cannot move
    // meanwhile, so a pending one gets its own marker text.
    if (!f.isFinished()) {
        return S("<pending>");
    }
    try {
        // On a finished future this returns at once and rethrows a stored exception. A future
        // canceled without an exception throws nothing and so also gives the empty text.
        f.waitForFinished();
    } catch (...) {
        return coro::errorText(std::current_exception());
    }
    return {};
}

// Builds the JSON of an empty directory listing. The path goes in unescaped, so it must not
// contain quotes or backslashes.
std::optional<QString> listing(qint64 id, const char* path)
{
    return QStringLiteral(R"({"id": %1, "path": "%2", "entries": []})").arg(id).arg(S(path));
}

class FetcherTest : public ::testing::Test {
protected:
    // Declared before the fetcher, which receives it in its constructor, so the clock is built
    // first and destroyed last.
    test::FakeScheduler clock;
    // The null session id and null pointer leave the fetcher without a core: the tests supply the
    // answers themselves through tryCompleteTask.
    FileFetcher fetcher{[] { return QUuid(); }, [] { return nullptr; }, clock};
};

TEST_F(FetcherTest, ARemoteReadCompletesOnlyWithAListingOfItsExactPath)
{
    auto read = fetcher.registerReadTask(S("/a"));
    // Three answers that must not match: a trailing slash makes another path, an empty path is no
    // wildcard, and a missing listing is ignored. The read has to survive them all to be completed
    // by "/a" below.
    fetcher.tryCompleteTask(listing(0, "/a/"), S("false"));
    fetcher.tryCompleteTask(listing(0, ""), S("false"));
    fetcher.tryCompleteTask(std::nullopt, S("false"));
    EXPECT_FALSE(read.isFinished());
    fetcher.tryCompleteTask(listing(0, "/a"), S("false"));
    ASSERT_TRUE(read.isFinished());
    EXPECT_EQ(read.result().path, S("/a"));
}

TEST_F(FetcherTest, TimeOutsDuplicatesAndANewerReadUnderTheSameKey)
{
    // The path is the key of an open read. A second registration fails at once through its own
    // future and leaves the first one open, as the later completion of `first` shows.
    auto first = fetcher.registerReadTask(S("/a"));
    auto duplicate = fetcher.registerReadTask(S("/a"));
    EXPECT_EQ(failure(duplicate), S("Failed to registerReadTask, already have same read job"));
    // The empty-directories read keeps its own duplicate check, with its own message.
    EXPECT_EQ(failure(fetcher.registerReadEmptyDirsTask(S("/e"))), S("<pending>"));
    EXPECT_EQ(failure(fetcher.registerReadEmptyDirsTask(S("/e"))),
              S("Failed to registerReadEmptyDirsTask, already have same read job"));

    // Still 100 ms short of the 2000 ms limit, so the first read can be answered while its timer
    // remains scheduled.
    clock.advance(1900);
    EXPECT_FALSE(first.isFinished());
    fetcher.tryCompleteTask(listing(0, "/a"), S("false"));
    ASSERT_TRUE(first.isFinished());

    // Registered 1.9 s in: the first read's timer must not take it away.
    auto second = fetcher.registerReadTask(S("/a"));
    // The clock now stands at 2050 ms, past the first read's deadline of 2000 but well before the
    // second's at 3900. A timer that looked only at the path would fail the second read here.
    clock.advance(150);
    fetcher.tryCompleteTask(listing(0, "/a"), S("false"));
    ASSERT_TRUE(second.isFinished());
    // A timed-out read counts as finished too, so only the empty failure text proves that the
    // listing completed it.
    EXPECT_EQ(failure(second), QString());

    auto late = fetcher.registerReadTask(S("/b"));
    // The limit is inclusive: exactly 2000 ms after registration the read has already failed.
    clock.advance(2000);
    EXPECT_EQ(failure(late), S("Failed to read dir, timeout"));
    fetcher.tryCompleteTask(listing(0, "/b"), S("false")); // dropped, no crash
}

TEST_F(FetcherTest, ARecursiveListingCompletesOnlyFromTheSideItWasAskedOf)
{
    auto read = fetcher.registerReadRecursiveTask(5, false);
    // Recursive reads are keyed by id alone. Asking the other side under id 5 still counts as a
    // duplicate, even though the side matters when an answer comes in.
    EXPECT_EQ(failure(fetcher.registerReadRecursiveTask(5, true)),
              S("Failed to registerRemoveTask, already have same ReadRecursive job"));
    // The second argument says whether the listing is local. Id 5 was registered as remote, so
    // "true" is passed over and "false" completes it.
    fetcher.tryCompleteTask(listing(5, "/x"), S("true"));
    EXPECT_FALSE(read.isFinished()) << "a local listing never answers a remote read";
    fetcher.tryCompleteTask(listing(5, "/x"), S("false"));
    ASSERT_TRUE(read.isFinished());
    EXPECT_EQ(read.result().id, 5);

    auto unanswered = fetcher.registerReadRecursiveTask(6, true);
    clock.advance(2001);
    EXPECT_EQ(failure(unanswered), S("Failed to read dir, timeout"));
}

// The clock outlives the fetcher here, so callbacks scheduled by the three reads are still queued
// after the fetcher is destroyed. They must cope with that instead of reaching into a dead object.
TEST(FileFetcherOwner, ReadsStillOpenWhenTheFetcherGoesEndCanceledAndTheirTimersFindNothing)
{
    test::FakeScheduler clock;
    auto fetcher = std::make_unique<FileFetcher>([] { return QUuid(); }, [] { return nullptr; }, clock);
    auto read = fetcher->registerReadTask(S("/a"));
    auto emptyDirs = fetcher->registerReadEmptyDirsTask(S("/e"));
    auto recursive = fetcher->registerReadRecursiveTask(3, false);
    // Destroying the fetcher must end its open futures; otherwise whoever awaits them would hang.
    fetcher.reset();
    for (const QFuture<FileDirectory>& f : {read, recursive}) {
        EXPECT_TRUE(f.isFinished() && f.isCanceled());
    }
    EXPECT_TRUE(emptyDirs.isFinished() && emptyDirs.isCanceled());
    clock.advance(FileFetcher::kTimeoutMs); // the time-outs run over a fetcher that has gone
}

TEST(FileDialogEventLoop, QuestionsOneAtATimeAndARememberedAnswerLastsOneRun)
{
    test::FakeScheduler clock;
    struct Asked {
        QString id;
        std::optional<bool> remembered;
        bool skip;
    };
    // Each call of the handler adds one record of the flags it was given and one open promise, so
    // asked.size() tells how many questions have been put so far.
    std::vector<Asked> asked;
    std::vector<std::shared_ptr<QPromise<void>>> answers;
    // Answers the open question; the next may be asked inside this call.
    const auto answer = [&] {
        // The shared pointer is copied because finish() may run the handler inside this call. That
        // appends to `answers` and can move its elements, and the copy keeps the promise being
        // finished reachable.
        auto p = answers.back();
        p->finish();
    };
    // The handler has to change the loop it is passed to, which does not exist yet when the lambda
    // is written. The pointer is filled in before the first push, so it is set by the time a
    // question is asked.
    FileDialogEventLoop* loopPtr = nullptr;
    FileDialogEventLoop loop(clock, [&](const QVariantMap& e, std::optional<bool> remembered, bool skip) {
        asked.push_back({e.value(S("id")).toString(), remembered, skip});
        // The first question remembers "skip".
        if (asked.size() == 1) {
            // No override together with skip set is how "skip" is remembered. Questions 2 and 3
            // must then arrive with skip true.
            loopPtr->overrideConfirm = std::nullopt;
            loopPtr->skip = true;
        }
        answers.push_back(std::make_shared<QPromise<void>>());
        // The promise is started but left unfinished, so the loop sees a question that is still
        // open until answer() is called.
        answers.back()->start();
        return answers.back()->future();
    });
    loopPtr = &loop;
    for (const char* id : {"1", "2", "3"}) {
        loop.push({{S("id"), S(id)}});
    }
    clock.advance(500);
    EXPECT_TRUE(asked.empty()) << "nothing is asked before the session is ready";

    loop.onReady();
    clock.advance(100);
    ASSERT_EQ(asked.size(), 1u);
    // Ten more ticks' worth of time brings no second question while the first promise is open.
    clock.advance(1000);
    EXPECT_EQ(asked.size(), 1u) << "the next question waits for the answer";
    // The clock does not move between the answers: finishing one question puts the next at once,
    // so the count rises to 2 and then 3 without a tick.
    answer();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].skip);
    answer();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].skip);
    // The third answer empties the queue, which ends the run and clears the remembered choice.
    // Question 4 therefore sees skip false and no remembered value.
    answer();

    // Drained: the next question is asked afresh on a later tick.
    loop.push({{S("id"), S("4")}});
    EXPECT_EQ(asked.size(), 3u);
    clock.advance(100);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_FALSE(asked[3].skip);
    EXPECT_FALSE(asked[3].remembered);
    answer();

    // A closed loop drops what is pushed later, so the count stays at 4 however far the clock
    // runs.
    loop.close();
    loop.push({{S("id"), S("5")}});
    clock.advance(1000);
    EXPECT_EQ(asked.size(), 4u);
}

class JobsTest : public ::testing::Test {
protected:
    // The clock, `now` and `boxes` come before the controller because its constructor takes the
    // clock and callbacks that use the other two. Members are built in this order and destroyed in
    // reverse.
    test::FakeScheduler clock;
    qint64 now = 0;
    QStringList boxes;
    // Message boxes are written to `boxes` as "title: text", and the controller's time comes from
    // `now`. That time is separate from the fake clock, so a test has to set each one itself.
    JobController jobs{[] { return QUuid(); }, [] { return nullptr; }, clock,
                       [this](const QString& title, const QString& text) { boxes << title + S(": ") + text; },
                       [this] { return now; }};

    Entry entry(qint64 size = 100)
    {
        Entry e;
        e.path = S("/d/f");
        e.size = size;
        return e;
    }
    // Builds an event whose values are all strings, ids included.
    static QVariantMap ev(std::initializer_list<std::pair<const char*, const char*>> fields)
    {
        QVariantMap m;
        for (const auto& [k, v] : fields) {
            m.insert(S(k), S(v));
        }
        return m;
    }
};

TEST_F(JobsTest, WithoutTheCoreIdsComeFromTheWindowsOneCounter)
{
    // Two sessions of one window share the counter; another window counts
    // on its own.
    JobIdCounter window;
    // The two sessions hand out 1, 2 and 3 between them in call order, whether the id comes from
    // adding a job or from nextJobId. The controller given no shared counter starts again at 1.
    jobs.setIdCounter([&] { return &window; });
    JobController otherTab{[] { return QUuid(); }, [] { return nullptr; }, clock};
    otherTab.setIdCounter([&] { return &window; });
    JobController otherWindow{[] { return QUuid(); }, [] { return nullptr; }, clock};
    EXPECT_EQ(jobs.addTransferJob(entry(), true), 1);
    EXPECT_EQ(otherTab.addTransferJob(entry(), true), 2);
    EXPECT_EQ(jobs.nextJobId(), 3);
    EXPECT_EQ(otherWindow.nextJobId(), 1);
}

TEST_F(JobsTest, EventsMoveTheRowsAsTheCoreReports)
{
    // Rows keep the order of adding: index 0 is the transfer, index 1 the directory removal. The
    // transfer starts in progress, while the removal waits in state none.
    const qint64 t = jobs.addTransferJob(entry(1000), true);
    const qint64 d = jobs.addDeleteDirJob(entry(0), false, 6);
    EXPECT_NE(t, d);
    EXPECT_EQ(jobs.jobs()[0].state, JobState::inProgress);
    EXPECT_EQ(jobs.jobs()[1].state, JobState::none);

    const QString tid = QString::number(t);
    const QString did = QString::number(d);
    // Only the speed fails to parse, yet the readable finished_size of 9 must not be applied
    // either: an update is taken whole or not at all.
    jobs.tryUpdateJobProgress({{S("id"), tid}, {S("file_num"), S("2")}, {S("speed"), S("x")}, {S("finished_size"), S("9")}});
    EXPECT_EQ(jobs.jobs()[0].finishedSize, 0) << "an unreadable update changes nothing";
    jobs.tryUpdateJobProgress({{S("id"), tid}, {S("file_num"), S("2")}, {S("speed"), S("1.5")}, {S("finished_size"), S("9")}});
    EXPECT_EQ(jobs.jobs()[0].finishedSize, 9);
    EXPECT_TRUE(jobs.jobs()[0].progressReported);

    // The total arrives as the floating-point number 2048.0 and must still be stored as the
    // integer 2048.
    jobs.updateFolderFiles({{S("info"), QStringLiteral(R"({"id": %1, "num_entries": 4, "total_size": 2048.0})").arg(t)}});
    EXPECT_EQ(jobs.jobs()[0].totalSize, 2048);
    EXPECT_EQ(jobs.jobs()[0].numEntries, 4);

    // Reading result() at once relies on jobDone returning a future that is ready without a core.
    EXPECT_TRUE(jobs.jobDone({{S("id"), did}, {S("file_num"), S("5")}}).result());
    EXPECT_EQ(jobs.jobs()[1].state, JobState::done);
    // A report for file 3 after one for file 5 is stale. The row keeps 5, but the caller is still
    // told to refresh.
    EXPECT_TRUE(jobs.jobDone({{S("id"), did}, {S("file_num"), S("3")}}).result()) << "out of date";
    EXPECT_EQ(jobs.jobs()[1].fileNum, 5);
    EXPECT_TRUE(jobs.jobDone({{S("id"), S("999")}}).result()) << "an act without a row refreshes";

    // The error text "skipped" closes a transfer as done, not as failed. The finished size jumps
    // from 9 to the full 2048 bytes, shown as 2.00 KB, and all 4 entries count as handled although
    // file_num was 3.
    jobs.jobError({{S("id"), tid}, {S("file_num"), S("3")}, {S("err"), S("skipped")}});
    EXPECT_EQ(jobs.jobs()[0].state, JobState::done);
    EXPECT_EQ(jobs.jobs()[0].finishedSize, 2048);
    EXPECT_EQ(jobs.jobs()[0].getStatus(), S("Skipped, 4/4 files, 2.00 KB"));
}

// With creation at 0, the tip is held back at 2000, shown at 3001, held back at 5001 (2000 ms
// later) and shown at 6500 (3499 ms later). A suppressed tip does not restart the interval:
// measured from 5001, the last one would be only 1499 ms on and would stay hidden.
TEST_F(JobsTest, TheOneWayTipShowsAtMostOnceIn3Seconds)
{
    const auto tip = ev({{"id", "1"}, {"err", "one-way-file-transfer-tip"}});
    now = 2000;
    jobs.jobError(tip);
    EXPECT_TRUE(boxes.isEmpty()) << "within 3 s of the controller's creation";
    now = 3001;
    jobs.jobError(tip);
    now = 5001;
    jobs.jobError(tip);
    now = 6500;
    jobs.jobError(tip);
    EXPECT_EQ(boxes, QStringList({S("Error: one-way-file-transfer-tip"), S("Error: one-way-file-transfer-tip")}));
}

TEST_F(JobsTest, TheRemovalWaitTakesOnlyItsOwnJobsResult)
{
    const qint64 transfer = jobs.addTransferJob(entry(), false);
    const qint64 removal = jobs.addDeleteFileJob(entry(), false);
    // The wait begins before any result is reported, and the listener holds one at a time: a
    // second start fails through its own future without disturbing the first.
    auto wait = jobs.resultListener().start(removal);
    EXPECT_EQ(failure(jobs.resultListener().start(removal)), S("Already start listen"));
    // The transfer's end passes through the same jobDone call, so the listener has to compare ids
    // before it takes a result.
    jobs.jobDone({{S("id"), QString::number(transfer)}, {S("file_num"), S("0")}});
    EXPECT_FALSE(wait.isFinished()) << "a transfer ending is no removal";
    jobs.jobDone({{S("id"), QString::number(removal)}, {S("file_num"), S("0")}});
    ASSERT_TRUE(wait.isFinished());
    EXPECT_EQ(wait.result().value(S("id")).toString(), QString::number(removal));
    EXPECT_EQ(jobs.jobs()[1].state, JobState::done);

    // A finished wait frees the listener, so the same id can be listened for again. This one gets
    // no result and fails at exactly 5000 ms, after which the listener is idle again.
    auto timedOut = jobs.resultListener().start(removal);
    clock.advance(4999);
    EXPECT_FALSE(timedOut.isFinished());
    clock.advance(1);
    EXPECT_EQ(failure(timedOut), S("Time out"));
    EXPECT_FALSE(jobs.resultListener().waiting());
}

TEST(JobsOwner, ARemovalWaitEndsCanceledWhenItsControllerGoes)
{
    test::FakeScheduler clock;
    auto jobs = std::make_unique<JobController>([] { return QUuid(); }, [] { return nullptr; }, clock);
    // No row with id 1 exists; the listener waits on the bare id.
    auto wait = jobs->resultListener().start(1);
    // The listener goes with its controller and must end the open wait as canceled, while the
    // time-out stays queued on the clock that lives on.
    jobs.reset();
    EXPECT_TRUE(wait.isFinished() && wait.isCanceled());
    clock.advance(JobResultListener::kTimeoutMs); // the time-out finds the listener gone
    EXPECT_TRUE(wait.isCanceled());
}

TEST_F(JobsTest, CancelStatusesAndTheRestoredJob)
{
    const qint64 f = jobs.addDeleteFileJob(entry(), true);
    // With no state given, the row falls to error and its status reads "Cancel". The call below
    // passes a state, and that one is used instead.
    jobs.updateJobStatus(f, 0);
    EXPECT_EQ(jobs.jobs()[0].state, JobState::error);
    EXPECT_EQ(jobs.jobs()[0].getStatus(), S("Cancel"));
    jobs.updateJobStatus(f, 1, JobState::done);
    EXPECT_EQ(jobs.jobs()[0].state, JobState::done);

    // The saved job arrives as JSON text inside the event. Since is_remote is true, the row's path
    // is the remote one, and it comes back paused so that nothing runs until resumeJob is called.
    jobs.loadLastJob({{S("value"), S(R"({"remote": "/r/x", "to": "/l/x", "show_hidden": false, "file_num": 2, "is_remote": true})")}});
    ASSERT_EQ(jobs.jobs().size(), 2);
    EXPECT_EQ(jobs.jobs()[1].state, JobState::paused);
    EXPECT_EQ(jobs.jobs()[1].jobPath, S("/r/x"));
    jobs.resumeJob(jobs.jobs()[1].id);
    EXPECT_EQ(jobs.jobs()[1].state, JobState::inProgress);

    // Removal is by position, so the restored job moves from index 1 to index 0. An index taken
    // before this call no longer points at the same job.
    jobs.removeJobAt(0);
    ASSERT_EQ(jobs.jobs().size(), 1);
    EXPECT_EQ(jobs.jobs()[0].jobPath, S("/r/x"));
}

} // namespace
} // namespace app
