/*
 * Computes where the parts of a peer card lie within its cell and paints them. The part rectangles
 * are all derived from peerCardRect, and the view uses the same functions for hit tests and
 * tooltips, so a change of geometry here moves both together. paintPeerCard draws the body inside
 * a rounded clip, then lifts the clip for the trailing control and the hover outline. The painters
 * that change pen, brush or clip save and restore the painter, except paintText, which relies on
 * its caller for that. Icons are kept between paints in QPixmapCache.
 */
#include "widgets/peers/peer_card.h"

#include "services/theme/my_theme.h"
#include "services/theme/icon_pixmap.h"
#include "models/shell/connect_logic.h"

#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace app {
namespace {

// Space between a cell's edge and its card.
int cellPadding(PeerUiType type)
{
    // The padding applies to each side: a 220x140 grid cell holds a 208x128 card, a 220x42 tile
    // cell a 214x36 one.
    return type == PeerUiType::grid ? 6 : type == PeerUiType::tile ? 3 : 2;
}

// Height of the name strip at the bottom of a grid card; the coloured area gets the rest, 128 - 36
// = 92.
constexpr int kGridBar = 36;
// The text widths below subtract this size too, so enlarging the button also shortens the names.
constexpr int kMoreSize = 26;

QColor rgba(quint32 v)
{
    // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would drop.
    return QColor::fromRgba(v);
}

} // namespace

QString peerHostText(const Peer& peer, bool hideUsername)
{
    if (hideUsername) {
        return peer.hostname;
    }
    // With one name empty the other stands alone: "ann" and "pc" give "ann@pc", "ann" and nothing
    // give "ann".
    const bool both = !peer.username.isEmpty() && !peer.hostname.isEmpty();
    return peer.username + (both ? QStringLiteral("@") : QString()) + peer.hostname;
}

