#pragma once

#include "engine/engine.h"
#include "models/model/observable.h"
#include "models/model/peers.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace app {

// One address book as the cache keeps it. Peers stay in their stored JSON
// form until the peer records arrive with the peer lists.
struct AbCacheBook {
    QString guid;
    QString name;
    bool legacy = false;
    bool personal = false;
    QStringList tags;
    QList<QJsonObject> peers;
    QMap<QString, qint64> tagColors;
};

inline const QString kMyAddressBook = QStringLiteral("My address book");
inline const QString kLegacyAddressBook = QStringLiteral("Legacy address book");

// The window's address books. So far: the cache kept by the core, read once
// at start-up and forgotten on sign-out.
class AbModel : public ChangeNotifier {
    Q_OBJECT
public:
    // The window's own, made by its registry.
    explicit AbModel(engine::Engine& engine) : AbModel(&engine) {}
    // Without an engine: a model that belongs to no window asks no core.
    explicit AbModel(engine::Engine* engine, QObject* parent = nullptr);

    // Reads the cache once per window, and only when it belongs to the
    // stored token. Never fails: problems are printed and kept in cacheLoadError.
    QFuture<void> loadCache();
    ObservableText& cacheLoadError() { return cacheLoadError_; }
    // Forgets the books and removes the stored cache.
    QFuture<void> reset();

    const QList<AbCacheBook>& books() const { return books_; }
    bool legacyServer() const { return legacyServer_; }
    bool cacheLoadTried() const { return cacheLoadTried_; }
    // Set while a pull fetches the current book; a cache read then yields.
    void setCurrentBookLoading(bool loading) { currentBookLoading_ = loading; }

    const QMap<QString, QString>& pendingHashPasswords() const { return pendingHashes_; }

    // Fills the books from a cache object; answers whether it held any.
    bool deserializeCache(const QJsonObject& cache);

    // What peer cards, menus and suggestions read. The current book is the
    // personal one when there is one, else the first.
    const AbCacheBook* current() const;
    bool currentIsPersonal() const;
    // Copies of the peers of every book, in book order.
    PeerList allPeers() const;
    // The tag colour of the current book, else the colour the name picks.
    quint32 currentAbTagColor(const QString& tag) const;
    // Books the user may add peers to.
    QStringList addressBooksCanWrite() const;
    // The list shown in the address-book tab, fed by "load_address_book_peers".
    Peers& peersModel();
    // Run after every change of the books' peers.
    PeerUpdateListeners& peerUpdateListeners() { return peerUpdateListeners_; }
    // Book changes go to the account server; without a signed-in user there
    // is no book to change and they complete at once.
    QFuture<void> changeAlias(const QString& alias, const QString& id);
    QFuture<void> deletePeers(const QStringList& ids);
    // Keeps the hash of a peer's password for the personal book, which
    // stores it with its next sync; answers whether the book took it (true
    // when no book holds the peer).
    QFuture<bool> changePersonalHashPassword(const QString& id, const QString& hash);

signals:
    void peersUpdated();

private:
    void peersChanged();

    QPointer<engine::Engine> engine_;
    QList<AbCacheBook> books_;
    std::unique_ptr<Peers> peersModel_;
    PeerUpdateListeners peerUpdateListeners_;
    ObservableText cacheLoadError_;
    bool legacyServer_ = false;
    bool cacheLoadTried_ = false;
    bool currentBookLoading_ = false;
    QMap<QString, QString> pendingHashes_;
};

} // namespace app
