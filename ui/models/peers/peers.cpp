/*
 * Holds a named peer list that two events keep current. A load event replaces the whole list, from
 * the source if there is one and otherwise from the event's JSON, and carries the online flags
 * over by id. An online event changes only those flags in place. Both record the kind of change in
 * lastUpdate_ before notifying, so listeners can tell them apart.
 */
#include "models/peers/peers.h"

#include "models/base/log_categories.h"
#include "models/peers/peer_json_reader.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace app {
namespace {

const QString kOnlineEvent = QStringLiteral("callback_query_onlines");

// "a,b" as the core sends it: split at every comma, no trimming.
QStringList splitIds(const QVariant& value)
{
    const QString text = value.toString();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char(','));
}

} // namespace

void PeerUpdateListeners::add(const QString& key, std::function<void()> listener)
{
    // Keeps one listener per key: adding under a key in use replaces the old one, and the new one
    // runs last.
    remove(key);
    listeners_.emplace_back(key, std::move(listener));
}

void PeerUpdateListeners::remove(const QString& key)
{
    std::erase_if(listeners_, [&key](const auto& entry) { return entry.first == key; });
}

void PeerUpdateListeners::notify() const
{
    // A copy: a listener may remove itself.
    const auto listeners = listeners_;
    for (const auto& entry : listeners) {
        entry.second();
    }
}

Peers::Peers(QString name, QString loadEventName, PeersSource source, PlatformFFI* dispatch, QObject* parent)
    : ChangeNotifier(parent), name_(std::move(name)), loadEventName_(std::move(loadEventName)),
      source_(std::move(source)), dispatch_(dispatch)
{
    if (source_) {
        // The first fill happens without a notification and does not depend on a dispatch.
        peers_ = source_().value_or(PeerList());
    }
    if (!dispatch_) {
        return;
    }
    // The handlers belong to the dispatch and may be called after this list is gone, so they hold
    // a guarded pointer and do nothing once it is null.
    QPointer<Peers> self(this);
    registeredOnline_ = dispatch_->registerEventHandler(kOnlineEvent, name_, [self](const QVariantMap& event) {
        if (self) {
            self->updateOnlineState(event);
        }
        return coro::ready();
    });
    registeredLoad_ = dispatch_->registerEventHandler(loadEventName_, name_, [self](const QVariantMap& event) {
        if (self) {
            self->updatePeers(event);
        }
        return coro::ready();
    });
}

Peers::~Peers()
{
    // Only the handlers this list registered: another list of the same name
    // may hold the key.
    if (dispatch_ && registeredOnline_) {
        dispatch_->unregisterEventHandler(kOnlineEvent, name_);
    }
    if (dispatch_ && registeredLoad_) {
        dispatch_->unregisterEventHandler(loadEventName_, name_);
    }
}

void Peers::updatePeers(const QVariantMap& event)
{
    PeerList next;
    if (source_) {
        next = source_().value_or(PeerList());
    } else {
        const QVariant text = event.value(QStringLiteral("peers"));
        // Returning here leaves the peers, the listed ids and lastUpdate_ untouched and notifies
        // nobody.
        if (text.typeId() != QMetaType::QString) {
            return;
        }
        next = decodePeers(text.toString());
    }
    // Taken before peers_ is replaced. An id that was not in the old list starts offline until an
    // online event names it.
    QHash<QString, bool> online;
    online.reserve(peers_.size());
    for (const PeerPtr& p : peers_) {
        online.insert(p->id, p->online);
    }
    // An event without "ids" leaves this empty rather than keeping the ids of the previous load.
    listedIds_.clear();
    if (const auto ids = event.constFind(QStringLiteral("ids")); ids != event.constEnd()) {
        listedIds_ = ids->toString().split(QLatin1Char(','));
    }
    for (const PeerPtr& p : next) {
        p->online = online.value(p->id, false);
    }
    peers_ = std::move(next);
    lastUpdate_ = UpdateEvent::load;
    notifyListeners();
}

void Peers::updateOnlineState(const QVariantMap& event)
{
    // Ids to the positions that hold them: a list may hold an id twice.
    QHash<QString, QList<qsizetype>> positions;
    positions.reserve(peers_.size());
    for (qsizetype i = 0; i < peers_.size(); ++i) {
        positions[peers_[i]->id].append(i);
    }
    int changes = 0;
    const auto apply = [&](const QStringList& ids, bool on) {
        for (const QString& id : ids) {
            const auto it = positions.constFind(id);
            if (it == positions.constEnd()) {
                continue;
            }
            for (qsizetype i : *it) {
                if (peers_[i]->online != on) {
                    peers_[i]->online = on;
                    ++changes;
                }
            }
        }
    };
    // The offline ids are applied second, so an id named in both texts ends offline. For a peer
    // that was offline this counts two changes and still notifies, though its flag ends as it
    // began.
    apply(splitIds(event.value(QStringLiteral("onlines"))), true);
    apply(splitIds(event.value(QStringLiteral("offlines"))), false);
    if (changes > 0) {
        lastUpdate_ = UpdateEvent::online;
        notifyListeners();
    }
}

PeerList Peers::decodePeers(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    QString error;
    // A single refused record drops the whole list, so a load event with bad JSON empties the view
    // instead of keeping the old peers.
    std::optional<PeerList> peers = readPeerArray(text.toUtf8(), &error);
    if (!peers) {
        qCWarning(lcModels).noquote() << QStringLiteral("peers(): ") + error;
        return {};
    }
    return std::move(*peers);
}

} // namespace app
