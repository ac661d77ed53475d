/*
 * Shows the file operations of the selected client as a scrolling list of cards, or a placeholder
 * while there are none. The page hands the file model's current log list to a row model, which
 * turns the list's single "changed" signal into the inserts, resets and data changes a Qt view
 * expects. The delegate draws each row from a copy of its log entry, which it fetches through a
 * custom role. Row inserts and resets also lead back to the page, which then chooses between list
 * and placeholder.
 */
#include "pages/cm/server_page_file_log.h"

#include "services/theme/my_theme.h"
#include "widgets/base/plain_text.h"
#include "models/shell/formats.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Lets a whole log entry travel in a QVariant from the row model's data() to the delegate's
// paint(). The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(app::CmFileLog)

namespace app {
namespace {

constexpr int kCardHeight = 86;
constexpr int kIconColumn = 64;

struct ActionLook {
    QString picture;
    const char* word;
};

// The word is an untranslated key and never null: an action without a look gives "", so callers
// can test its first character to learn whether there is a word to draw.
ActionLook lookOf(CmFileAction action)
{
    switch (action) {
    case CmFileAction::remoteToLocal:
        return {QStringLiteral(":/assets/arrow_forward.svg"), "Send"};
    case CmFileAction::localToRemote:
        return {QStringLiteral(":/assets/arrow_back.svg"), "Receive"};
    case CmFileAction::remove:
        return {QStringLiteral(":/assets/delete.svg"), "Delete"};
    case CmFileAction::createDir:
        return {QStringLiteral(":/assets/folder_new.svg"), "Create Folder"};
    case CmFileAction::rename:
        return {QStringLiteral(":/assets/edit.svg"), "Rename"};
    case CmFileAction::none:
        break;
    }
    return {QString(), ""};
}

} // namespace

int CmFileLogDelegate::iconColumnWidth(const QFontMetrics& fm) const
{
    // As wide as the widest action word needs, so that no word under an
    // icon is cut ("Create Folder" is wider than the icon column).
    int widest = 0;
    for (const CmFileAction action : {CmFileAction::remoteToLocal, CmFileAction::localToRemote, CmFileAction::remove,
                                      CmFileAction::createDir, CmFileAction::rename}) {
        const QString word = QString::fromLatin1(lookOf(action).word);
        widest = std::max(widest, fm.horizontalAdvance(translate_ ? translate_(word) : word));
    }
    // The 8 extra pixels are a margin around the widest word: a word of 80 pixels gives a column
    // of 88, while one of 40 stays at the minimum of 64.
    return std::max(kIconColumn, widest + 8);
}

// Switches the rows to another client's list; null leaves the model empty. The former list is
// disconnected first, or its changes would go on altering rows that now belong to the new one.
void CmFileLogRows::show(CmFileLogList* list)
{
    if (list_) {
        disconnect(list_, nullptr, this, nullptr);
    }
    beginResetModel();
    list_ = list;
    // shown_ is the number of rows the view has been told about, and rowCount() answers with it
    // and not with the list's size. It may change only between a begin and an end call, because Qt
    // requires the count to match the announced changes.
    shown_ = list ? static_cast<int>(list->rows.size()) : 0;
    endResetModel();
    if (!list) {
        return;
    }
    connect(list, &CmFileLogList::changed, this, [this] {
        const int count = list_ ? static_cast<int>(list_->rows.size()) : 0;
        // Growth is taken as rows added at the end: with 3 rows shown and 5 in the list, rows 3 to
        // 4 are inserted and the view keeps its scroll position. When the list shrinks nothing
        // tells which rows went, so the whole model is reset.
        if (count > shown_) {
            beginInsertRows({}, shown_, count - 1);
            shown_ = count;
            endInsertRows();
        } else if (count < shown_) {
            beginResetModel();
            shown_ = count;
            endResetModel();
        }
        // The signal doesn't say which entry changed, and progress alters entries without changing
        // their number, so all the rows are announced as changed.
        if (shown_ > 0) {
            emit dataChanged(index(0), index(shown_ - 1));
        }
    });
}

int CmFileLogRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

QVariant CmFileLogRows::data(const QModelIndex& index, int role) const
{
    // The list can already be shorter than shown_ before its change signal arrives, so the row is
    // checked against the list itself.
    if (!list_ || !index.isValid() || index.row() >= list_->rows.size()) {
        return {};
    }
    const CmFileLog& log = list_->rows[index.row()];
    if (role == LogRole) {
        return QVariant::fromValue(log);
    }
    if (role == Qt::DisplayRole) {
        return log.path;
    }
    return {};
}

// paint() relies on this order: the action word comes first if there is one, and the percentage
// comes last while a job with a known size is in progress. A sending job with 250 of 1000 bytes
// done gives the word, path, total, speed and the percentage for 0.25. A line added at either end
// would be taken for one of those two.
QStringList CmFileLogDelegate::texts(const CmFileLog& log) const
{
    const auto tr = [this](const char* text) {
        const QString t = QString::fromLatin1(text);
        return translate_ ? translate_(t) : t;
    };
    QStringList out;
    const ActionLook look = lookOf(log.action);
    if (*look.word) {
        out << tr(look.word);
    }
    out << log.path;
    const bool inProgress = log.state == JobState::inProgress;
    if (log.totalSize > 0) {
        out << tr("Total") + QLatin1Char(' ') + readableFileSize(static_cast<double>(log.totalSize));
    }
    if (log.totalSize > 0 && inProgress) {
        out << tr("Speed") + QLatin1Char(' ') + readableFileSize(log.speed) + QStringLiteral("/s");
    }
    if (log.isTransfer() && !inProgress) {
        out << log.display(translate_);
    }
    if (log.totalSize > 0 && inProgress) {
        const double ratio = static_cast<double>(log.finishedSize) / static_cast<double>(log.totalSize);
        out << percentText(ratio);
    }
    return out;
}

void CmFileLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const CmFileLog log = index.data(CmFileLogRows::LogRole).value<CmFileLog>();
    const QRect card = option.rect.adjusted(8, 4, -8, -4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->setBrush(option.palette.color(QPalette::Base));
    painter->drawRoundedRect(card, 8, 8);
    painter->setPen(option.palette.color(QPalette::Text));
    const ActionLook look = lookOf(log.action);
    QFontMetrics fm(option.font);
    const int iconColumn = iconColumnWidth(fm);
    const QRect iconArea(card.left(), card.top() + 8, iconColumn, card.height() - 16);
    if (!look.picture.isEmpty()) {
        constexpr int kPicture = 24;
        // Leaves out the bottom line of the column, where the action word goes, and centres the
        // picture in what remains.
        const QRect pictureArea = iconArea.adjusted(0, 0, 0, -fm.height());
        const QRect at(pictureArea.center().x() - kPicture / 2, pictureArea.center().y() - kPicture / 2, kPicture, kPicture);
        painter->drawPixmap(at, tintedPicture(look.picture, option.palette.color(QPalette::Text), kPicture).pixmap(kPicture, kPicture));
    }
    QStringList lines = texts(log);
    if (*look.word) {
        painter->drawText(QRect(iconArea.left(), iconArea.bottom() - fm.height(), iconArea.width(), fm.height()),
                          Qt::AlignCenter, lines.takeFirst());
    }
    // Must be the same condition under which texts() adds the percentage; otherwise takeLast()
    // would remove an ordinary line or the percentage would be drawn among the text. It also keeps
    // a zero total out of the division below.
    const bool inProgress = log.state == JobState::inProgress && log.totalSize > 0;
    QString percent;
    if (inProgress) {
        percent = lines.takeLast();
    }
    const int textLeft = card.left() + iconColumn + 4;
    const int textWidth = card.right() - textLeft - 8;
    int y = card.top() + 6;
    for (const QString& line : std::as_const(lines)) {
        painter->drawText(QRect(textLeft, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(line, Qt::ElideMiddle, textWidth));
        y += fm.height();
    }
    if (inProgress) {
        const QRectF bar(textLeft, card.bottom() - fm.height() - 6, textWidth, fm.height());
        // Clamped so that the fill stays inside its track even if more bytes are reported than the
        // total. The percentage text comes from texts(), which doesn't clamp.
        const double ratio = std::clamp(static_cast<double>(log.finishedSize) / static_cast<double>(log.totalSize), 0.0, 1.0);
        painter->setPen(Qt::NoPen);
        // The track is the text colour mixed 20 % into the card's ground, in
        // either theme: the percentage in the text colour stays readable on
        // it (a fixed light grey left white figures unreadable in the dark one).
        const QColor base = option.palette.color(QPalette::Base);
        painter->setBrush(QColor::fromRgba(lerpColor(base.rgba(), option.palette.color(QPalette::Text).rgba(), 0.2)));
        painter->drawRoundedRect(bar, 3, 3);
        painter->setBrush(QColor::fromRgba(0xFF0071FF));
        painter->drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * ratio, bar.height())), 3, 3);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(bar, Qt::AlignCenter, percent);
    }
    painter->restore();
}

