#include "models/model/ab_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/account_cache.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"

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
    cacheLoadTried_ = true;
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
        if (const QJsonValue colors = o.value(QStringLiteral("tag_colors")); colors.isString()) {
            const QJsonObject map = QJsonDocument::fromJson(colors.toString().toUtf8()).object();
            for (auto it = map.begin(); it != map.end(); ++it) {
                book.tagColors.insert(it.key(), it.value().toInteger());
            }
        }
        // A later entry of the same name replaces the earlier one.
        books_.removeIf([&book](const AbCacheBook& b) { return b.name == book.name; });
        books_.append(book);
    }
    legacyServer_ = std::any_of(books_.cbegin(), books_.cend(), [](const AbCacheBook& b) { return b.legacy; });
    notifyListeners();
    if (!books_.isEmpty()) {
        emit peersUpdated();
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
    try {
        return engine_->registry().get<PlatformFFI>().ffiBind().mainClearAb();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

void AbModel::changePersonalHashPassword(const QString& id, const QString& hash)
{
    pendingHashes_.insert(id, hash);
}

} // namespace app
