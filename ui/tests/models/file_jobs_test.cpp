// The rows of the job list: state words and the status line of each job kind.

#include "models/files/file_jobs.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Builds jobs from plain numbers and checks the text and the fraction that their rows would show.
// The helper fills a JobProgress from positional values, the tables pair it with an expected
// string, and getStatus, jobStateDisplay and fraction are compared with fixed results. Its
// defaults stand for a job that has reported progress and carries no error text. Since the
// arguments are positional, a row that sets err must also spell out reported.
JobProgress job(JobType type, JobState state, qint64 fileNum, qint64 numEntries, qint64 finished, qint64 total,
                bool reported = true, const char* err = "")
{
    JobProgress j;
    j.type = type;
    j.state = state;
    j.fileNum = fileNum;
    j.numEntries = numEntries;
    j.finishedSize = finished;
    j.totalSize = total;
    j.progressReported = reported;
    j.err = QString::fromLatin1(err);
    return j;
}

TEST(JobStatus, EachKindAndStateReadsAsTheRowShowsIt)
{
    constexpr qint64 MB = 1024 * 1024;
    using T = JobType;
    using St = JobState;
    struct Case {
        const char* what;
        JobProgress job;
        const char* status;
    };
    // For a running transfer fileNum is a zero-based index, so 2 of 10 reads "3/10", capped at the
    // count: 12 of 10 reads "10/10". Without a progress report nothing is added, and a cancelled
    // transfer counts only the files before the current one, so index 2 of 5 reads "2/5". A
    // finished transfer shows the total and ignores finishedSize, here 7 bytes against 1 MB.
    const Case cases[] = {
        {"transfer running", job(T::transfer, St::inProgress, 2, 10, 512 * 1024, MB), "3/10 files, 512.00 KB / 1.00 MB"},
        {"transfer running, nothing done yet", job(T::transfer, St::inProgress, 0, 10, 0, MB), "1/10 files"},
        {"transfer not reported counts no file", job(T::transfer, St::inProgress, 0, 10, 0, MB, false), "0/10 files"},
        {"transfer file index past the count", job(T::transfer, St::inProgress, 12, 10, 5, MB),
         "10/10 files, 5.00 B / 1.00 MB"},
        {"transfer finished", job(T::transfer, St::done, 3, 10, 7, MB), "Finished, 10/10 files, 1.00 MB"},
        {"transfer skipped", job(T::transfer, St::done, 0, 1, 0, 2048, true, "skipped"), "Skipped, 1/1 files, 2.00 KB"},
        {"transfer error", job(T::transfer, St::error, 1, 4, 9, MB, true, "denied"), "Error, 2/4 files, 1.00 MB"},
        {"transfer cancelled at its first file", job(T::transfer, St::done, 0, 1, 0, 800 * MB, true, "cancel"),
         "Cancel, 0/1 files, 0.00 B / 800.00 MB"},
        {"transfer cancelled at its third file", job(T::transfer, St::done, 2, 5, 3 * MB, 10 * MB, true, "cancel"),
         "Cancel, 2/5 files, 3.00 MB / 10.00 MB"},
        {"transfer cancelled before its totals", job(T::transfer, St::done, 0, 0, 0, 0, true, "cancel"),
         "Cancel, 0/0 files"},
        {"restored job before its totals", job(T::transfer, St::paused, 0, 0, 0, 0, false), "0/0 files"},
        {"transfer waiting shows no word", job(T::transfer, St::none, 0, 2, 0, 0, false), "0/2 files"},
        {"delete file waiting", job(T::deleteFile, St::none, 0, 0, 0, 10, false), "Waiting"},
        {"delete file cancelled", job(T::deleteFile, St::error, 0, 0, 0, 10, true, "cancel"), "Cancel"},
        {"delete file done", job(T::deleteFile, St::done, 0, 0, 0, 10), "Finished"},
        {"delete dir running", job(T::deleteDir, St::none, 1, 3, 0, 0), "2/3 files"},
        {"delete dir done", job(T::deleteDir, St::done, 2, 3, 0, 4096), "Finished 3/3 files, 4.00 KB"},
        {"delete dir error", job(T::deleteDir, St::error, 0, 3, 0, 0, true, "cancel"), "Error 1/3 files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.job.getStatus().toStdString(), std::string(c.status)) << c.what;
    }
}

TEST(JobStatus, StateWordsGoThroughTranslation)
{
    // Upper-casing stands in for a translation, so a word that bypassed the function would stay in
    // mixed case. Without the argument the English word comes back unchanged.
    const Translate upper = [](const QString& s) { return s.toUpper(); };
    EXPECT_EQ(jobStateDisplay(JobState::none, upper), QStringLiteral("WAITING"));
    EXPECT_EQ(jobStateDisplay(JobState::inProgress), QStringLiteral("Transfer file"));
    EXPECT_EQ(jobStateDisplay(JobState::error), QStringLiteral("Error"));
    EXPECT_TRUE(jobStateDisplay(JobState::paused, upper).isEmpty());
    // The err text "skipped" replaces the state word and goes through the translation, while
    // "files" and the unit do not.
    EXPECT_EQ(job(JobType::transfer, JobState::done, 0, 1, 0, 1, true, "skipped").getStatus(upper),
              QStringLiteral("SKIPPED, 1/1 files, 1.00 B"));
}

TEST(JobStatus, ProgressFractionIsClampedAndZeroWithoutATotal)
{
    // A total of zero gives 0.0 rather than a division by zero.
    EXPECT_EQ(job(JobType::transfer, JobState::inProgress, 0, 1, 0, 0).fraction(), 0.0);
    EXPECT_EQ(job(JobType::transfer, JobState::inProgress, 0, 1, 50, 200).fraction(), 0.25);
    // 500 of 200 would be 2.5, and a finished size beyond the total must not push the fraction
    // past 1.0. The 0.25 above has an exact binary form, so plain equality is enough there.
    EXPECT_EQ(job(JobType::transfer, JobState::inProgress, 0, 1, 500, 200).fraction(), 1.0);
}

} // namespace
} // namespace app
