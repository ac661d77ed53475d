#pragma once

#include "models/peers/peer.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace app {

class AbModel;
class GroupModel;
class Peers;

// Every peer the window knows, once each, for the ID box's suggestions:
// address books first, then device groups, discovered peers, recent peers,
// and last the recent ids the core named without a record. The first
// occurrence of an id wins.
class AllPeersLoader : public QObject {
    Q_OBJECT
public:
    struct Sources {
        Peers* recent = nullptr;
        Peers* lan = nullptr;
        AbModel* ab = nullptr;
        GroupModel* group = nullptr;
        // Ask the core to send the recent or discovered list again.
        std::function<void()> loadRecent;
        std::function<void()> loadLan;
    };

    explicit AllPeersLoader(Sources sources, QObject* parent = nullptr);
    ~AllPeersLoader() override;

    // Starts merging on every change of the watched lists and models;
    // `changed` runs after each merge (the box rebuilds).
    void init(std::function<void()> changed);
    // The first load: asks the core for the empty lists and merges at once.
    // Does nothing while loading or once loaded.
    void getAllPeers();
    // Stops watching.
    void clear();

    const PeerList& peers() const { return peers_; }
    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }

    static inline const QString kListenerKey = QStringLiteral("AllPeersLoader");

private:
    void mergeAllPeers();

    Sources sources_;
    // The models may go before the loader (a window's registry is cleared
    // before its pages); their listeners go with them.
    QPointer<QObject> abAlive_;
    QPointer<QObject> groupAlive_;
    PeerList peers_;
    std::function<void()> changed_;
    QList<QMetaObject::Connection> connections_;
    bool loading_ = false;
    bool loaded_ = false;
};

} // namespace app
