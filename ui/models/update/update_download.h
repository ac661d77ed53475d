#pragma once

// One attempt at downloading a software update: the file the core names,
// the download it runs, the 300 ms poll of its progress, the hand-over for
// unpacking and the final "update-me". Views show it; this decides.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace app {

class Scheduler;

// The core's generic key-value calls, as the download uses them.
class UpdateCore {
public:
    virtual ~UpdateCore() = default;
    virtual QString getCommonSync(const QString& key) = 0;
    virtual QFuture<QString> getCommon(const QString& key) = 0;
    virtual void setCommon(const QString& key, const QString& value) = 0;
};

// The download URL and version of a release page: the "tag" path segment
// right before the version becomes "download". None for anything but an
// http(s) release page of that shape.
struct UpdateUrls {
    QString base;    // .../download/<version>
    QString version;
};
std::optional<UpdateUrls> updateUrls(const QString& releasePage);

// After the update box's OK: the core installs the package at `downloadUrl`.
void sendUpdateMe(UpdateCore& core, const QString& downloadUrl);

class UpdateDownload : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 300;
    static constexpr int kCancelChecks = 10;
    // Unreadable progress answers that are only logged.
    static constexpr int kUnreadableTolerated = 3;

    UpdateDownload(UpdateCore& core, Scheduler& scheduler, QString releasePage, QString downloadUrl,
                   QObject* parent = nullptr);
    ~UpdateDownload() override;

    const QString& releasePage() const { return releasePage_; }
    const QString& downloadUrl() const { return downloadUrl_; }
    const QString& downloadId() const { return id_; }
    bool extracting() const { return extracting_; }
    bool polling() const { return polling_; }
    // 0 until the size is known, 1 for an empty file, else the share done.
    double progress() const;

    // Tells the core to download.
    void start();
    void onDownloadNewVersion(const QVariantMap& event);
    void onExtractUpdateDmg(const QVariantMap& event);
    // One poll of the progress.
    void tick();
    void stopPolling();
    // Drops the download, then asks until the core has forgotten it (at most
    // kCancelChecks times, kPollMs apart); `done` runs after that.
    void cancel(std::function<void()> done);

signals:
    void progressChanged();
    void extractingChanged(bool extracting);
    // `extract`: the unpacking failed (no retry is offered then).
    void failed(const QString& error, bool extract);
    void readyToUpdate();

private:
    void fail(const QString& error, bool extract = false);
    void scheduleTick();
    void setExtracting(bool on);
    void checkCancelled(int left, std::function<void()> done);

    UpdateCore& core_;
    Scheduler& scheduler_;
    QString releasePage_;
    QString downloadUrl_;
    QString id_;
    std::optional<qint64> total_;
    qint64 downloaded_ = 0;
    int unreadable_ = 0;
    bool extracting_ = false;
    bool polling_ = false;
    bool cancelled_ = false;
    // Each start of polling makes the ticks of an earlier one void.
    int generation_ = 0;
};

} // namespace app
