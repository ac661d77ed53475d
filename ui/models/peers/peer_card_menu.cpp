/*
 * Builds the menu entries of peer cards and carries out the actions behind them. The entry
 * functions only turn a peer and ready facts into a list; menuFacts asks the core for such facts
 * beforehand. The actions of PeerActions chain asynchronous calls to the core or the address book
 * through step, which goes on after a success and ends the chain on a failure. The done callback
 * carries the Outcome to the caller. Removing peers and favourites can end with a request to load
 * the changed list again.
 */
#include "models/peers/peer_card_menu.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/connect_logic.h"
#include "models/shell/option_codec.h"
#include "models/base/future_coroutine.h"

#include <memory>
#include <stdexcept>

namespace app {

namespace {

// The entries every card starts with: the connect kinds and the relay switch.
QList<PeerMenuEntry> connectEntries(const Peer& peer)
{
    using A = PeerAction;
    const QString beta = QStringLiteral(" (beta)");
    // A peer with an alias gets its id behind the label, as in "Connect 123456789"; without an
    // alias that text stays empty.
    QList<PeerMenuEntry> entries{
        {A::connect, QStringLiteral("Connect"), peer.alias.isEmpty() ? QString() : QLatin1Char(' ') + peer.id, {}},
        {A::transferFile, QStringLiteral("Transfer file"), {}, {}},
        {A::viewCamera, QStringLiteral("View camera"), {}, {}},
        {A::terminal, QStringLiteral("Terminal"), beta, {}},
    };
    // The platform is compared as exact text, so an empty or unknown one gets no administrator
    // terminal but does get TCP tunneling.
    if (peer.platform == QLatin1String("Windows")) {
        entries.append({A::terminalAdmin, QStringLiteral("Terminal (Run as administrator)"), beta, {}});
    }
    if (peer.platform != QLatin1String("Android")) {
        entries.append({A::tcpTunneling, QStringLiteral("TCP tunneling"), {}, {}});
    }
    entries.append({A::forceAlwaysRelay, QStringLiteral("Always connect via relay"), {}, {}});
    return entries;
}

} // namespace

QList<PeerMenuEntry> peerMenuEntries(PeerTabIndex tab, const Peer& peer, const PeerMenuFacts& facts)
{
    using A = PeerAction;
    QList<PeerMenuEntry> entries = connectEntries(peer);
    const PeerMenuEntry divider{A::divider, {}, {}, {}};
    const PeerMenuEntry addToAb{A::addToAb, QStringLiteral("Add to address book"), {}, {}};
    const PeerMenuEntry removeEntry{A::remove, QStringLiteral("Delete"), {}, {}};
    const PeerMenuEntry favEntry = facts.inFavourites
                                       ? PeerMenuEntry{A::removeFav, QStringLiteral("Remove from Favorites"), {}, {}}
                                       : PeerMenuEntry{A::addFav, QStringLiteral("Add to Favorites"), {}, {}};
    if (tab == PeerTabIndex::group) {
        // The accessible devices are not the user's to rename or delete.
        if (facts.signedIn) {
            entries.append(addToAb);
        }
        return entries;
    }
    // Discovered peers get neither Rename nor Forget Password, in line with menuFacts, which does
    // not ask about a password for this tab.
    if (tab == PeerTabIndex::lan) {
        entries.append({A::wol, QStringLiteral("WOL"), {}, {}});
        entries.append(favEntry);
        if (facts.signedIn) {
            entries.append(addToAb);
        }
        entries.append(divider);
        entries.append(removeEntry);
        return entries;
    }
    entries.append(divider);
    entries.append({A::rename, QStringLiteral("Rename"), {}, {}});
    if (facts.hasPassword) {
        entries.append({A::forgetPassword, QStringLiteral("Forget Password"), {}, {}});
    }
    // menuFacts does not ask for the favourites on the favourites tab, so inFavourites is false
    // there and favEntry would offer to add the peer. The removal is therefore chosen by the tab.
    entries.append(tab == PeerTabIndex::fav ? PeerMenuEntry{A::removeFav, QStringLiteral("Remove from Favorites"), {}, {}}
                                            : favEntry);
    if (facts.signedIn) {
        entries.append(addToAb);
    }
    entries.append(divider);
    entries.append(removeEntry);
    return entries;
}

// Builds the menu for a card in an address book. Entries that change the book need canWrite, while
// "Add to address book" only needs another writable book, so it is offered for peers of a
// read-only book too.
QList<PeerMenuEntry> abPeerMenuEntries(const Peer& peer, const AbCardFacts& facts)
{
    using A = PeerAction;
    QList<PeerMenuEntry> entries = connectEntries(peer);
    const PeerMenuEntry divider{A::divider, {}, {}, {}};
    if (facts.canWrite) {
        entries.append(divider);
        entries.append({A::rename, QStringLiteral("Rename"), {}, {}});
        // In the personal book a non-empty hash means there is a password to forget. In other
        // books the shared password takes its place, and the label depends on whether one is set.
        if (facts.personal && !peer.hash.isEmpty()) {
            entries.append({A::forgetPassword, QStringLiteral("Forget Password"), {}, {}});
        }
        if (!facts.personal) {
            entries.append({A::sharedPassword,
                            peer.password.isEmpty() ? QStringLiteral("Set shared password")
                                                    : QStringLiteral("Change Password"),
                            {},
                            {}});
        }
        if (facts.bookHasTags) {
            entries.append({A::editTag, QStringLiteral("Edit Tag"), {}, {}});
        }
    }
    if (facts.otherWritableBook) {
        entries.append({A::addToAb, QStringLiteral("Add to address book"), {}, {}});
    }
    // This entry is added even when existIn is empty and whether or not the book can be written.
    entries.append({A::existIn, QStringLiteral("Exist in"), {}, facts.existIn});
    if (facts.canWrite) {
        entries.append(divider);
        entries.append({A::remove, QStringLiteral("Delete"), {}, {}});
    }
    return entries;
}

QString deletePeerTitle(const QString& translatedDelete, const Peer& peer)
{
    // An alias is shown as it is, an id through formatID. With the translated word "Delete" and
    // the alias Office the title reads: Delete "Office"?
    const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
    return translatedDelete + QStringLiteral(" \"") + name + QStringLiteral("\"?");
}

namespace {

using Done = PeerActions::Done;
using Outcome = PeerActions::Outcome;

void logFailure(const QString& what, const QString& error)
{
    qCWarning(lcModels).noquote() << what + QStringLiteral(" failed: ") + error;
}

void logFailure(const QString& what, const std::exception_ptr& error)
{
    logFailure(what, coro::errorText(error));
}

// Finds T in QFuture<T>. The general template has no body, so passing step a call that returns
// anything but a QFuture fails to compile.
template <class F>
struct FutureValue;
template <class T>
struct FutureValue<QFuture<T>> {
    using type = T;
};

// Calls the core, then `next` with the result once it arrived. A call that
// throws at once or whose future fails is logged and ends the action with
// `done(Outcome::failed)`; `next` then never runs. Nothing runs once `owner` is gone.
template <class Call, class Next>
void step(QObject* owner, const QString& what, const Done& done, Call call, Next next)
{
    using Future = decltype(call());
    using T = typename FutureValue<Future>::type;
    // Declared outside the try, which guards only the making of the call; a failure that comes
    // later arrives through the failed callback below.
    Future future;
    try {
        future = call();
    } catch (...) {
        logFailure(what, std::current_exception());
        done(Outcome::failed);
        return;
    }
    auto failed = [what, done](const QString& error) {
        logFailure(what, error);
        done(Outcome::failed);
    };
    // A QFuture<void> has no value to hand on, so next takes no argument in that case. if
    // constexpr keeps the branch that does not fit T from being compiled.
    if constexpr (std::is_void_v<T>) {
        coro::onResult(owner, future, [next]() mutable { next(); }, failed);
    } else {
        coro::onResult(owner, future, [next](T value) mutable { next(std::move(value)); }, failed);
    }
}

// Runs `each` for the ids one after another, each awaited, then `last`.
void forEachId(QObject* owner, const QString& what, const Done& done, QStringList ids,
               std::function<QFuture<void>(const QString&)> each, std::function<void()> last)
{
    // This ends the recursion and also handles an empty list: last runs at once, without any call.
    if (ids.isEmpty()) {
        last();
        return;
    }
    // ids is a copy, so taking the first one shortens only this round's list. With a, b and c, a
    // failure at b leaves a processed and c untouched, and last does not run.
    const QString id = ids.takeFirst();
    step(owner, what, done, [each, id] { return each(id); },
         [owner, what, done, ids, each, last] { forEachId(owner, what, done, ids, each, last); });
}

} // namespace

PeerActions::PeerActions(engine::Engine& engine, AbModel& ab, QObject* parent)
    : QObject(parent), engine_(&engine), ab_(&ab)
{
}

// Throws when the engine is gone instead of giving back a null. Calls to it therefore belong
// inside a try or inside the callable given to step, which turns the exception into a logged
// failure.
bridge::PelloraImpl& PeerActions::core()
{
    if (!engine_) {
        throw std::logic_error("the window has gone");
    }
    return coreOf(*engine_);
}

// A coroutine, so id is taken by value: its frame keeps the text across each co_await, where a
// reference to the caller's string could dangle.
QFuture<PeerMenuFacts> PeerActions::menuFacts(PeerTabIndex tab, QString id, bool signedIn)
{
    // Facts that are not asked for keep their defaults. On the favourites tab inFavourites stays
    // false even though the peer is a favourite, and peerMenuEntries allows for that.
    PeerMenuFacts facts;
    facts.signedIn = signedIn;
    // A fact the core could not tell reads as false, and the facts after it
    // are not asked; the menu still opens.
    if (tab != PeerTabIndex::fav && tab != PeerTabIndex::group) {
        try {
            const QStringList favs = co_await core().mainGetFav();
            facts.inFavourites = favs.contains(id);
        } catch (...) {
            logFailure(QStringLiteral("main_get_fav"), std::current_exception());
            co_return facts;
        }
    }
    if (tab != PeerTabIndex::lan && tab != PeerTabIndex::group) {
        try {
            facts.hasPassword = co_await core().mainPeerHasPassword(id);
        } catch (...) {
            // hasPassword stays false, so the menu opens without Forget Password.
            logFailure(QStringLiteral("main_peer_has_password"), std::current_exception());
        }
    }
    co_return facts;
}

QFuture<bool> PeerActions::forceAlwaysRelay(QString id)
{
    const QString key = QStringLiteral("force-always-relay");
    QFuture<QString> value;
    try {
        // A call that throws at once reads as relay off.
        value = core().mainGetPeerOption(id, key);
    } catch (...) {
        logFailure(QStringLiteral("main_get_peer_option"), std::current_exception());
        co_return false;
    }
    co_return option2bool(key, co_await value);
}

void PeerActions::setForceAlwaysRelay(const QString& id, bool on, bool customClient, Done done)
{
    const QString key = QStringLiteral("force-always-relay");
    // bool2option chooses the text for this key, and forceAlwaysRelay reads it back with
    // option2bool, so both have to use the same key.
    const QString value = bool2option(key, on, customClient);
    step(this, QStringLiteral("main_set_peer_option"), done,
         [this, id, key, value] { return core().mainSetPeerOption(id, key, value); }, [done] { done(Outcome::succeeded); });
}

// Hands on the core's future as it is. If the call throws at once, the caller gets a finished
// future with an empty text, the same as for a peer without an alias.
QFuture<QString> PeerActions::alias(const QString& id)
{
    try {
        return core().mainGetPeerOption(id, QStringLiteral("alias"));
    } catch (...) {
        logFailure(QStringLiteral("main_get_peer_option"), std::current_exception());
        return QtFuture::makeReadyFuture(QString());
    }
}

void PeerActions::rename(PeerTabIndex tab, const QString& id, const QString& oldAlias, const QString& newAlias,
                         Done done)
{
    // An unchanged alias stores nothing, and done is not called, so a caller cannot count on
    // hearing back in this case.
    if (newAlias == oldAlias) {
        return;
    }
    // Stores the alias in the core and runs after only if that succeeded; a failure goes to done
    // instead. Both paths below end in this step.
    const auto store = [this, id, newAlias, done](std::function<void()> after) {
        step(this, QStringLiteral("main_set_peer_alias"), done,
             [this, id, newAlias] { return core().mainSetPeerAlias(id, newAlias); }, after);
    };
    if (tab == PeerTabIndex::ab) {
        // The book comes first and the core second. The book's bool is ignored, so the core gets
        // the alias either way, but a failed future stops the chain before the core is asked.
        step(this, QStringLiteral("changeAlias"), done, [this, id, newAlias] { return ab_->changeAlias(newAlias, id); },
             [store, done](bool) { store([done] { done(Outcome::quiet); }); });
        return;
    }
    // Success is reported as soon as the alias is stored. The reload comes after it and is not
    // awaited, so an exception from it is only logged and cannot turn the outcome into a failure.
    // Tabs other than recent and favourites load nothing here.
    store([this, tab, done] {
        done(Outcome::succeeded);
        try {
            if (tab == PeerTabIndex::recent) {
                core().mainLoadRecentPeers();
            } else if (tab == PeerTabIndex::fav) {
                core().mainLoadFavPeers();
            }
        } catch (...) {
            logFailure(QStringLiteral("reloading the peers"), std::current_exception());
        }
    });
}

void PeerActions::forgetPassword(const QString& id, Done done)
{
    // The core forgets the password whatever the book answers; the book's
    // answer is what the user is told.
    const auto tellCore = [this, id, done](bool changed) {
        // With the core's part done, the book's answer picks the outcome: true gives succeeded,
        // false gives refused. If the core itself fails, step reports failed.
        step(this, QStringLiteral("main_forget_password"), done, [this, id] { return core().mainForgetPassword(id); },
             [done, changed] { done(changed ? Outcome::succeeded : Outcome::refused); });
    };
    // In place of done, step gets a callback that goes on to the core with false. A failing book
    // thus does not end the action, and the user is told refused once the core has forgotten the
    // password.
    step(
        this, QStringLiteral("changePersonalHashPassword"), [tellCore](Outcome) { tellCore(false); },
        [this, id] {
            // Thrown inside the callable so that step catches it and the chain still reaches the
            // core.
            if (!ab_) {
                throw std::runtime_error("the address book has gone");
            }
            return ab_->changePersonalHashPassword(id, QString());
        },
        tellCore);
}

void PeerActions::addFavourite(const QString& id, Done done)
{
    addFavourites({id}, std::move(done));
}

void PeerActions::addFavourites(const QStringList& ids, Done done)
{
    // The core stores the favourites as one whole list, so it is read, extended and written back.
    // Known favourites keep their places: 1, 2 with the ids 2, 3, 3 added becomes 1, 2, 3.
    step(this, QStringLiteral("main_get_fav"), done, [this] { return core().mainGetFav(); },
         [this, ids, done](QStringList favs) {
             const auto before = favs.size();
             for (const QString& id : ids) {
                 if (!favs.contains(id)) {
                     favs.append(id);
                 }
             }
             // Ids are only ever appended here, so an equal size means nothing was new and the
             // store can be skipped.
             if (favs.size() == before) {
                 done(Outcome::succeeded);
                 return;
             }
             step(this, QStringLiteral("main_store_fav"), done, [this, favs] { return core().mainStoreFav(favs); },
                  [done] { done(Outcome::succeeded); });
         });
}

void PeerActions::removeFavourite(const QString& id, bool reload, Done done)
{
    step(this, QStringLiteral("main_get_fav"), done, [this] { return core().mainGetFav(); },
         [this, id, reload, done](QStringList favs) {
             // A peer that is not a favourite already has the wanted state, so this counts as
             // success without a store or a reload.
             if (!favs.removeOne(id)) {
                 done(Outcome::succeeded);
                 return;
             }
             step(this, QStringLiteral("main_store_fav"), done, [this, favs] { return core().mainStoreFav(favs); },
                  [this, reload, done] {
                      if (!reload) {
                          done(Outcome::succeeded);
                          return;
                      }
                      // When a reload is asked for, done waits for it. A failure here reports
                      // failed although the shorter list is already stored.
                      step(this, QStringLiteral("main_load_fav_peers"), done,
                           [this] { return core().mainLoadFavPeers(); }, [done] { done(Outcome::succeeded); });
                  });
         });
}

void PeerActions::wol(const QString& id)
{
    // Both callbacks are empty: the caller learns nothing of the result, and a failure shows only
    // in the log.
    step(this, QStringLiteral("main_wol"), [](Outcome) {}, [this, id] { return core().mainWol(id); }, [] {});
}

void PeerActions::remove(PeerTabIndex tab, const QString& id, Done done)
{
    removeMany(tab, {id}, std::move(done));
}

void PeerActions::removeMany(PeerTabIndex tab, const QStringList& ids, Done done)
{
    // The shared last step of the tabs whose list the core sends: done reports success only after
    // the load went through.
    const auto reload = [this, done](const QString& what, std::function<QFuture<void>()> load) {
        step(this, what, done, load, [done] { done(Outcome::succeeded); });
    };
    switch (tab) {
    case PeerTabIndex::recent:
        // Peers are removed one at a time and the list is loaded once at the end. If one removal
        // fails, that load is skipped, although earlier peers are already removed.
        forEachId(this, QStringLiteral("main_remove_peer"), done, ids,
                  [this](const QString& id) { return core().mainRemovePeer(id); },
                  [this, reload] { reload(QStringLiteral("main_load_recent_peers"), [this] { return core().mainLoadRecentPeers(); }); });
        return;
    case PeerTabIndex::lan:
        forEachId(this, QStringLiteral("main_remove_discovered"), done, ids,
                  [this](const QString& id) { return core().mainRemoveDiscovered(id); },
                  [this, reload] { reload(QStringLiteral("main_load_lan_peers"), [this] { return core().mainLoadLanPeers(); }); });
        return;
    case PeerTabIndex::fav:
        step(this, QStringLiteral("main_get_fav"), done, [this] { return core().mainGetFav(); },
             [this, ids, done, reload](QStringList favs) {
                 bool removed = false;
                 for (const QString& id : ids) {
                     // removeOne has to stand on the left of ||. The other way round, the first
                     // hit would short-circuit the rest and leave the remaining ids in the list.
                     removed = favs.removeOne(id) || removed;
                 }
                 // A card of a peer no longer among the favourites changes nothing.
                 if (!removed && ids.size() == 1) {
                     done(Outcome::succeeded);
                     return;
                 }
                 // With several ids the list is stored and loaded again even if none of them was
                 // in it.
                 step(this, QStringLiteral("main_store_fav"), done, [this, favs] { return core().mainStoreFav(favs); },
                      [this, reload] {
                          reload(QStringLiteral("main_load_fav_peers"), [this] { return core().mainLoadFavPeers(); });
                      });
             });
        return;
    case PeerTabIndex::ab:
        // The book deletes the ids in one call. Its bool is not passed on: the outcome is quiet
        // for either answer, and failed only when the call fails.
        step(this, QStringLiteral("deletePeers"), done, [this, ids] { return ab_->deletePeers(ids); },
             [done](bool) { done(Outcome::quiet); });
        return;
    case PeerTabIndex::group:
        // Nothing is removed and done is not called; the group menu has no Delete entry.
        return;
    }
}

} // namespace app