QString peerTitle(const Peer& peer)
{
    return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

QColor peerIdentityColor(const Peer& peer)
{
    // Only the id and the platform feed the colour, so renaming a peer leaves it unchanged.
    return QColor::fromRgba(str2color(peer.id + peer.platform, 127));
}

QString peerTagsTooltip(const QString& translatedTags, const Peer& peer)
{
    if (peer.tags.isEmpty()) {
        return {};
    }
    QStringList tags;
    for (const QJsonValue& t : peer.tags) {
        // A JSON document needs an array or object at its root, so a tag that is not a string is
        // wrapped in an array and the brackets are cut off again: 5 becomes "[5]", then "5".
        tags.append(t.isString() ? t.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{t}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    }
    return translatedTags + QStringLiteral(": ") + tags.join(QStringLiteral(", "));
}

QPixmap tintedAsset(const QString& name, int size, const QColor& color)
{
    // The tint, with its alpha, is part of the key, so the hovered and the idle shade of one icon
    // are cached side by side.
    const QString key = QStringLiteral("peer-asset:%1:%2:%3").arg(name).arg(size).arg(color.rgba());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    pixmap = iconPixmap(QStringLiteral(":/assets/") + name, QSize(size, size));
    // An invalid colour asks for the picture in its own colours, as platformPixmap does.
    if (color.isValid()) {
        pixmap = SvgColorFilter(color).apply(pixmap);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap platformPixmap(const QString& platform, int size)
{
    if (platform.isEmpty()) {
        return {};
    }
    // Any other non-empty platform falls back to the last picture.
    const QString name = platform == QLatin1String("Mac OS")    ? QStringLiteral("mac.svg")
                         : platform == QLatin1String("Linux")   ? QStringLiteral("linux.svg")
                         : platform == QLatin1String("Android") ? QStringLiteral("android.svg")
                                                                : QStringLiteral("win.svg");
    return tintedAsset(name, size, QColor());
}

QRect peerCardRect(const QRect& cell, PeerUiType type)
{
    const int p = cellPadding(type);
    return cell.adjusted(p, p, -p, -p);
}

QRect peerMoreButtonRect(const QRect& cell, PeerUiType type)
{
    const QRect card = peerCardRect(cell, type);
    // QRect::bottom() is top + height - 1, hence the + 1. For a 128 high card at y 0 the bar
    // covers 92 to 127 and the button 97 to 122, with 5 pixels free above and below.
    const int top = type == PeerUiType::grid ? card.bottom() - kGridBar + (kGridBar - kMoreSize) / 2 + 1
                                             : card.center().y() - kMoreSize / 2 + 1;
    return {card.right() - kMoreSize - 4, top, kMoreSize, kMoreSize};
}

QRect peerOnlineRect(const QRect& cell, PeerUiType type)
{
    const QRect card = peerCardRect(cell, type);
    if (type == PeerUiType::grid) {
        return {card.left() + 8, card.bottom() - kGridBar + 1 + (kGridBar - 12) / 2, 12, 12};
    }
    const int block = card.height();
    // The coloured square is as wide as the card is high; the mark starts 8 pixels after it, in
    // the upper half beside the name.
    return {card.left() + block + 8, card.top() + card.height() / 2 - 14, 12, 12};
}

QRect peerHostTextRect(const QRect& cell, PeerUiType type)
{
    const QRect card = peerCardRect(cell, type);
    if (type != PeerUiType::grid) {
        const int block = card.height();
        // On a 214 wide, 36 high card the line runs from 44 for 214 - 36 - 16 - 26 = 136 pixels,
        // ending at 179, short of the button at 183.
        return {card.left() + block + 8, card.top() + card.height() / 2 + 1, card.width() - block - 16 - kMoreSize,
                card.height() / 2 - 2};
    }
    // Starts below the 48 pixel picture, which covers 10 to 57, and ends within the coloured area.
    return {card.left() + 8, card.top() + 62, card.width() - 16, 22};
}

void paintTagDots(QPainter& painter, const QPointF& anchor, const QList<QColor>& colors, qreal radius)
{
    const qsizetype n = std::min(colors.size(), kMaxTagDots);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (qsizetype k = 1; k <= n; ++k) {
        const QColor& color = colors[n - k];
        // Centres are radius + 1 apart, so dots overlap: with radius 4 they lie 5, 10 and 15 left
        // of the anchor.
        const QPointF centre(anchor.x() - k * (radius + 1), anchor.y() + radius);
        QPainterPath dot;
        dot.addEllipse(centre, radius, radius);
        // The notch is centred one pixel nearer than the neighbour itself, which leaves a thin gap
        // between the two. The leftmost dot has no neighbour and stays whole.
        if (k < n) {
            // The notch towards the left neighbour.
            QPainterPath notch;
            notch.addEllipse(QPointF(centre.x() - radius, centre.y()), radius, radius);
            dot = dot.subtracted(notch);
        }
        painter.fillPath(dot, color);
    }
    painter.restore();
}

void paintOnline(QPainter& painter, const QRectF& rect, bool online)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the centre of the rectangle counts; the mark has a fixed size and does not scale with
    // it.
    const QPointF c = rect.center();
    if (online) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x00, 0xC8, 0x53));
        painter.drawEllipse(c, 4.0, 4.0);
    } else {
        painter.setPen(QPen(QColor(0xE5, 0x39, 0x35), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
        painter.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
    }
    painter.restore();
}

namespace {

void paintTrailing(QPainter& painter, const QRect& cell, const PeerCardLook& look)
{
    // The more button and the check box share this place, so entering multi-selection does not
    // shift the layout.
    const QRect more = peerMoreButtonRect(cell, look.type);
    const QColor accent = rgba(look.palette.accent);
    const QColor text = rgba(look.palette.text);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!look.multiSelection) {
        // The more button: a circle that deepens under the pointer.
        QColor bg = text;
        // The hover state is that of the whole card, not of the button alone.
        bg.setAlphaF(look.hovered ? 0.10 : 0.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bg);
        painter.drawEllipse(more);
        QColor icon = text;
        icon.setAlphaF(look.hovered ? 0.9 : 0.6);
        painter.drawPixmap(more.adjusted(4, 4, -4, -4), tintedAsset(QStringLiteral("more_vert.svg"), 18, icon));
    } else {
        const QRect box = more.adjusted(5, 5, -5, -5);
        if (look.selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRoundedRect(box, 3, 3);
            painter.setPen(QPen(Qt::white, 2));
            painter.drawPolyline(QPolygonF{QPointF(box.left() + 4, box.center().y()),
                                           QPointF(box.left() + 7, box.bottom() - 4),
                                           QPointF(box.right() - 3, box.top() + 4)});
        } else {
            // The anchor outline shows only on an unselected box, since a selected one is filled
            // instead.
            painter.setPen(QPen(look.shiftAnchor ? accent : text, look.shiftAnchor ? 2 : 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 3, 3);
        }
    }
    painter.restore();
}

void paintText(QPainter& painter, const QRect& rect, const QString& text, const QColor& color, int pixelSize,
               Qt::Alignment align)
{
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(color);
    // Elided with the same font and width it is drawn with, so a long name ends in an ellipsis
    // instead of being cut.
    painter.drawText(rect, align | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

} // namespace

void paintPeerCard(QPainter& painter, const QRect& cell, const Peer& peer, const PeerCardLook& look)
{
    const QRect card = peerCardRect(cell, look.type);
    const QColor text = rgba(look.palette.text);
    QColor dim = text;
    dim.setAlphaF(0.6);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(card, 5, 5);
    painter.fillPath(shape, rgba(look.palette.card));
    // The square fills below would otherwise cover the rounded corners.
    painter.setClipPath(shape);

    if (look.type == PeerUiType::grid) {
        const QRect top(card.left(), card.top(), card.width(), card.height() - kGridBar);
        painter.fillRect(top, peerIdentityColor(peer));
        const QPixmap image = platformPixmap(peer.platform, 48);
        if (!image.isNull()) {
            painter.drawPixmap(card.center().x() - 24, card.top() + 10, image);
        }
        paintText(painter, peerHostTextRect(cell, look.type), peerHostText(peer, look.hideUsername), Qt::white, 12,
                  Qt::AlignCenter);
        paintOnline(painter, peerOnlineRect(cell, look.type), peer.online);
        // 24 is the mark's inset of 8, its 12 pixels and a gap of 4; the right end stays clear of
        // the more button.
        const QRect name(card.left() + 24, card.bottom() - kGridBar + 1, card.width() - 24 - kMoreSize - 10, kGridBar);
        paintText(painter, name, peerTitle(peer), text, 14, Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        const int block = card.height();
        const QRect square(card.left(), card.top(), block, block);
        painter.fillRect(square, peerIdentityColor(peer));
        // A 36 high tile gets a 20 pixel picture; the floor of 16 holds for very low cards.
        const int imageSize = std::max(16, block - 16);
        const QPixmap image = platformPixmap(peer.platform, imageSize);
        if (!image.isNull()) {
            painter.drawPixmap(square.center().x() - imageSize / 2 + 1, square.center().y() - imageSize / 2 + 1, image);
        }
        paintOnline(painter, peerOnlineRect(cell, look.type), peer.online);
        const QRect online = peerOnlineRect(cell, look.type);
        const QRect name(online.right() + 4, card.top() + 2, card.right() - online.right() - 12 - kMoreSize,
                         card.height() / 2 - 1);
        paintText(painter, name, peerTitle(peer), text, 13, Qt::AlignLeft | Qt::AlignBottom);
        paintText(painter, peerHostTextRect(cell, look.type), peerHostText(peer, look.hideUsername), dim, 11,
                  Qt::AlignLeft | Qt::AlignTop);
    }
    if (look.passwordMark) {
        painter.drawPixmap(card.left() + 2, card.top() + 2, tintedAsset(QStringLiteral("key.svg"), 12, Qt::white));
    }
    // Still inside the clip, so a long row of dots cannot paint beyond the card.
    paintTagDots(painter, QPointF(card.right() - 2, card.top() + 3), look.tagColors,
                 look.type == PeerUiType::grid ? 4 : 3);
    // Lifted so that the hover outline is not shaved by the shape it follows.
    painter.setClipping(false);
    paintTrailing(painter, cell, look);
    if (look.hovered) {
        // A palette without a primary colour, given as 0, uses the accent.
        painter.setPen(QPen(rgba(look.palette.primary ? look.palette.primary : look.palette.accent), 1));
        painter.setBrush(Qt::NoBrush);
        // The half pixel inset puts the one pixel line on whole pixels.
        painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    painter.restore();
}

} // namespace app
