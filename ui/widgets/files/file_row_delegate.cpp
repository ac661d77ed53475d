/*
 * Draws file list rows cell by cell so that the cells of a row join into one rounded card, and
 * dresses a pane's transfer button. The painting keeps no state between calls: what varies comes
 * from the model's roles, the option and the delegate's callback. The button's colours are chosen
 * first, then turned into a style sheet and a matching arrow.
 */
#include "widgets/files/file_row_delegate.h"

#include "services/theme/my_theme.h"
#include "models/shell/formats.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace app {

// The callback may be empty, in which case no row gets a border. It is asked again for each
// painted cell, so a changed answer shows only once the view repaints.
FileRowDelegate::FileRowDelegate(std::function<EntryPtr()> rightClicked, QObject* parent)
    : QStyledItemDelegate(parent), rightClicked_(std::move(rightClicked))
{
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QWidget* viewport = view ? view->viewport() : option.widget;
    const ThemePalette palette = themePaletteAt(viewport);
    // Selection is what the model says through a valid background role; the option's own state
    // flags are not consulted.
    const bool selected = index.data(Qt::BackgroundRole).isValid();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Each cell draws the card at the full width of the row. The clip keeps only this cell's
    // slice, so the rounded corners appear at the row's ends and not at every column.
    painter->setClipRect(option.rect);
    // The row is one card across its cells, a unit apart from the next.
    const int width = viewport ? viewport->width() : option.rect.right();
    // The half units centre the 1-wide border on pixels at a scale of 1. A row with top 40 and
    // height 30 gets a card from 41.5 to 68.5.
    const QRectF row = QRectF(0, option.rect.top(), width, option.rect.height()).adjusted(0.5, 1.5, -0.5, -1.5);
    QPainterPath card;
    card.addRoundedRect(row, 5, 5);
    painter->fillPath(card, QColor::fromRgba(selected ? kSelectedRowColor : palette.card));
    const EntryPtr shown = rightClicked_ ? rightClicked_() : nullptr;
    // The entry's address is compared, not its name, so another object for the same file does not
    // match.
    if (shown && index.data(Qt::UserRole).value<quintptr>() == reinterpret_cast<quintptr>(shown.get())) {
        painter->setPen(QPen(QColor::fromRgba(kSelectedRowColor), 1));
        painter->drawPath(card);
    }

    QRect text = option.rect.adjusted(6, 0, -2, 0);
    if (index.column() == 0) {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull()) {
            const int size = 16;
            const QRect at(text.left(), text.top() + (text.height() - size) / 2, size, size);
            QColor tint = selected ? QColor(Qt::white) : QColor::fromRgba(palette.text);
            if (index.data(Qt::UserRole + 1).toBool()) {
                // The drive picture keeps its own colours.
                icon.paint(painter, at);
            } else {
                SvgColorFilter(tint).apply(icon, QSize(size, size)).paint(painter, at);
            }
            // right() is the last pixel inside the icon: with left at 6 it is 21, so the text
            // starts at 28 and 6 pixels stay free.
            text.setLeft(at.right() + 7);
        }
    }
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid()) {
        painter->setFont(font.value<QFont>());
    } else {
        painter->setFont(option.font);
    }
    const QVariant colour = index.data(Qt::ForegroundRole);
    painter->setPen(colour.isValid() ? colour.value<QColor>() : QColor::fromRgba(palette.text));
    const QString full = index.data(Qt::DisplayRole).toString();
    // The metrics follow the painter's current font, so the font has to be set before the text is
    // shortened.
    const QString shownText = painter->fontMetrics().elidedText(index.column() == 0 ? nonBreaking(full) : full,
                                                                Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText);
    painter->restore();
}

TransferButtonLook transferButtonLook(bool hasSelection, bool dark)
{
    if (hasSelection) {
        return {0xFF0071FF, 0xFFFFFFFF};
    }
    // Without a selection the same blue has alpha 170 of 255, and only then does the theme affect
    // the text colour.
    return {0xAA0071FF, dark ? 0xFF949494u : 0xFFEFEFF2u};
}

// The sheet's selector matches only a button whose object name is "transfer".
void styleTransferButton(QPushButton* button, bool local, bool hasSelection, bool dark)
{
    const TransferButtonLook look = transferButtonLook(hasSelection, dark);
    const QColor fill = QColor::fromRgba(look.fill);
    const QColor text = QColor::fromRgba(look.text);
    const QString sheet = QStringLiteral("QPushButton#transfer { background-color: rgba(%1, %2, %3, %4); color: %5; "
                                         "border: none; border-radius: 5px; padding: 5px 12px; }")
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha())
                              .arg(text.name());
    // Setting a sheet repolishes the button: only when it changes.
    if (button->styleSheet() != sheet) {
        button->setStyleSheet(sheet);
    }
    button->setIcon(tintedPicture(local ? QStringLiteral(":/assets/arrow_forward.svg")
                                        : QStringLiteral(":/assets/arrow_back.svg"),
                                  text, 16));
    // "Send" is followed by its arrow; the arrow comes before "Receive".
    button->setLayoutDirection(local ? Qt::RightToLeft : Qt::LeftToRight);
}

} // namespace app
