// The update download's decisions: the URL it derives, what each progress
// answer leads to, and the cancel that waits for the core to let go.

#include "models/update/update_download.h"

#include "../fake_scheduler.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QStringList>

#include <deque>
#include <utility>
#include <vector>

namespace app {
namespace {

// Answers the progress polls from a script and records what it is told.
class ScriptedCore : public UpdateCore {
public:
    // Answers leave the script front first, one per poll. Once it is empty the reply has an
    // unknown size and no bytes, which keeps a download polling, so extra polls neither finish nor
    // fail it.
    QString getCommonSync(const QString& key) override
    {
        // Recorded before the script is looked at, so polls past its end are counted too.
        asked << key;
        if (answers.empty()) {
            return QStringLiteral(R"({"total_size": null, "downloaded_size": 0})");
        }
        QString next = answers.front();
        answers.pop_front();
        return next;
    }
    // The future is finished on return and repeats the same answer for each call, unlike the
    // script above.
    QFuture<QString> getCommon(const QString& key) override
    {
        asked << key;
        return QtFuture::makeReadyFuture(asyncAnswer);
    }
    // Key and value are joined into one entry, so a single list comparison checks the requests,
    // their values and their order.
    void setCommon(const QString& key, const QString& value) override { told << key + QLatin1Char('=') + value; }

