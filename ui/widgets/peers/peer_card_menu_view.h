#pragma once

#include "models/peers/peer.h"
#include "models/peers/peer_tab_model.h"

#include <QPoint>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

class PeerActions;

// The window's card and selection actions.
PeerActions& peerActionsOf(engine::Engine& engine);

// What a card's connect entries ask for.
struct ConnectKind {
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTcpTunneling = false;
    bool isTerminal = false;
    bool isTerminalRunAsAdmin = false;
};

// The one road from a card to a new session: no password outside the
// address book.
void connectInPeerTab(engine::Engine& engine, const Peer& peer, PeerTabIndex tab, const ConnectKind& kind = {});

// Builds the card's menu for its tab (asking the core what it depends on)
// and opens it at `globalPos` as the application's popup menu "peerCardMenu".
void showPeerCardMenu(engine::Engine& engine, QWidget* owner, PeerTabIndex tab, const PeerPtr& peer,
                      const QPoint& globalPos);

// "Successful", the way every card and selection action reports success.
void showSuccessToast(engine::Engine& engine, QWidget* context);

} // namespace app
