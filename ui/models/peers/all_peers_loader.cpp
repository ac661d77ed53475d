/*
 * Merges the peers of an address book, a group, the discovered list and the recent list into one
 * list without repeated ids. init hooks mergeAllPeers to changes in those sources, and getAllPeers
 * starts the first load. A merge rebuilds the whole list, marks the loader as loaded and then runs
 * the callback given to init, so init has to come first if the first merge is to be heard.
 */
#include "models/peers/all_peers_loader.h"

#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "models/peers/peers.h"

#include <QSet>

namespace app {

AllPeersLoader::AllPeersLoader(Sources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), abAlive_(sources_.ab), groupAlive_(sources_.group)
{
}

AllPeersLoader::~AllPeersLoader()
{
    clear();
}

void AllPeersLoader::init(std::function<void()> changed)
{
    changed_ = std::move(changed);
    for (Peers* list : {sources_.recent, sources_.lan}) {
        if (list) {
            connections_.append(connect(list, &Peers::changed, this, &AllPeersLoader::mergeAllPeers));
        }
    }
    // The closure is kept in the models' listener tables, so it holds a guarded pointer and does
    // nothing once the loader is gone.
    QPointer<AllPeersLoader> self(this);
    const auto merge = [self] {
        if (self) {
            self->mergeAllPeers();
        }
    };
    if (sources_.ab) {
        sources_.ab->peerUpdateListeners().add(kListenerKey, merge);
    }
    if (sources_.group) {
        sources_.group->peerUpdateListeners().add(kListenerKey, merge);
    }
}

void AllPeersLoader::clear()
{
    for (const auto& c : connections_) {
        disconnect(c);
    }
    connections_.clear();
    // sources_.ab stays non-null after its model is destroyed; the guarded pointer tells whether
    // the model may still be touched.
    if (sources_.ab && abAlive_) {
        sources_.ab->peerUpdateListeners().remove(kListenerKey);
    }
    if (sources_.group && groupAlive_) {
        sources_.group->peerUpdateListeners().remove(kListenerKey);
    }
}

void AllPeersLoader::getAllPeers()
{
    if (loaded_ || loading_) {
        return;
    }
    loading_ = true;
    if (sources_.recent && sources_.recent->peers().isEmpty() && sources_.loadRecent) {
        sources_.loadRecent();
    }
    if (sources_.lan && sources_.lan->peers().isEmpty() && sources_.loadLan) {
        sources_.loadLan();
    }
    // This merge does not wait for the core's answer. Once init has connected the lists, their
    // later changes merge again.
    mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers()
{
    PeerList merged;
    QSet<QString> seen;
    // Book and group records go through their JSON form: the suggestions
    // get records of their own, which start offline.
    const auto takeCopies = [&](const PeerList& peers) {
        for (const PeerPtr& p : peers) {
            if (!seen.contains(p->id)) {
                seen.insert(p->id);
                merged.append(peerFromJson(toObject(toJson(*p))));
            }
        }
    };
    if (sources_.ab) {
        takeCopies(sources_.ab->allPeers());
    }
    if (sources_.group) {
        takeCopies(sources_.group->peerList());
    }
    // Discovered and recent peers are the lists' own records, online flag and all.
    for (Peers* list : {sources_.lan, sources_.recent}) {
        if (!list) {
            continue;
        }
        for (const PeerPtr& p : list->peers()) {
            if (!seen.contains(p->id)) {
                seen.insert(p->id);
                merged.append(p);
            }
        }
    }
    if (sources_.recent) {
        for (const QString& id : sources_.recent->listedIds()) {
            // No record came with this id, so it gets one that holds nothing but the id.
            if (!seen.contains(id)) {
                seen.insert(id);
                merged.append(peerFromJson(QJsonObject{{QStringLiteral("id"), id}}));
            }
        }
    }
    // List and flags are set before the callback runs, so it sees the finished state.
    peers_ = std::move(merged);
    loading_ = false;
    loaded_ = true;
    if (changed_) {
        changed_();
    }
}

} // namespace app
