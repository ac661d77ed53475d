#pragma once

#include "engine/engine.h"
#include "models/base/observable.h"
#include "models/peers/peers.h"
#include "models/account/user_model.h"
#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace app {

// The device groups, users and devices that the signed-in user may reach:
// pulled page by page from the account server, cached through the core.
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
    // Pulls the three lists unless a pull runs (or, without `force`, one
    // has ended before). Never fails: problems show in groupLoadError.
    QFuture<void> pull(bool force = true);
    // The accessible-devices page's selection (a user or a device group) and search.
    ObservableBool& isSelectedDeviceGroup() { return isSelectedDeviceGroup_; }
    ObservableText& selectedAccessibleItemName() { return selectedAccessibleItemName_; }
    ObservableText& searchAccessibleItemNameText() { return searchText_; }

    const QStringList& deviceGroups() const { return deviceGroups_; }
    const QList<UserPayload>& users() const { return users_; }
    // Peers in their stored JSON form until the peer records arrive.
    const QList<QJsonObject>& peers() const { return peers_; }
    ObservableText& groupLoadError() { return groupLoadError_; }
    // Set while a pull runs, and once one has finished.
    void setGroupLoading(bool loading) { groupLoading_.setValue(loading); }
    ObservableBool& groupLoading() { return groupLoading_; }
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
    QFuture<void> runPull();
    QFuture<bool> pullLists();
    // Reads every page of one list into `merge`; false (with the error
    // shown unless `quietError`) when a page failed.
    QFuture<bool> readPages(QString path, bool withStatus, std::function<void(const QJsonObject&)> merge,
                            QString logPrefix, bool isUsers, bool quietError);
    void saveCache();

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
    ObservableBool groupLoading_;
    bool initialized_ = false;
    int statusCode_ = 200;
    ObservableBool isSelectedDeviceGroup_;
    ObservableText selectedAccessibleItemName_;
    ObservableText searchText_;
};

} // namespace app
