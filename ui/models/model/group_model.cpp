/*
 * Fills and empties the in-memory lists of device groups, users and peers. A cache load hands the
 * core's answer to deserializeCache, which rebuilds the lists and then announces the peers through
 * a signal, the update listeners and a named event. The Peers model is built on demand and reads
 * the peer records back through a callback. Callbacks that can outlive this object hold a QPointer
 * to it and do nothing, or return nothing, once it is gone.
 */
#include "models/model/group_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/account_cache.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"

#include <QJsonArray>

#include <stdexcept>

namespace app {

namespace {
const QString kLogPrefix = QStringLiteral("load group cache: ");
}

GroupModel::GroupModel(engine::Engine* engine, QObject* parent) : ChangeNotifier(parent), engine_(engine) {}

QFuture<void> GroupModel::loadCache()
{
    // A call turned away here leaves the flag clear, so one made during a pull does not use up the
    // single load.
    if (cacheLoadOnceFlag_ || groupLoading_ || initialized_ || !engine_) {
        return model_async::ready();
    }
    // Set before the asynchronous work starts, so a second call in the meantime returns at once.
    // reset() does not clear it.
    cacheLoadOnceFlag_ = true;
    QPointer<GroupModel> self(this);
    return loadAccountCache(
        *engine_, [](bridge::PelloraImpl& core) { return core.mainLoadGroup(); },
        [self] { return self && !self->groupLoading_; },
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
        kLogPrefix);
}

void GroupModel::deserializeCache(const QJsonObject& cache)
{
    // Emptied before reading, so a key that is missing or not an array leaves its list empty
    // instead of keeping old entries.
    deviceGroups_.clear();
    users_.clear();
    peers_.clear();
    peerList_.clear();
    try {
        if (const QJsonValue groups = cache.value(QStringLiteral("device_groups")); groups.isArray()) {
            for (const QJsonValue& group : groups.toArray()) {
                // Groups are read leniently: an entry that is no object, or has no text name, adds
                // an empty string.
                deviceGroups_.append(group.toObject().value(QStringLiteral("name")).toString());
            }
        }
        if (const QJsonValue users = cache.value(QStringLiteral("users")); users.isArray()) {
            for (const QJsonValue& user : users.toArray()) {
                if (!user.isObject()) {
                    // Leaves through the catch below, so the peers are not read after a bad user.
                    throw std::runtime_error("type error: a user is not an object");
                }
                users_.append(UserPayload::fromJson(user.toObject()));
            }
        }
        if (const QJsonValue peers = cache.value(QStringLiteral("peers")); peers.isArray()) {
            for (const QJsonValue& peer : peers.toArray()) {
                if (!peer.isObject()) {
                    throw std::runtime_error("type error: a peer is not an object");
                }
                // The raw object is kept even when no record can be made from it, so peers_ may be
                // longer than peerList_ and their indexes need not match.
                peers_.append(peer.toObject());
                if (PeerPtr record = peerFromJson(peer.toObject())) {
                    peerList_.append(record);
                }
            }
            // An empty array gets here too, so watchers learn that no peers are left.
            peersChanged();
        }
    } catch (...) {
        // What was read before the bad record stays.
        const QString error = model_async::errorText(std::current_exception());
        qCWarning(lcAccount).noquote() << kLogPrefix + error;
        cacheLoadError_.setValue(error);
    }
    // Needed on failure as well, since the old lists are gone either way.
    notifyListeners();
}

QFuture<void> GroupModel::reset()
{
    groupLoadError_.setValue(QString());
    deviceGroups_.clear();
    users_.clear();
    peers_.clear();
    peerList_.clear();
    // Listeners see the empty lists before the core is asked, whatever its answer.
    notifyListeners();
    if (!engine_) {
        return model_async::ready();
    }
    try {
        return engine_->registry().get<PlatformFFI>().ffiBind().mainClearGroup();
    } catch (...) {
        // An exception thrown by the call itself becomes a failed future, so callers handle errors
        // in one place.
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

// Call it only once peerList_ is complete, because the Peers model answers the event by reading
// that list.
void GroupModel::peersChanged()
{
    emit peersUpdated();
    peerUpdateListeners_.notify();
    if (engine_) {
        engine_->registry().get<PlatformFFI>().tryHandle({{QStringLiteral("name"), QStringLiteral("load_group_peers")}});
    }
}

Peers& GroupModel::peersModel()
{
    if (!peersModel_) {
        QPointer<GroupModel> self(this);
        auto* dispatch = engine_ ? &engine_->registry().get<PlatformFFI>() : nullptr;
        peersModel_ = std::make_unique<Peers>(
            QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
            [self]() -> std::optional<PeerList> {
                // Hands out the list as it is at the time of the call, not as it was when the
                // Peers model was built.
                return self ? std::optional<PeerList>(self->peerList_) : std::nullopt;
            },
            dispatch);
    }
    return *peersModel_;
}

} // namespace app
