/*
 * Builds the popup menu of a peer card, carries out the chosen entry and starts sessions from
 * cards. showPeerCardMenu collects the facts the entries depend on, from the address book in
 * memory on that tab and through an asynchronous answer on the others, and menuEntry turns each
 * entry into a line with its callback. Callbacks may run long after the menu was built, so they
 * hold the engine and the widget through QPointer and test the engine before using it. Connect
 * entries go through connectInPeerTab, which the view's double tap uses as well. The card actions
 * share one PeerActions object, kept in the engine's registry.
 */
#include "widgets/peers/peer_card_menu_view.h"

#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "bridge/pellora_impl.h"
#include "widgets/account/ab_dialogs.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/peers/peer_card.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "engine/engine.h"
#include "models/account/ab_model.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/peers/peer_card_menu.h"
#include "models/account/user_model.h"
#include "models/shell/app_options.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QPointer>

namespace app {
namespace {

// The look of every card's menu: 20-high lines, thin dividers.
const MenuConfig kCardMenuLook{20, 3, std::nullopt};
const QMargins kEntryPadding(12, 0, 12, 0);
const QColor kDeleteRed(0xE5, 0x39, 0x35);

// Builds a callback that speaks up only for `succeeded`; a caller that wants to report another
// outcome has to do so itself, as the forgetPassword entry does. The engine and the widget are
// held weakly because the action may finish after either is gone.
PeerActions::Done toastOnSuccess(engine::Engine& engine, QWidget* context)
{
    QPointer<engine::Engine> eng(&engine);
    QPointer<QWidget> where(context);
    return [eng, where](PeerActions::Outcome outcome) {
        if (outcome == PeerActions::Outcome::succeeded && eng && where) {
            showSuccessToast(*eng, where);
        }
    };
}

// What a connect entry opens; remote desktop for the plain "Connect".
ConnectKind connectKindOf(PeerAction action)
{
    // Starts with every flag false, which is what a plain connect keeps. The admin terminal sets
    // only its own flag here; connectInPeerTab makes it a terminal request too.
    ConnectKind kind;
    kind.isFileTransfer = action == PeerAction::transferFile;
    kind.isViewCamera = action == PeerAction::viewCamera;
    kind.isTerminal = action == PeerAction::terminal;
    kind.isTerminalRunAsAdmin = action == PeerAction::terminalAdmin;
    kind.isTcpTunneling = action == PeerAction::tcpTunneling;
    return kind;
}

// Makes one menu line: a divider, the relay switch, or a button whose `proc` acts on the entry.
// The callbacks copy what they need, since the entry list they come from ends with showMenu.
std::shared_ptr<MenuEntryBase> menuEntry(engine::Engine& engine, QWidget* owner, PeerTabIndex tab, const PeerPtr& peer,
                                         const PeerMenuEntry& entry)
{
    if (entry.action == PeerAction::divider) {
        return std::make_shared<MenuEntryDivider>();
    }
    // The suffix is added after translation, so it does not become part of the lookup key.
    const QString label = translate(engine, entry.label) + entry.suffix;
    QPointer<engine::Engine> eng(&engine);
    QPointer<QWidget> context(owner);
    if (entry.action == PeerAction::forceAlwaysRelay) {
        const QString id = peer->id;
        auto line = std::make_shared<MenuEntrySwitch>(
            label,
            [eng, id]() -> QFuture<bool> {
                // With the engine gone the switch reads as off, from a future that is already
                // finished.
                return eng ? peerActionsOf(*eng).forceAlwaysRelay(id) : QtFuture::makeReadyFuture(false);
            },
            [eng, context, id](bool on) -> QFuture<void> {
                if (!eng) {
                    return coro::ready();
                }
                // Done once the core has stored the choice, so the switch reads it back after.
                const auto toast = toastOnSuccess(*eng, context);
                return coro::fromCallback<void>(eng.data(), [&](auto resolve, auto) {
                    peerActionsOf(*eng).setForceAlwaysRelay(id, on, eng->registry().get<AppOptions>().isCustomClient(),
                                                            [resolve, toast](PeerActions::Outcome o) {
                                                                // The future is resolved whatever the outcome was,
                                                                // so a failed store also ends the switch's wait; the
                                                                // toast appears only on success.
                                                                toast(o);
                                                                resolve();
                                                            });
                });
            });
        line->dismissOnClicked = true;
        line->padding = kEntryPadding;
        return line;
    }
    auto line = std::make_shared<MenuEntryButton>();
    line->text = label;
    line->padding = kEntryPadding;
    line->dismissOnClicked = true;
    // Taken when the menu is built, which happens at each opening, so the icons follow the current
    // theme.
    const QColor text = QColor::fromRgba(themePaletteAt(owner).text);
    switch (entry.action) {
    case PeerAction::addFav:
        line->trailingIcon = QIcon(tintedAsset(QStringLiteral("peer_fav_outline.svg"), 16, text));
        break;
    case PeerAction::removeFav:
        line->trailingIcon = QIcon(tintedAsset(QStringLiteral("peer_fav.svg"), 16, text));
        break;
    case PeerAction::remove:
        line->textColor = kDeleteRed;
        line->trailingIcon = QIcon(tintedAsset(QStringLiteral("delete.svg"), 16, kDeleteRed));
        break;
    default:
        break;
    }
    // Holds the PeerPtr itself, so the record outlives its removal from the list while the menu is
    // open.
    line->proc = [eng, owner = context, tab, peer, entry] {
        if (!eng) {
            return;
        }
        engine::Engine& e = *eng;
        PeerActions& actions = peerActionsOf(e);
        const auto done = toastOnSuccess(e, owner);
        switch (entry.action) {
        case PeerAction::connect:
        case PeerAction::transferFile:
        case PeerAction::viewCamera:
        case PeerAction::terminal:
        case PeerAction::terminalAdmin:
        case PeerAction::tcpTunneling:
            connectInPeerTab(e, *peer, tab, connectKindOf(entry.action));
            break;
        case PeerAction::rename: {
            // The address book keeps its own alias for the peer.
            const PeerPtr inBook = tab == PeerTabIndex::ab ? e.registry().get<FFI>().abModel().find(peer->id) : nullptr;
            // On the address book tab the name is at hand and comes as a finished future, empty if
            // the book has no such peer. Elsewhere it has to be asked for, and both ways then
            // share the code below.
            const QFuture<QString> alias = tab != PeerTabIndex::ab ? actions.alias(peer->id)
                                                                   : QtFuture::makeReadyFuture(inBook ? inBook->alias : QString());
            // A failed read offers an empty name.
            const auto rename = [eng, owner, tab, peer](const QString& current) {
                if (!eng) {
                    return;
                }
                // The old name travels along with the new one, as PeerActions::rename takes both.
                renameDialog(*eng, current, [eng, owner, tab, peer, current](QString name) {
                    if (eng) {
                        peerActionsOf(*eng).rename(tab, peer->id, current, name, toastOnSuccess(*eng, owner));
                    }
                });
            };
            coro::onResult(&actions, alias, rename, [rename](const QString&) { rename(QString()); });
            break;
        }
        case PeerAction::forgetPassword: {
            QPointer<QWidget> where(owner);
            actions.forgetPassword(peer->id, [done, eng, where, tab](PeerActions::Outcome outcome) {
                // Runs first and stays silent on a refusal, so at most one of the two toasts
                // appears.
                done(outcome);
                // Only the address-book tab names a refusal of the book.
                if (outcome == PeerActions::Outcome::refused && tab == PeerTabIndex::ab && eng && where &&
                    where->window()) {
                    ToastOptions options;
                    options.error = true;
                    showToast(where->window(), translate(*eng, QStringLiteral("Failed")),
                              themePaletteAt(where).isDark, options);
                }
            });
            break;
        }
        case PeerAction::addFav:
            actions.addFavourite(peer->id, done);
            break;
        case PeerAction::removeFav:
            // Removal is also offered for a card seen on another tab, so the action is told
            // whether the favourites tab is the one it came from.
            actions.removeFavourite(peer->id, tab == PeerTabIndex::fav, done);
            break;
        case PeerAction::addToAb: {
            const bool onAb = e.registry().get<FFI>().peerTabModel().currentTab() == static_cast<int>(PeerTabIndex::ab);
            // The dialog receives a new Peer copied from the card's, not the record the list
            // displays.
            addPeersToAbDialog(e, owner, {std::make_shared<Peer>(*peer)}, onAb);
            break;
        }
        case PeerAction::editTag: {
            AbModel& ab = e.registry().get<FFI>().abModel();
            QStringList tags;
            for (const QJsonValue& t : ab.getPeerTags(peer->id)) {
                tags.append(t.toString());
            }
            editAbTagDialog(e, tags, [eng, id = peer->id](const QStringList& chosen) {
                if (!eng) {
                    return coro::ready();
                }
                QFuture<bool> changed = eng->registry().get<FFI>().abModel().changeTagForPeers({id}, chosen);
                // Converting to QFuture<void> drops the bool, so the dialog learns when the change
                // has ended but not its value.
                return QFuture<void>(changed);
            });
            break;
        }
        case PeerAction::sharedPassword:
            setSharedAbPasswordDialog(e, e.registry().get<FFI>().abModel().currentBookName(),
                                      *peer);
            break;
        case PeerAction::existIn:
            existInDialog(e, entry.detail);
            break;
        case PeerAction::wol:
            actions.wol(peer->id);
            break;
        case PeerAction::remove: {
            deleteConfirmDialog(
                e,
                [eng, tab, peer, done] {
                    // Runs when the dialog calls back, by which time the engine may be gone. The
                    // finished future returned below does not wait for the removal; its outcome
                    // goes to `done`.
                    if (eng) {
                        peerActionsOf(*eng).remove(tab, peer->id, done);
                    }
                    return coro::ready();
                },
                deletePeerTitle(translate(e, QStringLiteral("Delete")), *peer));
            break;
        }
        // Both kinds return from menuEntry before a button is made. They are named so that the
        // switch needs no default, and a compiler can then point out an action added later.
        case PeerAction::forceAlwaysRelay: // a switch of its own
        case PeerAction::divider:
            break;
        }
    };
    return line;
}

// What the current book allows an address-book card.
AbCardFacts abCardFacts(engine::Engine& engine, const QString& id)
{
    // Reads the book that is current now, so the facts hold for the menu about to open and are not
    // kept.
    FFI& ffi = engine.registry().get<FFI>();
    AbModel& ab = ffi.abModel();
    AbCardFacts facts;
    facts.canWrite = ab.current().canWrite();
    facts.personal = ab.current().isPersonal();
    facts.bookHasTags = !ab.current().tags().isEmpty();
    QStringList others = ab.addressBooksCanWrite();
    // While the address book tab is shown, the current book does not count as another one. With
    // writable books A and B and A current, B remains and the fact is true; with A alone the list
    // is empty and it is false.
    if (ffi.peerTabModel().currentTab() == static_cast<int>(PeerTabIndex::ab)) {
        others.removeAll(ab.currentBookName());
    }
    facts.otherWritableBook = !others.isEmpty();
    QStringList books;
    for (const QString& name : ab.idExistIn(id)) {
        books.append(ab.translatedName(name));
    }
    facts.existIn = books.join(QStringLiteral(", "));
    return facts;
}

// Opens the menu of `entries` at `globalPos`; the relay switch reads its value itself.
void showMenu(engine::Engine& engine, QWidget* owner, PeerTabIndex tab, const PeerPtr& peer, const QPoint& globalPos,
              const QList<PeerMenuEntry>& entries)
{
    MenuEntries lines;
    for (const PeerMenuEntry& entry : entries) {
        lines.append(menuEntry(engine, owner, tab, peer, entry));
    }
    material_mod_popup_menu::openMenuAt(owner, lines, globalPos, kCardMenuLook)
        ->setObjectName(QStringLiteral("peerCardMenu"));
}

} // namespace

PeerActions& peerActionsOf(engine::Engine& engine)
{
    // Created on first use and then shared, so later calls get the same object. The registry owns
    // it: the reference must not be kept beyond the engine.
    if (auto existing = engine.registry().find<PeerActions>()) {
        return *existing;
    }
    return engine.registry().put(std::make_shared<PeerActions>(engine, engine.registry().get<FFI>().abModel()));
}

void showSuccessToast(engine::Engine& engine, QWidget* context)
{
    // Callers pass the content of a QPointer, so a null context is an ordinary case and shows
    // nothing.
    if (!context || !context->window()) {
        return;
    }
    showToast(context->window(), translate(engine, QStringLiteral("Successful")), themePaletteAt(context).isDark);
}

namespace {

// Owned by the window's engine. The book's alias becomes the core's when the
// core has none; the connection starts either way.
QFuture<void> connectWithAlias(engine::Engine& engine, QFuture<QString> coreAlias, ConnectRequest request,
                               QString alias, std::function<void(engine::Engine&, const ConnectRequest&)> start)
{
    // A failed read leaves this empty and is treated like a core without an alias. The request,
    // the alias and `start` are taken by value because the coroutine goes on after its caller has
    // returned.
    QString stored;
    try {
        stored = co_await coreAlias;
    } catch (const std::exception&) {
    }
    if (stored.isEmpty()) {
        QFuture<void> set;
        try {
            // The call can fail in two ways: by throwing at once, which is logged and handled in
            // the catch below, or later through its future, which is passed over. Both still lead
            // to the connection.
            set = coreOf(engine).mainSetPeerAlias(request.id, alias);
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << QStringLiteral("main_set_peer_alias failed: ") + coro::errorText(e);
            // Started here because co_return skips the start at the end; each path starts the
            // session once.
            start(engine, request);
            co_return;
        }
        try {
            co_await set;
        } catch (const std::exception&) {
        }
    }
    // Reached after the alias has been written or the write has failed, so the new session does
    // not race with it.
    start(engine, request);
}

} // namespace

void connectInPeerTab(engine::Engine& engine, const Peer& peer, PeerTabIndex tab, const ConnectKind& kind)
{
    // The request has no field set for the admin case, so this must come before connect; the
    // request itself only says terminal.
    if (kind.isTerminalRunAsAdmin) {
        engine.registry().get<ConnectRequests>().setEnvTerminalAdmin();
    }
    ConnectRequest request;
    request.id = peer.id;
    request.isFileTransfer = kind.isFileTransfer;
    request.isViewCamera = kind.isViewCamera;
    request.isTcpTunneling = kind.isTcpTunneling;
    request.isTerminal = kind.isTerminal || kind.isTerminalRunAsAdmin;
    // Copies the id, since this can run from connectWithAlias after the caller's `peer` reference
    // has ended. A failed connection is only logged.
    const auto start = [id = peer.id](engine::Engine& eng, const ConnectRequest& r) {
        coro::onResult(&eng, eng.registry().get<ConnectRequests>().connect(r), [] {}, [id](const QString& error) {
            qCWarning(lcShell).noquote() << QStringLiteral("connect to ") + id + QStringLiteral(" failed: ") + error;
        });
    };
    // Other tabs send neither a password nor the alias.
    if (tab != PeerTabIndex::ab) {
        start(engine, request);
        return;
    }
    AbModel& ab = engine.registry().get<FFI>().abModel();
    if (!ab.current().isPersonal()) {
        // A shared book: the peer's password, else the book's default one.
        const auto shared = !peer.password.isEmpty() ? std::optional<QString>(peer.password) : ab.getdefaultSharedPassword();
        // If the peer has no password of its own but the book has a default, the default goes
        // along and the flag is set. With neither, the password is empty and the flag stays false,
        // so an empty string is not announced as a shared password.
        request.password = shared.value_or(QString());
        request.isSharedPassword = shared.has_value();
    }
    // With no alias to hand over there is no reason to ask the core first.
    if (peer.alias.isEmpty()) {
        start(engine, request);
        return;
    }
    // The returned future is not kept: nothing here waits for it, and the session starts from
    // within the coroutine.
    connectWithAlias(engine, peerActionsOf(engine).alias(peer.id), request, peer.alias, start);
}

void showPeerCardMenu(engine::Engine& engine, QWidget* owner, PeerTabIndex tab, const PeerPtr& peer,
                      const QPoint& globalPos)
{
    PeerActions& actions = peerActionsOf(engine);
    // An empty user name stands for not being signed in.
    const bool signedIn = !engine.registry().get<FFI>().userModel().userName().value().isEmpty();
    QPointer<engine::Engine> eng(&engine);
    QPointer<QWidget> parent(owner);
    // The facts for this tab are in memory, so the menu opens within this call.
    if (tab == PeerTabIndex::ab) {
        showMenu(engine, owner, tab, peer, globalPos, abPeerMenuEntries(*peer, abCardFacts(engine, peer->id)));
        return;
    }
    // The menu opens when the answer arrives. The position was captured at the call, so it appears
    // where it was asked for even if the pointer has moved, and not at all if the widget has gone
    // meanwhile.
    coro::onResult(&actions, actions.menuFacts(tab, peer->id, signedIn),
                   [eng, parent, tab, peer, globalPos](const PeerMenuFacts& facts) {
                       if (eng && parent) {
                           showMenu(*eng, parent, tab, peer, globalPos, peerMenuEntries(tab, *peer, facts));
                       }
                   });
}

} // namespace app
