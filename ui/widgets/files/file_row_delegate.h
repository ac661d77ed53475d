#pragma once

#include "models/files/file_records.h"

#include <QStyledItemDelegate>

#include <functional>

class QPushButton;

namespace app {

// Paints the rows of a pane's file list: one rounded card per row (5 units),
// bright blue while selected, with a blue border around the row whose
// context menu is open; the name after its folder, file or drive icon, the
// other texts smaller and grey.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `rightClicked` answers the entry whose context menu is open, if any.
    FileRowDelegate(std::function<EntryPtr()> rightClicked, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<EntryPtr()> rightClicked_;
};

// The colours of a row as the list model hands them out.
constexpr quint32 kSelectedRowColor = 0xFF2C8CFF;
constexpr quint32 kSecondaryTextColor = 0xFF949494;

// The transfer button's look for a selection that is empty or not, in a
// light or dark theme: fill and text colours as ARGB.
struct TransferButtonLook {
    quint32 fill;
    quint32 text;
};
TransferButtonLook transferButtonLook(bool hasSelection, bool dark);
// Restyles the pane's transfer button ("Send" with an arrow to the right, or
// an arrow to the left and "Receive").
void styleTransferButton(QPushButton* button, bool local, bool hasSelection, bool dark);

} // namespace app
