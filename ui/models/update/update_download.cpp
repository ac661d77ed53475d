/*
 * Runs one update download from the moment the core is told to fetch it until the package is
 * unpacked or the attempt ends. The core answers with an id, which starts a chain of timed ticks;
 * each tick asks for the sizes under that id and leads to more progress, a failure or the
 * unpacking. The ticks carry a generation number, so stopping or restarting the polling voids the
 * timers still waiting. Cancelling is final for the object: later answers from the core are
 * ignored.
 */
#include "models/update/update_download.h"

#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"
#include "models/base/future_coroutine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace app {

// A page ending in /releases/tag/1.4.0 gives the version 1.4.0 and a base ending in
// /releases/download/1.4.0. A trailing slash leaves an empty version and is refused, as is a page
// whose segment before the version is not "tag".
std::optional<UpdateUrls> updateUrls(const QString& releasePage)
{
    const QUrl url(releasePage, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    const qsizetype slash = releasePage.lastIndexOf(QLatin1Char('/'));
    const QString version = releasePage.mid(slash + 1);
    const QString before = releasePage.left(slash);
    static const QLatin1String tag("/tag");
    if (version.isEmpty() || !before.endsWith(tag)) {
        return std::nullopt;
    }
    return UpdateUrls{before.left(before.size() - tag.size()) + QStringLiteral("/download/") + version, version};
}

UpdateDownload::UpdateDownload(UpdateCore& core, Scheduler& scheduler, QString releasePage, QString downloadUrl,
                               QObject* parent)
    : QObject(parent),
      core_(core),
      scheduler_(scheduler),
      releasePage_(std::move(releasePage)),
      downloadUrl_(std::move(downloadUrl))
{
}

UpdateDownload::~UpdateDownload() = default;

double UpdateDownload::progress() const
{
    // With no size reported yet there is nothing to divide by, and a size of 0 is answered before
    // the division below. For example, 30 of 120 bytes gives 0.25.
    if (!total_) {
        return 0;
    }
    if (*total_ == 0) {
        return 1;
    }
    return static_cast<double>(downloaded_) / static_cast<double>(*total_);
}

void UpdateDownload::start()
{
    core_.setCommon(QStringLiteral("download-new-version"), downloadUrl_);
}

void UpdateDownload::onDownloadNewVersion(const QVariantMap& event)
{
    if (cancelled_) {
        return;
    }
    if (event.contains(QStringLiteral("id"))) {
        id_ = event.value(QStringLiteral("id")).toString();
        polling_ = true;
        // A timer left from an earlier polling run carries the old number and does nothing when it
        // fires, so two chains of ticks never run side by side.
        ++generation_;
        scheduleTick();
        return;
    }
    // An answer with neither id nor error still counts as a failure; the whole event then serves
    // as the error text, as compact JSON.
    const QString error = event.contains(QStringLiteral("error"))
                              ? event.value(QStringLiteral("error")).toString()
                              : QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event)).toJson(QJsonDocument::Compact));
    fail(error);
}

void UpdateDownload::scheduleTick()
{
    const int generation = generation_;
    QPointer<UpdateDownload> self(this);
    scheduler_.after(kPollMs, [self, generation] {
        if (self && self->polling_ && self->generation_ == generation) {
            self->tick();
            // Checked again because the tick may have stopped the polling, and a listener of its
            // signals may have deleted this object or started a new run. The next timer is set
            // only after the tick has returned, so ticks never overlap.
            if (self && self->polling_ && self->generation_ == generation) {
                self->scheduleTick();
            }
        }
    });
}

void UpdateDownload::stopPolling()
{
    polling_ = false;
    ++generation_;
}

