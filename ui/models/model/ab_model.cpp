/*
 * Keeps the address books in memory as parsed from the core's stored cache and answers the lookups
 * that cards, menus and lists make on them. A cache read hands its object to deserializeCache(),
 * which rebuilds books_, tells the listeners and, if it found any book, lets peersChanged()
 * refresh the peer lists. The lookups read books_ directly, and those about one book go through
 * current(). Without an engine the model still works on its own data but makes no core call.
 */
#include "models/model/ab_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/account_cache.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"
#include "models/shell/theme_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace app {

AbModel::AbModel(engine::Engine* engine, QObject* parent) : ChangeNotifier(parent), engine_(engine) {}

QFuture<void> AbModel::loadCache()
{
    if (cacheLoadTried_ || currentBookLoading_ || !engine_) {
        return model_async::ready();
    }
    // Set before the read starts, and reset() leaves it set, so a failed read or a sign-out does
    // not lead to a second one. The early return above leaves it untouched: a call turned away
    // because a pull is running can be repeated later.
    cacheLoadTried_ = true;
    // The callbacks can run after the model is gone. The QPointer is null by then, and each of
    // them checks it before touching a member.
    QPointer<AbModel> self(this);
    return loadAccountCache(
        *engine_, [](bridge::PelloraImpl& core) { return core.mainLoadAb(); },
        [self] { return self && !self->currentBookLoading_; },
        [self](const QJsonObject& cache) {
            if (self) {
                self->deserializeCache(cache);
            }
        },
        [self](const QString& error) {
            if (self) {
                self->cacheLoadError_.setValue(error);
            }
        },
        QStringLiteral("load ab cache: "));
}

bool AbModel::deserializeCache(const QJsonObject& cache)
{
    // The old books go before the new object is checked, so a cache without an "ab_entries" array
    // leaves the model empty rather than stale.
    books_.clear();
    legacyServer_ = false;
    const QJsonValue entries = cache.value(QStringLiteral("ab_entries"));
    if (!entries.isArray()) {
        notifyListeners();
        return false;
    }
    for (const QJsonValue& entry : entries.toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        const QJsonObject o = entry.toObject();
        AbCacheBook book;
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue guid = o.value(QStringLiteral("guid"));
        // The legacy book is recognised by name alone and needs no guid. Any other entry must have
        // both name and guid as strings, or it is skipped whole while the rest still load.
        if (name.toString() == kLegacyAddressBook) {
            book.name = kLegacyAddressBook;
            book.legacy = true;
        } else if (name.isString() && guid.isString()) {
            book.name = name.toString();
            book.guid = guid.toString();
            book.personal = book.name == kMyAddressBook;
        } else {
            continue;
        }
        if (const QJsonValue tags = o.value(QStringLiteral("tags")); tags.isArray()) {
            for (const QJsonValue& tag : tags.toArray()) {
                // A tag that is not a string is kept as its JSON text. QJsonDocument takes only an
                // array or object at the top, so the value is wrapped and the brackets cut off
                // again: 5 becomes "[5]", then "5]", then "5".
                book.tags.append(tag.isString() ? tag.toString()
                                                : QString::fromUtf8(QJsonDocument(QJsonArray{tag})
                                                                        .toJson(QJsonDocument::Compact))
                                                      .mid(1)
                                                      .chopped(1));
            }
        }
        if (const QJsonValue peers = o.value(QStringLiteral("peers")); peers.isArray()) {
            for (const QJsonValue& peer : peers.toArray()) {
                if (peer.isObject()) {
                    book.peers.append(peer.toObject());
                }
            }
        }
        // The colours are JSON text inside a JSON string, hence the second parse. Text that does
        // not parse gives an empty object and so no colours.
        if (const QJsonValue colors = o.value(QStringLiteral("tag_colors")); colors.isString()) {
            const QJsonObject map = QJsonDocument::fromJson(colors.toString().toUtf8()).object();
            for (auto it = map.begin(); it != map.end(); ++it) {
                book.tagColors.insert(it.key(), it.value().toInteger());
            }
        }
        // A later entry of the same name replaces the earlier one.
        books_.removeIf([&book](const AbCacheBook& b) { return b.name == book.name; });
        // The replacement goes to the end: entries A, B, A leave B, A. This order counts, because
        // current() falls back to the first book.
        books_.append(book);
    }
    legacyServer_ = std::any_of(books_.cbegin(), books_.cend(), [](const AbCacheBook& b) { return b.legacy; });
    notifyListeners();
    if (!books_.isEmpty()) {
        peersChanged();
    }
    return !books_.isEmpty();
}

