/*
 * Draws one selectable row for a peer and reports a left click on it through a callback. The
 * constructor resolves the tag colours and the tooltip once, so later tag changes do not show in
 * an existing tile, while name, host text and online state are read from the peer at each paint.
 * Enter and leave events only flip the hover flag and ask for a repaint. The peer must not be
 * null, as it is dereferenced without a check.
 */
#include "widgets/peers/autocomplete_peer_tile.h"

#include "services/theme/my_theme.h"
#include "widgets/peers/peer_card.h"
#include "models/account/ab_model.h"
#include "models/shell/connect_logic.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

namespace app {

AutocompletePeerTile::AutocompletePeerTile(engine::Engine& engine, AbModel& ab, PeerPtr peer,
                                           std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), peer_(std::move(peer)), onSelect_(std::move(onSelect))
{
    setObjectName(QStringLiteral("AutocompletePeerTile"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The colour is looked up here because the address book is not kept; tags past kMaxTagDots get
    // no dot.
    for (qsizetype i = 0; i < std::min(peer_->tags.size(), kMaxTagDots); ++i) {
        tagColors_.append(QColor::fromRgba(ab.currentAbTagColor(peer_->tags.at(i).toString())));
    }
    const QString tip = peerTagsTooltip(translate(engine, QStringLiteral("Tags")), *peer_);
    // Tags come from other people's books: never rich text.
    setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
}

QString AutocompletePeerTile::titleText() const
{
    // With alias "Office" and id 123456789 this gives "Office (123456789)"; the id is grouped by
    // formatID only when it stands alone. paintEvent builds the same two parts itself so it can
    // style them apart.
    return peer_->alias.isEmpty() ? formatID(peer_->id) : peer_->alias + QStringLiteral(" (") + peer_->id + QLatin1Char(')');
}

QString AutocompletePeerTile::detailText() const
{
    return peerHostText(*peer_, false);
}

void AutocompletePeerTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = themePaletteAt(this);
    const QRect r = rect();
    if (hovered_) {
        painter.fillRect(r, QColor::fromRgba(palette.hover));
    }
    const int block = r.height();
    const QRect square(r.left(), r.top(), block, block);
    painter.fillRect(square, peerIdentityColor(*peer_));
    const int imageSize = std::max(16, block - 16);
    const QPixmap image = platformPixmap(peer_->platform, imageSize);
    if (!image.isNull()) {
        // QRect::center() rounds down for even sizes, hence the + 1: a 48 px row has its centre at
        // 23 and a 32 px image, which starts at 23 - 16 + 1 = 8 and leaves 8 px on both sides.
        painter.drawPixmap(square.center().x() - imageSize / 2 + 1, square.center().y() - imageSize / 2 + 1, image);
    }
    const QColor text = QColor::fromRgba(palette.text);
    QColor dim = text;
    dim.setAlphaF(0.6);
    const QRect online(block + 8, r.height() / 2 - 14, 12, 12);
    paintOnline(painter, online, peer_->online);

    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const int nameLeft = online.right() + 4;
    const int width = r.width() - nameLeft - 8;
    const QString name = peer_->alias.isEmpty() ? formatID(peer_->id) : peer_->alias;
    const QString idPart = peer_->alias.isEmpty() ? QString() : QStringLiteral("(") + peer_->id + QLatin1Char(')');
    QFont small = font;
    small.setPixelSize(11);
    // The id's width is set aside first, so a long alias is elided while the id stays whole.
    const int idWidth = idPart.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(idPart) + 4;
    painter.setPen(text);
    const QString shown = fm.elidedText(name, Qt::ElideRight, std::max(0, width - idWidth));
    const QRect nameRect(nameLeft, 2, width, r.height() / 2 - 1);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, shown);
    if (!idPart.isEmpty()) {
        painter.setFont(small);
        painter.setPen(dim);
        // Placed after the elided text, not the full name, so the id follows directly what was
        // drawn.
        painter.drawText(QRect(nameLeft + fm.horizontalAdvance(shown) + 4, 2, idWidth, r.height() / 2 - 2),
                         Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, idPart);
    }
    painter.setFont(small);
    painter.setPen(dim);
    painter.drawText(QRect(block + 8, r.height() / 2 + 1, r.width() - block - 16, r.height() / 2 - 2),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetrics(small).elidedText(detailText(), Qt::ElideRight, r.width() - block - 16));
    paintTagDots(painter, QPointF(r.right() - 2, r.top() + 3), tagColors_, 3);
}

void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position test lets a user cancel by dragging off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_) {
        onSelect_();
    }
}

void AutocompletePeerTile::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void AutocompletePeerTile::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

} // namespace app
