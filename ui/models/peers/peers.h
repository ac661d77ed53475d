#pragma once

#include "models/base/observable.h"
#include "models/peers/peer.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace app {

class PlatformFFI;

// Callbacks run after a model's peers changed, each under a key so that its
// owner can take it back.
class PeerUpdateListeners {
public:
    void add(const QString& key, std::function<void()> listener);
    void remove(const QString& key);
    void notify() const;

private:
    std::vector<std::pair<QString, std::function<void()>>> listeners_;
};

// What the last change of a peer list was.
enum class UpdateEvent { load, online };

// An observable list of peers refilled by one named global event, whose
// online flags follow the core's answers to online queries.
class Peers : public ChangeNotifier {
    Q_OBJECT
public:
    // Where a list that is not filled from its event's JSON takes its peers.
    using PeersSource = std::function<std::optional<PeerList>()>;

    // Registers the two handlers under `name` with the window's event
    // dispatch (none without one). A name already registered there keeps its
    // first list: this one then is never fed.
    Peers(QString name, QString loadEventName, PeersSource source, PlatformFFI* dispatch, QObject* parent = nullptr);
    ~Peers() override;

    const QString& name() const { return name_; }
    const QString& loadEventName() const { return loadEventName_; }
    const PeerList& peers() const { return peers_; }
    // The views sort the list they show in place.
    PeerList& mutablePeers() { return peers_; }
    const QStringList& listedIds() const { return listedIds_; }
    UpdateEvent lastUpdate() const { return lastUpdate_; }
    // Whether this list receives its events (its name was free).
    bool fed() const { return registeredLoad_ || registeredOnline_; }

    // The two handlers. A load event without a "peers" text is not applied.
    void updatePeers(const QVariantMap& event);
    void updateOnlineState(const QVariantMap& event);

    // "peers" of a load event: invalid JSON, a non-array, an element that is
    // no object or a field of the wrong type give the empty list, printed.
    static PeerList decodePeers(const QString& text);

private:
    QString name_;
    QString loadEventName_;
    PeersSource source_;
    QPointer<PlatformFFI> dispatch_;
    PeerList peers_;
    QStringList listedIds_;
    UpdateEvent lastUpdate_ = UpdateEvent::load;
    bool registeredLoad_ = false;
    bool registeredOnline_ = false;
};

} // namespace app
