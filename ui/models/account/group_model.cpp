/*
 * Keeps the device groups, users and peers the signed-in user may access, filled from a stored
 * cache or from the account server. pull checks whether a read is due, runPull frames it with the
 * loading flag, and pullLists reads three lists through readPages before it replaces any member.
 * The error text and the last HTTP status are shared state: readPages writes them, and runPull
 * decides by them whether to empty the lists, reset the user or save the cache. deserializeCache
 * reads back what saveCache writes, so their keys must stay in step.
 */
#include "models/account/group_model.h"

#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/account_cache.h"
#include "models/platform/platform_ffi.h"

#include <QHash>
#include <QJsonArray>

#include <stdexcept>

namespace app {

namespace {
const QString kLogPrefix = QStringLiteral("load group cache: ");

// A record of a later page replaces the one of the same key where it stands,
// else joins the end; `index` maps each key to its place so a read of many
// pages stays linear.
template <class T, class Key>
void mergeByKey(QList<T>& list, QHash<QString, qsizetype>& index, T record, Key key)
{
    // The stored places stay valid because records are replaced or appended, never removed: keys
    // a, b, a leave two records, with the later a at place 0.
    const QString k = key(record);
    if (const auto at = index.constFind(k); at != index.constEnd()) {
        list[*at] = std::move(record);
    } else {
        index.insert(k, list.size());
        list.append(std::move(record));
    }
}
}

GroupModel::GroupModel(engine::Engine* engine, QObject* parent) : ChangeNotifier(parent), engine_(engine) {}

QFuture<void> GroupModel::loadCache()
{
    // The cache is read at most once, and not at all once a pull is running or has finished.
    if (cacheLoadOnceFlag_ || groupLoading_.value() || initialized_ || !engine_) {
        return coro::ready();
    }
    cacheLoadOnceFlag_ = true;
    // The load can outlast the model, so the callbacks hold a guarded pointer and do nothing once
    // it is gone.
    QPointer<GroupModel> self(this);
    return loadAccountCache(
        *engine_, [](bridge::PelloraImpl& core) { return core.mainLoadGroup(); },
        [self] { return self && !self->groupLoading_.value(); },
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
    deviceGroups_.clear();
    users_.clear();
    peers_.clear();
    peerList_.clear();
    try {
        if (const QJsonValue groups = cache.value(QStringLiteral("device_groups")); groups.isArray()) {
            // An entry without a name text is kept as an empty name, whereas a user or peer that
            // is not an object ends the read with an error.
            for (const QJsonValue& group : groups.toArray()) {
                deviceGroups_.append(group.toObject().value(QStringLiteral("name")).toString());
            }
        }
        if (const QJsonValue users = cache.value(QStringLiteral("users")); users.isArray()) {
            for (const QJsonValue& user : users.toArray()) {
                if (!user.isObject()) {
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
                // The raw object is kept even when no record can be made from it, so peers_ can be
                // longer than peerList_.
                peers_.append(peer.toObject());
                if (PeerPtr record = peerFromJson(peer.toObject())) {
                    peerList_.append(record);
                }
            }
            // Reached just when the cache has a "peers" array; notifyListeners below runs in
            // either case.
            peersChanged();
        }
    } catch (...) {
        // What was read before the bad record stays.
        const QString error = coro::errorText(std::current_exception());
        qCWarning(lcAccount).noquote() << kLogPrefix + error;
        cacheLoadError_.setValue(error);
    }
    notifyListeners();
}

QFuture<void> GroupModel::reset()
{
    groupLoadError_.setValue(QString());
    deviceGroups_.clear();
    users_.clear();
    peers_.clear();
    peerList_.clear();
    // The next account must not start filtered by this one's user or group.
    selectedAccessibleItemName_.setValue(QString());
    notifyListeners();
    if (!engine_) {
        return coro::ready();
    }
    try {
        // Something thrown while starting the clear is turned into a failed future, so the caller
        // has one place to look for errors. The lists are already empty by then.
        return coreOf(*engine_).mainClearGroup();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

void GroupModel::peersChanged()
{
    // Three kinds of observers are told in turn: Qt connections, registered listeners, and
    // handlers of the load_group_peers event, the name that peersModel gives its Peers.
    emit peersUpdated();
    peerUpdateListeners_.notify();
    if (engine_) {
        engine_->registry().get<PlatformFFI>().tryHandle({{QStringLiteral("name"), QStringLiteral("load_group_peers")}});
    }
}

Peers& GroupModel::peersModel()
{
    // Built on first use. The callback reads peerList_ each time it is called, so it returns the
    // current list, or no value once this model is gone.
    if (!peersModel_) {
        QPointer<GroupModel> self(this);
        auto* dispatch = engine_ ? &engine_->registry().get<PlatformFFI>() : nullptr;
        peersModel_ = std::make_unique<Peers>(
            QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
            [self]() -> std::optional<PeerList> {
                return self ? std::optional<PeerList>(self->peerList_) : std::nullopt;
            },
            dispatch);
    }
    return *peersModel_;
}

QFuture<void> GroupModel::pull(bool force)
{
    if (!engine_) {
        return coro::ready();
    }
    UserModel& user = engine_->registry().get<UserModel>();
    // `force` overrides just the initialized_ check; a disabled panel, a signed-out user, a
    // running pull or a network error still stops it.
    if (coreOf(*engine_).isDisableGroupPanel() || !user.isLogin() || groupLoading_.value() ||
        !user.networkError().value().isEmpty() || (!force && initialized_)) {
        return coro::ready();
    }
    return runPull();
}

QFuture<void> GroupModel::runPull()
{
    // Set before the first wait, so a pull asked for meanwhile returns at once and a cache
    // arriving meanwhile is not applied.
    groupLoading_.setValue(true);
    groupLoadError_.setValue(QString());
    try {
        auto lists = pullLists();
        co_await lists;
        // An error text containing "disabled", in upper or lower case, empties the lists. After
        // other errors the previous lists stay on show.
        if (groupLoadError_.value().toLower().contains(QLatin1String("disabled"))) {
            deviceGroups_.clear();
            users_.clear();
            peerList_.clear();
            peers_.clear();
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("pull accessibles error: ") + QString::fromUtf8(e.what());
    }
    // Cleared before the notifications, so that listeners see the finished state.
    groupLoading_.setValue(false);
    // Set after a failed pull too, so a retry needs `force`.
    initialized_ = true;
    notifyListeners();
    engine_->registry().get<PlatformFFI>().tryHandle({{QStringLiteral("name"), QStringLiteral("load_group_peers")}});
    // Holds the status of the last reply read. A failed users or peers read ends the pull, so its
    // 401 is still here. Otherwise the cache is saved, even after an error, with whatever lists
    // are held now.
    if (statusCode_ == 401) {
        engine_->registry().get<UserModel>().reset(true);
    } else {
        saveCache();
    }
}

QFuture<bool> GroupModel::readPages(QString path, bool withStatus, std::function<void(const QJsonObject&)> merge,
                                    QString logPrefix, bool isUsers, bool quietError)
{
    const AbEnv env{engine_, nullptr};
    try {
        // Taken from the first page that gives a positive number; later pages do not change it.
        qint64 total = 0;
        for (int page = 1;; ++page) {
            std::vector<std::pair<QString, QString>> query;
            query.emplace_back(QStringLiteral("current"), QString::number(page));
            query.emplace_back(QStringLiteral("pageSize"), QStringLiteral("100"));
            if (withStatus) {
                query.emplace_back(QStringLiteral("accessible"), QString());
                query.emplace_back(QStringLiteral("status"), QStringLiteral("1"));
            }
            auto request = env.read(path, query);
            const HttpReply reply = co_await request;
            // Stored before the body is decoded, so runPull sees a 401 even when decoding throws.
            statusCode_ = reply.statusCode;
            const QJsonObject o = jsonDecodeRespMap(reply);
            // Checked before the status code, so the server's own text is preferred to a plain
            // "HTTP 403".
            if (o.contains(QStringLiteral("error"))) {
                QString error = jsonTextForm(o.value(QStringLiteral("error")));
                // For the users list, these two server replies are replaced by the translated
                // upgrade tip.
                if (isUsers && (error == QLatin1String("Admin required!") ||
                                error.contains(QLatin1String("ambiguous column name: status")))) {
                    error = env.translate(QStringLiteral("upgrade_pellora_server_pro_to_{1.1.10}_tip"));
                }
                throw std::runtime_error(error.toStdString());
            }
            if (reply.statusCode != 200) {
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(reply.statusCode).toStdString());
            }
            // Counted just when the page has a "total"; without one it stays 0 and the read ends
            // after this page.
            qsizetype records = 0;
            if (o.contains(QStringLiteral("total"))) {
                // With a total of 250, pages 1 and 2 reach 100 and 200 and the loop goes on; page
                // 3 reaches 300 and ends it.
                if (total <= 0) {
                    total = o.value(QStringLiteral("total")).toInteger();
                }
                if (const QJsonValue data = o.value(QStringLiteral("data")); data.isArray()) {
                    for (const QJsonValue& record : data.toArray()) {
                        merge(record.toObject());
                        ++records;
                    }
                }
            }
            // A page without records or the page limit ends the read whatever "total" claims.
            if (records == 0 || page >= 1000 || static_cast<qint64>(page) * 100 >= total) {
                co_return true;
            }
        }
    } catch (const std::exception& e) {
        // Errors thrown by `merge` for a bad record land here too, so one such record fails the
        // whole list.
        const QString error = QString::fromUtf8(e.what());
        qCWarning(lcAccount).noquote() << logPrefix + error;
        // A quiet read is logged but leaves groupLoadError_ alone.
        if (!quietError) {
            groupLoadError_.setValue(env.translate(QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                                     env.translate(error));
        }
        co_return false;
    }
}

QFuture<bool> GroupModel::pullLists()
{
    QList<DeviceGroupPayload> groups;
    auto groupsRead = readPages(
        QStringLiteral("/api/device-group/accessible"), false,
        [&groups, at = QHash<QString, qsizetype>()](const QJsonObject& o) mutable {
            // Groups without a name share the empty key and collapse into one.
            mergeByKey(groups, at, DeviceGroupPayload::fromJson(o), [](const DeviceGroupPayload& g) { return g.name; });
        },
        QStringLiteral("get accessible device groups: "), false, true);
    // The result is ignored on purpose of the flow below: a failed group read is quiet, and the
    // users and peers are still read, with the groups merged so far.
    co_await groupsRead;
    QStringList groupNames;
    for (const DeviceGroupPayload& g : groups) {
        groupNames.append(g.name);
    }
    groupNames.sort();
    QList<UserPayload> users;
    auto usersRead = readPages(
        QStringLiteral("/api/users"), true,
        [&users, at = QHash<QString, qsizetype>()](const QJsonObject& o) mutable {
            mergeByKey(users, at, UserPayload::fromJson(o), [](const UserPayload& u) { return u.name; });
        },
        QStringLiteral("get accessible users: "), true, false);
    // Returning here leaves the members as they were, since they are assigned after the last read.
    if (!co_await usersRead) {
        co_return false;
    }
    PeerList peers;
    auto peersRead = readPages(
        QStringLiteral("/api/peers"), true,
        [&peers, at = QHash<QString, qsizetype>()](const QJsonObject& o) mutable {
            mergeByKey(peers, at, PeerPayload::fromJson(o).toPeer(), [](const PeerPtr& p) { return p->id; });
        },
        QStringLiteral("get accessible peers: "), false, false);
    if (!co_await peersRead) {
        co_return false;
    }
    // From here on there is no further wait, so the members change together.
    deviceGroups_ = groupNames;
    const QString me = engine_->registry().get<UserModel>().userName().value();
    const auto mine = std::find_if(users.begin(), users.end(), [&me](const UserPayload& u) { return u.name == me; });
    if (mine != users.end()) {
        // Copied first because erase invalidates the iterator. With "me" signed in, the users bob,
        // me, carl become me, bob, carl.
        const UserPayload first = *mine;
        users.erase(mine);
        users.prepend(first);
    }
    users_ = users;
    const QString selected = selectedAccessibleItemName_.value();
    // A selection that names neither a group nor a user any more would filter by something the
    // lists no longer offer.
    if (!deviceGroups_.contains(selected) &&
        std::none_of(users_.begin(), users_.end(), [&selected](const UserPayload& u) { return u.name == selected; })) {
        selectedAccessibleItemName_.setValue(QString());
    }
    // toPeer passes on no online state, so it is carried over by id from the old list. This must
    // come before peerList_ is replaced; a peer not seen online before starts offline.
    QSet<QString> online;
    for (const PeerPtr& p : peerList_) {
        if (p->online) {
            online.insert(p->id);
        }
    }
    for (const PeerPtr& p : peers) {
        p->online = online.contains(p->id);
    }
    peerList_ = peers;
    // Rebuilt from the same records, so both lists match after a pull.
    peers_.clear();
    for (const PeerPtr& p : peers) {
        peers_.append(toObject(toGroupCacheJson(*p)));
    }
    groupLoadError_.setValue(QString());
    // The load_group_peers event is left to runPull, which sends it once the loading flag is
    // cleared.
    emit peersUpdated();
    peerUpdateListeners_.notify();
    co_return true;
}

void GroupModel::saveCache()
{
    try {
        bridge::PelloraImpl& core = coreOf(*engine_);
        QJsonArray groups;
        for (const QString& name : deviceGroups_) {
            groups.append(DeviceGroupPayload{name}.toGroupCacheJson());
        }
        QJsonArray users;
        for (const UserPayload& u : users_) {
            // Just the name is stored, so users read back from the cache have the default status
            // and no email or note.
            users.append(QJsonObject{{QStringLiteral("name"), u.name}});
        }
        QJsonArray peers;
        for (const PeerPtr& p : peerList_) {
            peers.append(toObject(toGroupCacheJson(*p)));
        }
        // The digest is of the token held now; loadAccountCache compares it with the token at the
        // next load and drops the cache if they differ.
        const JsonForm cache{
            {QStringLiteral("access_token"),
             accessTokenDigest(engine_->registry().get<AppOptions>().get(kAccessToken))},
            {QStringLiteral("device_groups"), groups},
            {QStringLiteral("users"), users},
            {QStringLiteral("peers"), peers},
        };
        core.mainSaveGroup(QString::fromUtf8(toJsonText(cache)));
    } catch (const std::exception& e) {
        // A failed save is just logged; the lists in memory stay usable.
        qCWarning(lcAccount).noquote() << QStringLiteral("group save:") + QString::fromUtf8(e.what());
    }
}

} // namespace app
