#pragma once

#include "engine/engine.h"
#include "models/model/observable.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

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

    // Keeps the hash of a peer's password for the personal book, which
    // stores it with its next sync.
    void changePersonalHashPassword(const QString& id, const QString& hash);
    const QMap<QString, QString>& pendingHashPasswords() const { return pendingHashes_; }

    // Fills the books from a cache object; answers whether it held any.
    bool deserializeCache(const QJsonObject& cache);

signals:
    void peersUpdated();

private:
    QPointer<engine::Engine> engine_;
    QList<AbCacheBook> books_;
    ObservableText cacheLoadError_;
    bool legacyServer_ = false;
    bool cacheLoadTried_ = false;
    bool currentBookLoading_ = false;
    QMap<QString, QString> pendingHashes_;
};

} // namespace app
