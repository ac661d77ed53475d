#pragma once

#include "engine/engine.h"
#include "models/model/observable.h"
#include "models/model/peers.h"
#include "models/model/user_model.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace app {

// The devices and users that the signed-in user may reach. So far: the cache
// kept by the core, read once at start-up and forgotten on sign-out.
class GroupModel : public ChangeNotifier {
    Q_OBJECT
public:
    // The window's own, made by its registry.
    explicit GroupModel(engine::Engine& engine) : GroupModel(&engine) {}
    // Without an engine: a model that belongs to no window asks no core.
    explicit GroupModel(engine::Engine* engine, QObject* parent = nullptr);

    // Reads the cache once per window, only before any pull and only when it
    // belongs to the stored token. Never fails: problems are printed and kept
    // in cacheLoadError.
    QFuture<void> loadCache();
    ObservableText& cacheLoadError() { return cacheLoadError_; }
    // Forgets the lists and removes the stored cache.
    QFuture<void> reset();

    const QStringList& deviceGroups() const { return deviceGroups_; }
    const QList<UserPayload>& users() const { return users_; }
    // Peers in their stored JSON form until the peer records arrive.
    const QList<QJsonObject>& peers() const { return peers_; }
    ObservableText& groupLoadError() { return groupLoadError_; }
    // Set while a pull runs, and once one has finished.
    void setGroupLoading(bool loading) { groupLoading_ = loading; }
    void setInitialized(bool initialized) { initialized_ = initialized; }

    // Fills the lists from a cache object.
    void deserializeCache(const QJsonObject& cache);

    // The devices as peer records; the list the accessible-devices tab shows.
    const PeerList& peerList() const { return peerList_; }
    // Fed by "load_group_peers".
    Peers& peersModel();
    // Run after every change of the devices.
    PeerUpdateListeners& peerUpdateListeners() { return peerUpdateListeners_; }

signals:
    void peersUpdated();

private:
    void peersChanged();

    QPointer<engine::Engine> engine_;
    QStringList deviceGroups_;
    PeerList peerList_;
    std::unique_ptr<Peers> peersModel_;
    PeerUpdateListeners peerUpdateListeners_;
    QList<UserPayload> users_;
    QList<QJsonObject> peers_;
    ObservableText groupLoadError_;
    ObservableText cacheLoadError_;
    bool cacheLoadOnceFlag_ = false;
    bool groupLoading_ = false;
    bool initialized_ = false;
};

} // namespace app
