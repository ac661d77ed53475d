#pragma once

// The window's address books: which books the signed-in user has (the
// personal and shared books of the newer interface, or the one legacy
// book), which is current, and their pulls, changes, cache and the sync
// from recent sessions.

#include "engine/engine.h"
#include "models/account/ab_books.h"
#include "models/base/observable.h"
#include "models/peers/peers.h"
#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

namespace ab_detail {
// Ends an address-book read or write with its message; the caller's
// future carries it as its failure.
[[noreturn]] void fail(const QString& message);
} // namespace ab_detail

// What a pull fetches even when it has before.
enum class ForcePullAb { listAndCurrent, current };

class AbModel : public ChangeNotifier {
    Q_OBJECT
public:
    // The window's own, made by its registry.
    explicit AbModel(engine::Engine& engine) : AbModel(&engine) {}
    // Without an engine: a model that belongs to no window asks no core.
    explicit AbModel(engine::Engine* engine, QObject* parent = nullptr);
    ~AbModel() override;

    // The books in order: the personal book first, then the shared ones.
    const std::vector<std::pair<QString, AbPtr>>& books() const { return books_; }
    QStringList addressBookNames() const;
    AbPtr book(const QString& name) const;
    // The current book, the placeholder while none of its name exists.
    BaseAb& current() const;
    AbPtr currentPtr() const;
    const QString& currentBookName() const { return currentBookName_; }
    bool legacyServer() const { return legacyServer_; }
    int maxPeersPerBook() const { return maxPeersPerBook_; }
    bool bookListReady() const { return bookListReady_; }
    bool cacheLoadTried() const { return cacheLoadTried_; }
    ObservableText& cacheLoadError() { return cacheLoadError_; }
    // The translated name of the two fixed books, others as they are.
    QString translatedName(const QString& name) const;

    // Fills the books from a cache object (the model's books replaced);
    // answers whether it held any.
    bool deserializeCache(const QJsonObject& cache);
    // Shows the cached books of the signed-in account at start, unless a
    // pull has begun. Never fails.
    QFuture<void> loadCache();
    // Pulls the book list and the current book (what `force` names even
    // when fetched before). One at a time; never fails.
    QFuture<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
    // Forgets the books and the stored cache.
    QFuture<void> reset();
    QFuture<void> setCurrentName(const QString& name);

    // Changes of the current book (or the named one), each followed by a
    // quiet pull of the book and a cache save.
    bool isCurrentAbFull();
    bool idContainByCurrent(const QString& id) const;
    QFuture<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags);
    QFuture<std::optional<QString>> addPeersTo(QList<QJsonObject> peers, QString name);
    QFuture<bool> deletePeers(QStringList ids);
    QFuture<bool> changeAlias(QString alias, QString id);
    QFuture<bool> changeTagForPeers(QStringList ids, QStringList tags);
    QFuture<bool> changePersonalHashPassword(QString id, QString hash);
    QFuture<bool> changeSharedPassword(QString name, QString id, QString password);
    QFuture<bool> addTags(QStringList names);
    QFuture<bool> renameTag(QString oldName, QString newName);
    QFuture<bool> setTagColor(QString name, qint64 color);
    QFuture<bool> deleteTag(QString name);
    void unsetSelectedTags() { current().setSelectedTags({}); }

    quint32 currentAbTagColor(const QString& tag) const;
    QJsonArray getPeerTags(const QString& id) const;
    PeerPtr find(const QString& id) const;
    QStringList idExistIn(const QString& id) const;
    QStringList addressBooksCanWrite() const;
    // Copies of the peers of every book, book after book.
    PeerList allPeers() const;
    std::optional<QString> getdefaultSharedPassword() const;

    // The sync from recent sessions: the main window ticks every 500 ms and
    // syncs on every sixth tick (the first at once).
    void startSyncTimer();
    void syncTick();
    QFuture<void> setShouldAsync(bool on);
    bool shouldSyncAb() const;

    // The address-book page's switches: tags sorted (legacy books) and the
    // tag filter by intersection; the page loads them from their options.
    ObservableBool& sortTagsOn() { return sortTagsOn_; }
    ObservableBool& intersectionFilterOn() { return intersectionFilterOn_; }

    Peers& peersModel();
    PeerUpdateListeners& peerUpdateListeners() { return peerUpdateListeners_; }
    // Refills the address-book tab from the current book.
    void refreshTab();
    void saveCache();
    QFuture<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);

signals:
    void booksChanged();
    void currentChanged();
    void peersUpdated();

private:
    QFuture<void> runPull(std::optional<ForcePullAb> force);
    QFuture<void> pullList();
    // The personal guid, none on a legacy server (404); throws for any other failure.
    QFuture<std::optional<QString>> getPersonalAbGuid();
    QFuture<void> getAbSettings();
    QFuture<bool> getSharedAbProfiles(std::vector<AbProfile>* profiles);
    QFuture<void> runSetCurrentName(QString name);
    void trySetCurrentToLast();
    // Names the current book: `name`, else the personal or legacy book; true when it changed.
    bool chooseCurrent(const QString& name);
    void peersChanged();
    // The cache as JSON text: the token's digest and the personal and current books.
    QByteArray serializeCache(const QString& tokenDigest) const;
    // Writes the same text into `text`, which keeps its buffer.
    void serializeCacheInto(QByteArray& text, const QString& tokenDigest) const;
    // The core's cache is no longer known to hold the last text written.
    void forgetSavedCache();
    AbEnv env();
    void putBook(const QString& name, AbPtr book);
    QFuture<void> syncFromRecent();
    QFuture<PeerList> getRecentPeers();
    bool syncAllowed() const;
    template <class Change>
    QFuture<bool> changeCurrent(Change change, bool notifyPeers);
    QFuture<std::optional<QString>> runAddPeersTo(QList<QJsonObject> peers, QString name);
    QFuture<bool> runDeletePeers(QStringList ids);
    QFuture<bool> runChangePersonalHash(QString id, QString hash);
    QFuture<bool> runChangeShared(QString name, QString id, QString password);
    void checkReadded(QStringList ids);
    QFuture<void> runCheckReadded(QStringList ids);

    QPointer<engine::Engine> engine_;
    std::vector<std::pair<QString, AbPtr>> books_;
    QString currentBookName_;
    AbPtr placeholder_;
    // The cache text of the last save, as bytes and as the core's text. A
    // large book's cache is megabytes: fresh buffers for it on every pull
    // cost more in first touches of their memory than writing the text.
    QByteArray cacheBytes_;
    QString cacheText_;
    // The next save's text, compared with the last one before it is handed over.
    QByteArray cacheNext_;
    // Whether the core holds cacheBytes_: its save finished and nothing
    // wrote or cleared the cache since. Each save or clear counts up, so a
    // late answer of an older save claims nothing.
    bool cacheSaved_ = false;
    quint64 cacheSaveCount_ = 0;
    std::optional<QString> personalBookGuid_;
    bool legacyServer_ = false;
    bool resyncAllRecent_ = true;
    bool syncRunning_ = false;
    int tickCount_ = 0;
    bool cacheLoadTried_ = false;
    bool bookListReady_ = false;
    int maxPeersPerBook_ = 0;
    bool pullGuard_ = false;
    std::unique_ptr<Peers> peersModel_;
    PeerUpdateListeners peerUpdateListeners_;
    ObservableText cacheLoadError_;
    ObservableBool sortTagsOn_;
    ObservableBool intersectionFilterOn_;
    QTimer syncTimer_;
};

} // namespace app