    std::deque<QString> answers;
    QString asyncAnswer = QStringLiteral("{}");
    QStringList asked;
    QStringList told;
};

// What `failed` reported, in order.
struct Failures {
    // The lambda keeps this object's address, so the object must not be moved or copied while the
    // download can still emit.
    explicit Failures(UpdateDownload& d)
    {
        QObject::connect(&d, &UpdateDownload::failed, [this](const QString& e, bool x) { list.emplace_back(e, x); });
    }
    // The error text, and a flag that is false when the error offers a retry and true when it does
    // not.
    std::vector<std::pair<QString, bool>> list;
};

// This lies under the download base that the release page for 1.2.3 leads to.
const QString kUrl = QStringLiteral("https://h.example/o/r/releases/download/1.2.3/P.tar.gz");

// A plain replacement of "tag" would also damage the host "tag.example" and the owner "tagger".
// With /tag/tag/v2 only the segment right before the version changes, giving /tag/download/v2. A
// page without that segment, without a version, or with a scheme other than http or https yields
// no URLs.
TEST(UpdateUrls, OnlyTheTagSegmentBeforeTheVersionBecomesDownload)
{
    const struct {
        const char* page;
        const char* base; // null: no release page
    } rows[] = {
        {"https://h.example/o/r/releases/tag/1.2.3", "https://h.example/o/r/releases/download/1.2.3"},
        {"https://tag.example/tagger/r/releases/tag/1.2.3", "https://tag.example/tagger/r/releases/download/1.2.3"},
        {"http://h.example/tag/tag/v2", "http://h.example/tag/download/v2"},
        {"https://h.example/o/r/releases/1.2.3", nullptr},
        {"https://h.example/o/r/releases/tag/", nullptr},
        {"file:///releases/tag/1.2.3", nullptr},
        {"ftp://h.example/releases/tag/1.2.3", nullptr},
        {"javascript:alert(1)/tag/1", nullptr},
    };
    for (const auto& row : rows) {
        const auto urls = updateUrls(QString::fromLatin1(row.page));
        // Fatal on a mismatch, so that a wrongly accepted page is not compared with its null base
        // below.
        ASSERT_EQ(urls.has_value(), row.base != nullptr) << row.page;
        if (urls) {
            EXPECT_EQ(urls->base, QString::fromLatin1(row.base)) << row.page;
        }
    }
    EXPECT_EQ(updateUrls(QStringLiteral("https://h.example/o/r/releases/tag/1.2.3"))->version, QStringLiteral("1.2.3"));
}

// Unreadable answers are tolerated three times and the fourth ends the download. A readable answer
// does not reset the count: in the row with one in between, the bad answers are 1 + 3 = 4,
// although no more than three follow each other.
TEST(UpdateDownload, EachProgressAnswerLeadsWhereItShould)
{
    enum class End { Polling, Extracting, Failed };
    const QString bad = QStringLiteral("{not json");
    const struct {
        const char* name;
        std::vector<QString> answers;
        End end;
        // An empty text in a Failed row leaves the message unchecked.
        const char* error; // when failed
        double progress;   // when polling
    } rows[] = {
        {"999 of 1000", {QStringLiteral(R"({"total_size": 1000, "downloaded_size": 999})")}, End::Polling, "", 0.999},
        {"unknown size", {QStringLiteral(R"({"total_size": null, "downloaded_size": 5})")}, End::Polling, "", 0},
        {"1000 of 1000", {QStringLiteral(R"({"total_size": 1000, "downloaded_size": 1000})")}, End::Extracting, "", 1},
        {"size 0", {QStringLiteral(R"({"total_size": 0, "downloaded_size": 0})")}, End::Failed,
         "The download file size is 0.", 0},
        {"three unreadable", {bad, bad, bad}, End::Polling, "", 0},
        {"four unreadable, readable between",
         {bad, QStringLiteral(R"({"total_size": 10, "downloaded_size": 1})"), bad, bad, bad},
         End::Failed,
         "",
         0},
        {"error: text", {QStringLiteral("error:Connection reset")}, End::Failed, "Connection reset", 0},
        {"error key", {QStringLiteral(R"({"total_size": 10, "downloaded_size": 1, "error": "disk full"})")},
         End::Failed, "disk full", 0},
        {"null error key", {QStringLiteral(R"({"total_size": 10, "downloaded_size": 1, "error": null})")},
         End::Polling, "", 0.1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedCore core;
        test::FakeScheduler clock;
        UpdateDownload d(core, clock, QStringLiteral("https://h.example/o/r/releases/tag/1.2.3"), kUrl);
        Failures failed(d);
        d.start();
        // Starting only sends the request. The id needed for polling arrives later, in the core's
        // event.
        EXPECT_EQ(core.told, QStringList{QStringLiteral("download-new-version=") + kUrl});
        // The id from this event becomes part of the later keys: 7 gives "download-data-7" for
        // polls and "remove-downloader=7" at the end.
        d.onDownloadNewVersion({{QStringLiteral("id"), QStringLiteral("7")}});
        core.answers.assign(row.answers.begin(), row.answers.end());
        // One interval per scripted answer, so the clock stops right after the last one is read; a
        // row of five answers advances five intervals.
        clock.advance(UpdateDownload::kPollMs * static_cast<int>(row.answers.size()));
        EXPECT_EQ(core.asked.value(0), QStringLiteral("download-data-7"));
        switch (row.end) {
        case End::Polling:
            EXPECT_TRUE(d.polling());
            EXPECT_TRUE(failed.list.empty());
            EXPECT_DOUBLE_EQ(d.progress(), row.progress);
            // The start request is still the sole one, so nothing was removed or extracted early.
            EXPECT_EQ(core.told.size(), 1);
            break;
        case End::Extracting:
            EXPECT_FALSE(d.polling());
            EXPECT_TRUE(d.extracting());
            // Skips the start request. The order matters in this comparison: the downloader is
            // removed first, then extraction is asked for with the download's own URL.
            EXPECT_EQ(core.told.mid(1), (QStringList{QStringLiteral("remove-downloader=7"),
                                                     QStringLiteral("extract-update-dmg=") + kUrl}));
            break;
        case End::Failed:
            // Must be fatal, since the lines below read the first entry. It also shows that the
            // failure is reported once.
            ASSERT_EQ(failed.list.size(), 1u);
            if (*row.error) {
                EXPECT_EQ(failed.list[0].first, QString::fromLatin1(row.error));
            }
            EXPECT_FALSE(failed.list[0].second) << "a download error offers a retry";
            EXPECT_FALSE(d.polling());
            EXPECT_FALSE(d.extracting());
            // The count is taken after the failure and compared again ten intervals later, so a
            // timer left running would show up as additional polls.
            const int polls = static_cast<int>(core.asked.size());
            clock.advance(10 * UpdateDownload::kPollMs);
            EXPECT_EQ(core.asked.size(), polls) << "polling stops before the error shows";
            break;
        }
    }
}

// An empty "err" in the extraction event means success and leads to readyToUpdate. Any other text
// is reported as it stands, with the flag that rules out a retry.
TEST(UpdateDownload, ExtractionEndsInTheUpdateBoxOrAnErrorWithoutRetry)
{
    for (const QString& err : {QString(), QStringLiteral("the signature does not match the release key")}) {
        ScriptedCore core;
        test::FakeScheduler clock;
        UpdateDownload d(core, clock, QString(), kUrl);
        Failures failed(d);
        int ready = 0;
        QObject::connect(&d, &UpdateDownload::readyToUpdate, [&ready] { ++ready; });
        // No start() is needed here, because the event with an id is what sets polling going.
        d.onDownloadNewVersion({{QStringLiteral("id"), QStringLiteral("1")}});
        // 4 of 4 bytes completes the download on the first poll and moves it to extraction.
        core.answers = {QStringLiteral(R"({"total_size": 4, "downloaded_size": 4})")};
        clock.advance(UpdateDownload::kPollMs);
        ASSERT_TRUE(d.extracting());
        d.onExtractUpdateDmg({{QStringLiteral("err"), err}});
        EXPECT_FALSE(d.extracting());
        EXPECT_EQ(ready, err.isEmpty() ? 1 : 0);
        ASSERT_EQ(failed.list.size(), err.isEmpty() ? 0u : 1u);
        if (!err.isEmpty()) {
            EXPECT_EQ(failed.list[0].first, err);
            EXPECT_TRUE(failed.list[0].second);
        }
        EXPECT_FALSE(core.told.join(QLatin1Char(' ')).contains(QStringLiteral("update-me")))
            << "only the update box's OK installs";
    }
}

// The event's "error" text is used when there is one. Without it the whole event is reported as
// compact JSON, so the user still sees something. Each of the two events reports its own failure,
// and neither begins polling.
TEST(UpdateDownload, AStartEventWithoutIdIsAnError)
{
    ScriptedCore core;
    test::FakeScheduler clock;
    UpdateDownload d(core, clock, QString(), kUrl);
    Failures failed(d);
    d.onDownloadNewVersion({{QStringLiteral("error"), QStringLiteral("Only http and https downloads are allowed")}});
    d.onDownloadNewVersion({{QStringLiteral("name"), QStringLiteral("download-new-version")}});
    ASSERT_EQ(failed.list.size(), 2u);
    EXPECT_EQ(failed.list[0].first, QStringLiteral("Only http and https downloads are allowed"));
    EXPECT_EQ(failed.list[1].first, QStringLiteral(R"({"name":"download-new-version"})"));
    EXPECT_FALSE(d.polling());
}

// Cancelling stops the progress polls at once but closes only when the core answers with an error
// for this id, or when the checks run out. The answer "{}" means the download is still known and
// leads to another check.
TEST(UpdateDownload, CancelAsksTenTimesAtMostThenCloses)
{
    const struct {
        const char* name;
        const char* answer;
        int checks;
    } rows[] = {
        {"never forgotten", "{}", UpdateDownload::kCancelChecks},
        {"forgotten at once", "error:Downloader not found", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedCore core;
        core.asyncAnswer = QString::fromLatin1(row.answer);
        test::FakeScheduler clock;
        UpdateDownload d(core, clock, QString(), kUrl);
        d.onDownloadNewVersion({{QStringLiteral("id"), QStringLiteral("3")}});
        bool closed = false;
        // The callback is how the caller learns that it may close; the flag must turn true within
        // the loop below.
        d.cancel([&closed] { closed = true; });
        EXPECT_FALSE(d.polling());
        EXPECT_EQ(core.told.last(), QStringLiteral("cancel-downloader=3"));
        // Twelve rounds leave room beyond the ten in the test's name, so a cancel that never gives
        // up ends in a failed check, not an endless loop. Events are processed after each step so
        // that work queued by the answered future can run.
        for (int i = 0; i < 12 && !closed; ++i) {
            clock.advance(UpdateDownload::kPollMs);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(closed);
        // No time passed between the start event and the cancel, so these keys come from the
        // cancel checks and not from progress polls.
        EXPECT_EQ(core.asked.count(QStringLiteral("download-data-3")), row.checks);
        // A new id arriving after the cancel must not bring the download back to life.
        d.onDownloadNewVersion({{QStringLiteral("id"), QStringLiteral("4")}});
        EXPECT_FALSE(d.polling()) << "a late start after Cancel";
    }
}

} // namespace
} // namespace app
