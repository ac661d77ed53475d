#pragma once

#include "models/peers/peer.h"
#include "models/peers/peer_search.h"
#include "models/shell/theme_values.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRect>

class QPainter;

namespace app {

// How one card is drawn: its layout, the pointer and selection state, and
// what the window knows about the peer beyond its record.
struct PeerCardLook {
    PeerUiType type = PeerUiType::grid;
    bool hovered = false;
    bool multiSelection = false;
    bool selected = false;
    // The start of a Shift range, outlined while Shift is held.
    bool shiftAnchor = false;
    bool hideUsername = false;
    // A shared book's peer with a stored password.
    bool passwordMark = false;
    QList<QColor> tagColors;
    ThemePalette palette = ThemePalette::light();
};

// The card's second line: the host alone when the build hides user names,
// else user and host with "@" only between two names.
QString peerHostText(const Peer& peer, bool hideUsername);
// The alias, else the grouped id.
QString peerTitle(const Peer& peer);
// The peer's colour behind its platform picture.
QColor peerIdentityColor(const Peer& peer);
// "Tags: a, b" (the translated word given), or nothing without tags.
QString peerTagsTooltip(const QString& translatedTags, const Peer& peer);
// At most this many tag dots; the tooltip lists every tag.
inline constexpr qsizetype kMaxTagDots = 25;

// The platform picture at size x size, cached; empty for an empty platform.
QPixmap platformPixmap(const QString& platform, int size);
// A single-colour icon of the assets, tinted.
QPixmap tintedAsset(const QString& name, int size, const QColor& color);

// Where the parts of a card sit within its cell.
QRect peerCardRect(const QRect& cell, PeerUiType type);
QRect peerMoreButtonRect(const QRect& cell, PeerUiType type);
QRect peerOnlineRect(const QRect& cell, PeerUiType type);
// The grid card's host line (its tooltip shows the whole text).
QRect peerHostTextRect(const QRect& cell, PeerUiType type);

// Tag dots to the left of `anchor` (their top right corner): the last tag
// nearest the anchor, each dot notched towards its left neighbour.
void paintTagDots(QPainter& painter, const QPointF& anchor, const QList<QColor>& colors, qreal radius);
// A green dot when online, a red cross otherwise, centred in `rect`.
void paintOnline(QPainter& painter, const QRectF& rect, bool online);
void paintPeerCard(QPainter& painter, const QRect& cell, const Peer& peer, const PeerCardLook& look);

} // namespace app