// Five text lines plus margins, but at least 86 pixels: a font height of 14 gives exactly 86, and
// 15 gives 91. That leaves room for the lines at the top and the progress bar at the bottom.
QSize CmFileLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), std::max(kCardHeight, QFontMetrics(option.font).height() * 5 + 16)};
}

CmFileLogPage::CmFileLogPage(CmFileModel& model, Translate translate, QWidget* parent)
    : QWidget(parent), model_(&model)
{
    setObjectName(QStringLiteral("CmFileLogPage"));
    stack_ = new QStackedLayout(this);
    emptyBox_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(emptyBox_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(textColourPicture(QStringLiteral(":/assets/transfer.svg"), 32), 0, Qt::AlignHCenter);
    empty_ = new QLabel(translate ? translate(QStringLiteral("No transfers in progress")) : QStringLiteral("No transfers in progress"),
                        emptyBox_);
    showPlain(empty_);
    empty_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(empty_);
    emptyColumn->addStretch(1);
    stack_->addWidget(emptyBox_);
    rows_ = new CmFileLogRows(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("CmFileLogList"));
    list_->setModel(rows_);
    // The translate function is moved into the delegate here, so the placeholder text above has to
    // be translated before this line.
    list_->setItemDelegate(new CmFileLogDelegate(std::move(translate), list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(list_);
    connect(&model, &CmFileModel::currentChanged, this, [this] {
        if (model_) {
            rows_->show(model_->currentClientLogs());
        }
        follow();
    });
    // Connected before the first show(), so the reset it causes already picks the right view. A
    // list that starts empty switches from the placeholder to the cards with its first inserted
    // row.
    connect(rows_, &QAbstractItemModel::rowsInserted, this, &CmFileLogPage::follow);
    connect(rows_, &QAbstractItemModel::modelReset, this, &CmFileLogPage::follow);
    rows_->show(model.currentClientLogs());
    follow();
}

// Goes by the row model's count and not by the log list, so it agrees with what the view has been
// told.
void CmFileLogPage::follow()
{
    stack_->setCurrentWidget(rows_->rowCount() > 0 ? static_cast<QWidget*>(list_) : emptyBox_);
}

} // namespace app