void UpdateDownload::tick()
{
    const QString answer = core_.getCommonSync(QStringLiteral("download-data-") + id_);
    QString error;
    if (answer.startsWith(QLatin1String("error:"))) {
        error = answer.mid(6);
    } else {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            const QString why = parse.error != QJsonParseError::NoError ? parse.errorString()
                                                                        : QStringLiteral("not a JSON object");
            ++unreadable_;
            qCWarning(lcModels).noquote() << QStringLiteral("Failed to get download data ") + downloadUrl_ +
                                                 QStringLiteral(", error ") + why;
            // The count is not reset by a readable answer: the first three unreadable ones of the
            // whole attempt are passed over, the fourth ends it.
            if (unreadable_ > kUnreadableTolerated) {
                error = why;
            } else {
                return;
            }
        } else {
            const QJsonObject o = doc.object();
            const QJsonValue total = o.value(QStringLiteral("total_size"));
            // An answer without a numeric size keeps the size known from an earlier tick.
            if (total.isDouble()) {
                total_ = total.toInteger();
            }
            if (o.contains(QStringLiteral("downloaded_size"))) {
                downloaded_ = o.value(QStringLiteral("downloaded_size")).toInteger();
            }
            const QJsonValue e = o.value(QStringLiteral("error"));
            if (o.contains(QStringLiteral("error")) && !e.isNull()) {
                // A JSON document holds only an array or an object at its top, so a value that is
                // no text is wrapped in an array and the brackets are cut off again: [5] becomes
                // 5.
                error = e.isString() ? e.toString()
                                     : QString::fromUtf8(QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact))
                                           .mid(1)
                                           .chopped(1);
            }
        }
    }
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    if (total_ && downloaded_ >= *total_) {
        // The polling ends before the core is told to remove the downloader, as a further tick
        // would ask for an id that is being dropped. An empty file also lands here, since 0 >= 0,
        // and is then reported as a failure.
        stopPolling();
        core_.setCommon(QStringLiteral("remove-downloader"), id_);
        if (*total_ == 0) {
            fail(QStringLiteral("The download file size is 0."));
            return;
        }
        emit progressChanged();
        core_.setCommon(QStringLiteral("extract-update-dmg"), downloadUrl_);
        setExtracting(true);
        return;
    }
    emit progressChanged();
}

void UpdateDownload::setExtracting(bool on)
{
    if (extracting_ != on) {
        extracting_ = on;
        emit extractingChanged(on);
    }
}

void UpdateDownload::onExtractUpdateDmg(const QVariantMap& event)
{
    if (cancelled_) {
        return;
    }
    // Cleared before the outcome is announced, so listeners of either signal already find the
    // unpacking over. A missing "err" reads as empty and means success.
    setExtracting(false);
    const QString err = event.value(QStringLiteral("err")).toString();
    if (!err.isEmpty()) {
        fail(err, true);
        return;
    }
    emit readyToUpdate();
}

void UpdateDownload::fail(const QString& error, bool extract)
{
    // Stopped before the signal goes out, so no tick can report the same failure twice and a
    // listener already finds the polling off.
    stopPolling();
    qCWarning(lcModels).noquote() << (extract ? QStringLiteral("Extract") : QStringLiteral("Download")) +
                                         QStringLiteral(" new version error: ") + error;
    emit failed(error, extract);
}

void UpdateDownload::cancel(std::function<void()> done)
{
    // A start that arrives after this no longer starts polling.
    cancelled_ = true;
    stopPolling();
    core_.setCommon(QStringLiteral("cancel-downloader"), id_);
    checkCancelled(kCancelChecks, std::move(done));
}

void UpdateDownload::checkCancelled(int left, std::function<void()> done)
{
    // With 10 checks 300 ms apart, the wait gives up after about 3 seconds plus the time the
    // answers take, and `done` runs all the same.
    if (left <= 0) {
        done();
        return;
    }
    QPointer<UpdateDownload> self(this);
    scheduler_.after(kPollMs, [self, left, done = std::move(done)]() mutable {
        // Whoever waits for the cancel still gets its call when the object was deleted during the
        // wait.
        if (!self) {
            done();
            return;
        }
        // An answer that could not be read counts as one that was no end.
        auto next = [self, left, done](const QString& answer) mutable {
            if (answer == QLatin1String("error:Downloader not found")) {
                done();
                return;
            }
            self->checkCancelled(left - 1, std::move(done));
        };
        coro::onResult(self.data(), self->core_.getCommon(QStringLiteral("download-data-") + self->id_), next,
                       [next](const QString&) mutable { next(QString()); });
    });
}

// Needs only the core and the URL, so it works after the download object is gone.
void sendUpdateMe(UpdateCore& core, const QString& downloadUrl)
{
    qCInfo(lcModels).noquote() << QStringLiteral("Downloaded, update to new version now");
    core.setCommon(QStringLiteral("update-me"), downloadUrl);
}

} // namespace app
