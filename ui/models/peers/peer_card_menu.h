#pragma once

#include "models/peers/peer.h"
#include "models/peers/peer_tab_model.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace engine {
class Engine;
}
namespace bridge {
class PelloraImpl;
}

namespace app {

class AbModel;

// What a card menu entry does.
enum class PeerAction {
    connect,
    transferFile,
    viewCamera,
    terminal,
    terminalAdmin,
    tcpTunneling,
    forceAlwaysRelay, // a switch
    rename,
    forgetPassword,
    addFav,
    removeFav,
    addToAb,
    wol,
    remove,
    divider,
    // The address-book card's own.
    editTag,
    sharedPassword,
    existIn,
};

// One entry: the English label (translated by the view) and what follows it
// untranslated ("Connect" and the id of an aliased peer; " (beta)").
struct PeerMenuEntry {
    PeerAction action = PeerAction::divider;
    QString label;
    QString suffix;
    // What the entry shows when used ("Exist in": the books holding the peer).
    QString detail;
    bool operator==(const PeerMenuEntry&) const = default;
};

// What a menu depends on besides the tab and the peer, asked anew each time
// it opens.
struct PeerMenuFacts {
    bool hasPassword = false; // a password is remembered for the peer
    bool inFavourites = false;
    bool signedIn = false;
};

// The entries of a recent, favourite or discovered card's menu, in order.
QList<PeerMenuEntry> peerMenuEntries(PeerTabIndex tab, const Peer& peer, const PeerMenuFacts& facts);

// What an address-book card's menu depends on: the current book and the
// other books, read when the menu opens.
struct AbCardFacts {
    bool canWrite = false;
    bool personal = false;
    bool bookHasTags = false;
    // Another book takes changes.
    bool otherWritableBook = false;
    // The books holding the peer, joined with ", ".
    QString existIn;
};

// The entries of an address-book card's menu, in order.
QList<PeerMenuEntry> abPeerMenuEntries(const Peer& peer, const AbCardFacts& facts);

// The title of the delete confirmation: Delete "alias"? or the formatted id.
QString deletePeerTitle(const QString& translatedDelete, const Peer& peer);

// The actions of the cards' menus and the selection bar, against the
// window's core. A core call that fails is logged once and ends the action
// as failed, never with a success toast. Nothing here throws.
class PeerActions : public QObject {
    Q_OBJECT
public:
    PeerActions(engine::Engine& engine, AbModel& ab, QObject* parent = nullptr);

    // How an action ended: `succeeded` shows "Successful"; `quiet` (address
    // book changes) shows nothing; `failed` was logged and shows nothing;
    // `refused`: the address book did not take the change (its tab says so).
    enum class Outcome { succeeded, quiet, failed, refused };
    using Done = std::function<void(Outcome)>;

    QFuture<PeerMenuFacts> menuFacts(PeerTabIndex tab, QString id, bool signedIn);
    QFuture<bool> forceAlwaysRelay(QString id);
    void setForceAlwaysRelay(const QString& id, bool on, bool customClient, Done done);
    QFuture<QString> alias(const QString& id);
    // An unchanged alias does nothing (done is not called).
    void rename(PeerTabIndex tab, const QString& id, const QString& oldAlias, const QString& newAlias, Done done);
    void forgetPassword(const QString& id, Done done);
    void addFavourite(const QString& id, Done done);
    void removeFavourite(const QString& id, bool reload, Done done);
    void wol(const QString& id);
    void remove(PeerTabIndex tab, const QString& id, Done done);
    // Selection bar: favourites keep their order and gain the new ids.
    void addFavourites(const QStringList& ids, Done done);
    void removeMany(PeerTabIndex tab, const QStringList& ids, Done done);

private:
    bridge::PelloraImpl& core();

    QPointer<engine::Engine> engine_;
    QPointer<AbModel> ab_;
};

} // namespace app