QFuture<void> AbModel::reset()
{
    qCDebug(lcAccount) << "reset ab model";
    books_.clear();
    legacyServer_ = false;
    notifyListeners();
    if (!engine_) {
        return model_async::ready();
    }
    // A throw while the call is being set up becomes a failed future, so callers meet errors in
    // one place only.
    try {
        return engine_->registry().get<PlatformFFI>().ffiBind().mainClearAb();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

// Expects books_ to be complete already, since receivers may read it at once. The event carries
// just its name; the peers come from the supplier passed in peersModel(), which listens under the
// same name.
void AbModel::peersChanged()
{
    emit peersUpdated();
    peerUpdateListeners_.notify();
    if (engine_) {
        // The address-book list refills from the current book.
        engine_->registry().get<PlatformFFI>().tryHandle({{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
    }
}

// The pointer leads into books_ and is valid only until that list next changes, so don't keep it
// across deserializeCache() or reset().
const AbCacheBook* AbModel::current() const
{
    for (const AbCacheBook& book : books_) {
        if (book.personal) {
            return &book;
        }
    }
    return books_.isEmpty() ? nullptr : &books_.first();
}

bool AbModel::currentIsPersonal() const
{
    const AbCacheBook* book = current();
    // Having no book at all counts as personal.
    return !book || book->personal || book->legacy;
}

PeerList AbModel::allPeers() const
{
    PeerList peers;
    for (const AbCacheBook& book : books_) {
        for (const QJsonObject& json : book.peers) {
            // Records that peerFromJson() turns into null are dropped. A peer held by two books
            // appears twice.
            if (PeerPtr peer = peerFromJson(json)) {
                peers.append(peer);
            }
        }
    }
    return peers;
}

quint32 AbModel::currentAbTagColor(const QString& tag) const
{
    QList<quint32> used;
    if (const AbCacheBook* book = current()) {
        if (const auto it = book->tagColors.constFind(tag); it != book->tagColors.constEnd()) {
            // Stored as 64 bits because an opaque colour such as 0xFFFF0000 (4294901760) exceeds a
            // signed 32-bit integer; the cast keeps the low 32 bits.
            return static_cast<quint32>(*it);
        }
        for (qint64 c : book->tagColors) {
            used.append(static_cast<quint32>(c));
        }
    }
    // Without a stored colour the name picks one, with the book's colours passed along as those
    // already in use.
    return str2color2(tag, used);
}

QStringList AbModel::addressBooksCanWrite() const
{
    QStringList names;
    for (const AbCacheBook& book : books_) {
        if (book.personal || book.legacy) {
            names.append(book.name);
        }
    }
    return names;
}

Peers& AbModel::peersModel()
{
    if (!peersModel_) {
        QPointer<AbModel> self(this);
        auto* dispatch = engine_ ? &engine_->registry().get<PlatformFFI>() : nullptr;
        peersModel_ = std::make_unique<Peers>(
            QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers"),
            [self]() -> std::optional<PeerList> {
                // No current book answers nullopt, while a book without peers answers an empty
                // list. The book is looked up on each call, so the supplier follows a change of
                // books.
                if (!self || !self->current()) {
                    return std::nullopt;
                }
                PeerList peers;
                for (const QJsonObject& json : self->current()->peers) {
                    if (PeerPtr peer = peerFromJson(json)) {
                        peers.append(peer);
                    }
                }
                return peers;
            },
            dispatch);
    }
    return *peersModel_;
}

QFuture<void> AbModel::changeAlias(const QString&, const QString&)
{
    return model_async::ready();
}

QFuture<void> AbModel::deletePeers(const QStringList&)
{
    return model_async::ready();
}

QFuture<bool> AbModel::changePersonalHashPassword(const QString& id, const QString& hash)
{
    // A later hash for the same id replaces the earlier one.
    pendingHashes_.insert(id, hash);
    return QtFuture::makeReadyFuture(true);
}

} // namespace app
