/*
 * Shows one side of a file transfer, local or remote, as a pane with a path bar, tool buttons and
 * a sortable table. Clicks, keys and menu entries end in calls on the FileController; its
 * directoryChanged signal then makes the model relist and the pane clear the selection and rebuild
 * the crumbs. The selection lives in the controller's SelectedItems, not in the table view, and
 * the model paints it through its colour roles. The path bar has three pages, switched by
 * setStatus(). Column widths follow the window's width, so they are first set when the pane is
 * shown.
 */
#include "widgets/files/file_manager_view.h"

#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "widgets/base/branding.h"
#include "widgets/base/circular_progress.h"
#include "widgets/base/delayed_tooltip.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/base/plain_text.h"
#include "widgets/base/draggable_divider.h"
#include "widgets/files/file_row_delegate.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/base/list_search_action_listener.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/session/ffi.h"
#include "models/files/file_controller.h"
#include "models/files/file_model.h"
#include "models/base/observable.h"
#include "models/files/path_util.h"
#include "models/shell/formats.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace app {

// A new listing or sort order resets the whole model, while a changed selection only repaints: the
// rows stay the same and data() answers other colours for them.
FileListModel::FileListModel(FileController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller)
{
    connect(&controller, &FileController::directoryChanged, this, [this] { relist(); });
    connect(&controller, &FileController::sortChanged, this, [this] { relist(); });
    relist();
    connect(&controller.selectedItems(), &SelectedItems::changed, this, [this] {
        // An empty model has no valid index to span, so nothing is emitted for it.
        if (rowCount() > 0) {
            emit dataChanged(index(0, 0), index(rowCount() - 1, 2), {Qt::BackgroundRole, Qt::ForegroundRole});
        }
    });
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children. columnCount()
    // answers the same way.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

// Any row number may be passed. QTableView::indexAt() beside the rows gives row -1, which comes
// back as null, so callers test the entry instead of the index.
EntryPtr FileListModel::entryAt(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row] : nullptr;
}

// The filter is a case-sensitive substring of the name, unlike the type-ahead, which lowers the
// names first. It stays set when the folder changes, and relist() applies it to the new listing
// too.
void FileListModel::setFilter(const QString& text)
{
    filter_ = text;
    relist();
}

void FileListModel::relist()
{
    // A zone changed since the last listing shows from this one on.
    ::tzset();
    // The rows may change only between the begin and end calls, as the view drops its indexes
    // there. The rows share their entries with the controller's directory and keep its order, so
    // sorting is left to the controller.
    beginResetModel();
    rows_.clear();
    for (const EntryPtr& e : controller_.directory().entries) {
        if (filter_.isEmpty() || e->name.contains(filter_, Qt::CaseSensitive)) {
            rows_.append(e);
        }
    }
    endResetModel();
}

QString FileListModel::formatModified(const Entry& entry)
{
    // The C library's local time, written out by hand: QDateTime reads the
    // zone again on every conversion, which in a listing of 100,000 entries
    // costs more than all the rest. relist() reads the zone once a listing.
    const auto seconds = static_cast<time_t>(entry.modifiedTime);
    struct tm local {};
    // The comparison catches a time that does not fit time_t, which the cast would have changed.
    // Such a time, or one the C library cannot break down, takes the slower QDateTime way to the
    // same format.
    if (static_cast<qint64>(seconds) != entry.modifiedTime || !localtime_r(&seconds, &local)) {
        return entry.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The text fits the
    // 64 bytes even for the largest year, so n is its full length.
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text, n);
}

// Answers the cell from the entry and the controller's present selection; nothing is cached, so a
// change of selection needs only the repaint the constructor asks for.
QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    const EntryPtr e = entryAt(index.row());
    if (!e) {
        return {};
    }
    const bool selected = controller_.selectedItems().contains(e);
    switch (role) {
    case Qt::ToolTipRole:
        // Each cell's tooltip is its own text in full, shown as it is: the
        // other side chose the names.
        return plainToolTip(data(index, Qt::DisplayRole).toString());
    case Qt::DisplayRole:
        if (index.column() == 0) {
            return e->name;
        }
        if (index.column() == 1) {
            return e->isDrive() ? QString() : formatModified(*e);
        }
        // The size shows for files alone; folders and drives leave the column blank.
        return e->isFile() ? readableFileSize(static_cast<double>(e->size)) : QString();
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(iconOf(*e)) : QVariant();
    case Qt::BackgroundRole:
        // An empty variant leaves the colour to the view's own palette, so unselected rows follow
        // the theme.
        return selected ? QVariant(QColor::fromRgba(kSelectedRowColor)) : QVariant();
    case Qt::ForegroundRole:
        // The name in the text colour (white on a selected row), the other
        // texts grey (white at 70 % on a selected row).
        if (index.column() == 0) {
            return selected ? QVariant(QColor(Qt::white)) : QVariant();
        }
        // The alpha of 178 out of 255 is the 70 %.
        return selected ? QVariant(QColor(255, 255, 255, 178)) : QVariant(QColor::fromRgba(kSecondaryTextColor));
    case Qt::FontRole: {
        if (index.column() == 0) {
            return {};
        }
        QFont font;
        font.setPixelSize(index.column() == 1 ? 12 : 10);
        return font;
    }
    case Qt::UserRole:
        // Which entry the row shows, for the delegate's right-click border.
        return QVariant::fromValue(reinterpret_cast<quintptr>(e.get()));
    case Qt::UserRole + 1:
        return e->isDrive();
    default:
        return {};
    }
}

// The icons are made once, on the first call, and shared by both panes and the location menu. A
// drive is tested first, so it gets the disk picture whatever isDirectory() says of it.
QIcon FileListModel::iconOf(const Entry& entry)
{
    static const QIcon folder(QStringLiteral(":/assets/folder.svg"));
    static const QIcon file(QStringLiteral(":/assets/file.svg"));
    static const QIcon drive(QPixmap::fromImage(iconHardDrive()));
    if (entry.isDrive()) {
        return drive;
    }
    return entry.isDirectory() ? folder : file;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The order must match the columns of data() and the same table in the sectionClicked handler,
    // or a click would sort by another column than the one it marks. The section must be 0 to 2.
    static const SortBy keys[] = {SortBy::name, SortBy::modified, SortBy::size};
    QString label = toString(keys[section]);
    if (controller_.sortBy() == keys[section]) {
        // An upward triangle marks ascending order, a downward one descending, on the sorted
        // column alone.
        label += controller_.sortAscending() ? QStringLiteral(" \u25B2") : QStringLiteral(" \u25BC");
    }
    return label;
}

namespace {

// The panes' menus: 20-high lines and thin dividers, as every menu of the application.
const MenuConfig kFileMenuLook{20, 3, std::nullopt};
const QMargins kMenuEntryPadding(12, 0, 12, 0);

// A flat button showing `text`, with `tip` as its tooltip.
QToolButton* toolButton(const QString& text, const QString& tip, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    return b;
}

// A flat button showing one of our pictures in the text colour, with its
// (translated) text as the tooltip.
QToolButton* iconButton(const QString& picture, const QString& tip, const QString& name, QWidget* parent)
{
    auto* b = toolButton(QString(), tip, name, parent);
    b->setIconSize(QSize(18, 18));
    // The colour is drawn into the picture itself, so a changed palette needs a new picture.
    followPalette(b, [b, picture] {
        b->setIcon(tintedPicture(picture, b->palette().color(QPalette::ButtonText), 18));
    });
    return b;
}

// The label carries its picture's path in this dynamic property, so drawPlatform() can run again
// for a new theme without asking the core a second time.
constexpr char kPlatformAsset[] = "platformAsset";

// The side's platform picture, once the core has named the platform: a
// single-colour picture in the text colour of the theme, as the grey it is
// drawn in stands out from the dark theme's ground by less than 3:1.
void drawPlatform(QLabel* label)
{
    const QString asset = label->property(kPlatformAsset).toString();
    // Until the core has answered there is no path and the label keeps its null pixmap. The
    // directoryChanged handler reads that as the sign to ask again.
    if (!asset.isEmpty()) {
        label->setPixmap(tintedPicture(asset, themeTextColor(label), 50).pixmap(50, 50));
    }
}

} // namespace

// The model is created before the body runs, so it is connected to directoryChanged ahead of the
// pane. Qt calls slots in the order of connection: the rows are new by the time the pane clears
// the selection and rebuilds the crumbs.
FileManagerView::FileManagerView(FileController& controller, FFI& session, engine::Engine& engine, QWidget* parent)
    : QWidget(parent), controller_(controller), session_(&session), engine_(engine), model_(new FileListModel(controller, this))
{
    setObjectName(controller.isLocal() ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);

    // Header: the side's platform picture and its name.
    auto* header = new QHBoxLayout;
    // The platform's picture once the core names it; a spinner until then.
    auto* platformBox = new QStackedWidget(this);
    platformBox->setFixedSize(50, 50);
    platformWait_ = new CircularProgress(platformBox);
    platformWait_->setObjectName(QStringLiteral("platformWait"));
    platform_ = new QLabel(platformBox);
    platform_->setObjectName(QStringLiteral("platformImage"));
    platform_->setScaledContents(true);
    followPalette(platform_, [label = platform_] { drawPlatform(label); });
    // A stacked widget shows the page added first, so the spinner must go in before the picture.
    platformBox->addWidget(platformWait_);
    platformBox->addWidget(platform_);
    header->addWidget(platformBox);
    auto* title = new QLabel(translate(engine, controller.isLocal() ? QStringLiteral("Local Computer")
                                                                : QStringLiteral("Remote Computer")),
                             this);
    title->setObjectName(QStringLiteral("paneTitle"));
    QFont f = title->font();
    f.setPixelSize(18);
    title->setFont(f);
    header->addWidget(title, 1);
    column->addLayout(header);
    // This first try may come too early for the core; loadPlatform() then returns quietly or gets
    // no name, and the directoryChanged handler tries again.
    loadPlatform();

    // Navigation: back, up, the location, search and refresh.
    auto* nav = new QHBoxLayout;
    auto* back = iconButton(QStringLiteral(":/assets/arrow_back.svg"), translate(engine, QStringLiteral("Back")), QStringLiteral("Back"), this);
    auto* up = iconButton(QStringLiteral(":/assets/arrow_upward.svg"), translate(engine, QStringLiteral("Parent directory")), QStringLiteral("Parent directory"), this);
    locationStack_ = new QStackedWidget(this);
    locationStack_->setObjectName(QStringLiteral("locationBar"));

    // The breadcrumb: crumbs in a row that scrolls sideways, then the arrow
    // of the location menu. A tap beside the crumbs edits the path.
    breadRow_ = new QWidget(locationStack_);
    breadRow_->setObjectName(QStringLiteral("breadRow"));
    auto* breadLayout = new QHBoxLayout(breadRow_);
    breadLayout->setContentsMargins(0, 0, 0, 0);
    breadLayout->setSpacing(0);
    crumbScroll_ = new QScrollArea(breadRow_);
    crumbScroll_->setFrameShape(QFrame::NoFrame);
    crumbScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the crumb row grow to the viewport's width, which leaves room beside short paths for
    // the tap that edits them.
    crumbScroll_->setWidgetResizable(true);
    crumbs_ = new QWidget(crumbScroll_);
    crumbs_->setObjectName(QStringLiteral("crumbs"));
    auto* crumbLayout = new QHBoxLayout(crumbs_);
    crumbLayout->setContentsMargins(0, 0, 0, 0);
    crumbLayout->setSpacing(2);
    crumbScroll_->setWidget(crumbs_);
    // A tap beside the crumbs lands on the viewport, the crumb row or the outer row, depending on
    // the spot, so all three are watched. The crumbs are buttons and take their own clicks.
    crumbScroll_->viewport()->installEventFilter(this);
    crumbs_->installEventFilter(this);
    breadRow_->installEventFilter(this);
    auto* arrow = iconButton(QStringLiteral(":/assets/expand_more.svg"), QString(), QStringLiteral("locationMenuButton"), breadRow_);
    breadLayout->addWidget(crumbScroll_, 1);
    breadLayout->addWidget(arrow);
    connect(arrow, &QToolButton::clicked, this, [this] { openLocationMenu(); });

    location_ = new QLineEdit(locationStack_);
    location_->setObjectName(QStringLiteral("location"));
    location_->addAction(QIcon::fromTheme(QStringLiteral("folder")), QLineEdit::LeadingPosition);
    location_->installEventFilter(this);
    search_ = new QLineEdit(locationStack_);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->addAction(QIcon::fromTheme(QStringLiteral("edit-find")), QLineEdit::LeadingPosition);
    search_->installEventFilter(this);
    locationStack_->addWidget(breadRow_);
    locationStack_->addWidget(location_);
    locationStack_->addWidget(search_);
    // One fixed height for the three pages, so changing between them does not move the rest of the
    // pane.
    locationStack_->setFixedHeight(location_->sizeHint().height());

    searchButton_ = toolButton(QString(), translate(engine, QStringLiteral("Search")), QStringLiteral("Search"), this);
    searchButton_->setIconSize(QSize(18, 18));
    // Unlike the other buttons this one has two pictures, chosen by status_, so it does not go
    // through iconButton().
    followPalette(searchButton_, [this] { paintSearchButton(); });
    auto* refresh = iconButton(QStringLiteral(":/assets/refresh.svg"), translate(engine, QStringLiteral("Refresh File")), QStringLiteral("Refresh File"), this);
    nav->addWidget(back);
    nav->addWidget(up);
    nav->addWidget(locationStack_, 1);
    nav->addWidget(searchButton_);
    nav->addWidget(refresh);
    column->addLayout(nav);
    connect(back, &QToolButton::clicked, this, [this] {
        // The selection belongs to the folder being left, so it goes before the move is asked for.
        controller_.selectedItems().clear();
        controller_.goBack();
    });
    connect(up, &QToolButton::clicked, this, [this] {
        controller_.selectedItems().clear();
        controller_.goToParentDirectory();
    });
    connect(refresh, &QToolButton::clicked, this, [this] { controller_.refresh(); });
    connect(searchButton_, &QToolButton::clicked, this, [this] {
        // There is no branch for the path field, as setStatus() disables this button while it
        // shows.
        if (status_ == LocationStatus::bread) {
            setStatus(LocationStatus::fileSearchBar);
        } else if (status_ == LocationStatus::fileSearchBar) {
            // Clearing the field from code does not emit textEdited, so the filter has to be reset
            // by hand here, or the list would stay filtered behind an empty field.
            onSearchText(QString());
            search_->clear();
            setStatus(LocationStatus::bread);
        }
    });
    connect(location_, &QLineEdit::returnPressed, this, [this] { controller_.openDirectory(location_->text()); });
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { onSearchText(text); });
    // Return opens the typed text as a path, as in the location field; filtering has already
    // happened while typing.
    connect(search_, &QLineEdit::returnPressed, this, [this] { controller_.openDirectory(search_->text()); });

    // Tools, with the transfer button facing the other pane.
    auto* tools = new QHBoxLayout;
    auto* home = iconButton(QStringLiteral(":/assets/home.svg"), translate(engine, QStringLiteral("Home")),
                            QStringLiteral("Home"), this);
    auto* mkdir = iconButton(QStringLiteral(":/assets/folder_new.svg"),
                             translate(engine, QStringLiteral("Create Folder")), QStringLiteral("Create Folder"), this);
    auto* more = iconButton(QStringLiteral(":/assets/more_vert.svg"), translate(engine, QStringLiteral("More")),
                            QStringLiteral("More"), this);
    auto* remove = iconButton(QStringLiteral(":/assets/delete.svg"), translate(engine, QStringLiteral("Delete")),
                              QStringLiteral("Delete"), this);
    // Nothing is selected at first. Delete and the transfer button are switched on by the
    // selection's changed signal below.
    remove->setEnabled(false);
    auto* send = new QPushButton(translate(engine, controller.isLocal() ? QStringLiteral("Send") : QStringLiteral("Receive")),
                                 this);
    send->setObjectName(QStringLiteral("transfer"));
    send->setEnabled(false);
    if (controller.isLocal()) {
        tools->addWidget(home);
        tools->addWidget(mkdir);
        tools->addWidget(remove);
        tools->addWidget(more);
        tools->addStretch(1);
        tools->addWidget(send);
    } else {
        tools->addWidget(send);
        tools->addStretch(1);
        tools->addWidget(home);
        tools->addWidget(mkdir);
        tools->addWidget(remove);
        tools->addWidget(more);
    }
    column->addLayout(tools);
    connect(home, &QToolButton::clicked, this, [this] { controller_.goToHomeDirectory(); });
    connect(mkdir, &QToolButton::clicked, this, [this] { controller_.createFolderAction(); });
    connect(more, &QToolButton::clicked, this, [this] { openMoreMenu(); });
    connect(send, &QPushButton::clicked, this, [this] {
        // otherPaneData() holds a function that may be unset. It is called at the moment of the
        // press, so the transfer gets the other pane's state as it is then.
        if (controller_.otherPaneData()) {
            controller_.sendFiles(controller_.selectedItems(), controller_.otherPaneData()());
        }
        // A second press must not send the same entries again.
        controller_.selectedItems().clear();
    });
    connect(remove, &QToolButton::clicked, this, [this] { controller_.removeAction(controller_.selectedItems()); });
    // The button's look depends on both the theme and the selection, so the same function is run
    // from followPalette() and from the changed signal.
    auto restyle = [this, send] {
        styleTransferButton(send, controller_.isLocal(), !controller_.selectedItems().items().isEmpty(),
                            themePaletteAt(this).isDark);
    };
    followPalette(this, restyle);
    connect(&controller.selectedItems(), &SelectedItems::changed, send, [this, send, remove, restyle] {
        send->setEnabled(controller_.selectedItems().valid());
        remove->setEnabled(controller_.selectedItems().valid());
        restyle();
    });

    // The list: uniform rows, no widget per row.
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("fileList"));
    list_->setModel(model_);
    // The view's own selection is off, because the selected rows are those in SelectedItems; with
    // both on, two selections could disagree on screen.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    // With fixed row heights the view need not measure the rows, which matters in long listings.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(30);
    list_->horizontalHeader()->setFixedHeight(25);
    list_->horizontalHeader()->setSectionsClickable(true);
    // The columns always fit: the size column takes what the others leave.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->horizontalHeader()->setStretchLastSection(true);
    // The boundaries between the columns move by the dividers alone.
    dividers_[0] = new DraggableDivider([this](double dx) { onDrag(nameWidth_, modifiedWidth_, dx); },
                                        list_->horizontalHeader());
    dividers_[1] = new DraggableDivider([this](double dx) { onDrag(modifiedWidth_, sizeWidth_, dx); },
                                        list_->horizontalHeader());
    // The dividers lie on the header outside any layout, so they are placed again whenever a
    // section or the header itself changes its geometry.
    connect(list_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { placeDividers(); });
    connect(list_->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { placeDividers(); });
    new ListSearchActionListener(
        list_, typeAhead_, [this](const QString& t) { onNext(t); }, [this](const QString& t) { onSearch(t); });
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate asks for the right-clicked entry through this function, so a change of
    // rightClicked_ shows only after the viewport is repainted.
    list_->setItemDelegate(new FileRowDelegate([this] { return rightClicked_; }, list_));
    list_->setFrameShape(QFrame::NoFrame);
    // Each cell's full text, once the pointer rests on it for half a second.
    new DelayedToolTip(list_->viewport(), 500, [this](QPoint at) {
        // Beside the rows the index is invalid, data() answers nothing and the text is empty.
        return model_->data(list_->indexAt(at), Qt::ToolTipRole).toString();
    });
    // Keys go to the table itself but mouse events to its viewport, so both get the filter: this
    // one for Ctrl+A, the viewport's for clicks and for the pointer entering.
    list_->installEventFilter(this);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(list_, 1);
    connect(list_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        // Renaming needs a peer of 1.3.0 or newer, in either pane.
        if (!session_ || compareVersions(session_->ffiModel().pi().version, QStringLiteral("1.3.0")) < 0) {
            return;
        }
        // For a scroll area the requested position is already in viewport coordinates, as
        // indexAt() expects. The entry is the one under the pointer, and the selection is left as
        // it is.
        const EntryPtr entry = model_->entryAt(list_->indexAt(at).row());
        if (!entry || entry->isDrive()) {
            return;
        }
        rightClicked_ = entry;
        list_->viewport()->update();
        auto rename = std::make_shared<MenuEntryButton>();
        rename->text = translate(engine_, QStringLiteral("Rename"));
        rename->padding = kMenuEntryPadding;
        rename->dismissOnClicked = true;
        QPointer<FileManagerView> self(this);
        // The callback holds the entry itself, not its row, so a relisting while the menu is open
        // cannot turn the rename to another file. The guarded pointer covers a pane closed in the
        // meantime.
        rename->proc = [self, entry] {
            if (self) {
                self->controller_.renameAction(entry);
            }
        };
        PopupMenuRoute* menu = material_mod_popup_menu::openMenuAt(this, {rename}, list_->viewport()->mapToGlobal(at),
                                                                   kFileMenuLook);
        menu->setObjectName(QStringLiteral("rowMenu"));
        connect(menu, &PopupMenuRoute::dismissed, this, [this] {
            rightClicked_.reset();
            list_->viewport()->update();
        });
    });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        static const SortBy keys[] = {SortBy::name, SortBy::modified, SortBy::size};
        const SortBy key = keys[section];
        // A click on the sorted column turns the order round; another column starts ascending.
        // Sorted by name, a first click on the size column gives ascending sizes and a second one
        // descending.
        controller_.changeSortStyle(key, controller_.sortBy() == key ? !controller_.sortAscending() : true);
        // The arrow is part of the header text and may have moved from one column to another, so
        // the three sections are read again.
        emit model_->headerDataChanged(Qt::Horizontal, 0, 2);
    });
    list_->viewport()->installEventFilter(this);
    connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { openRow(i.row()); });
    connect(&controller, &FileController::directoryChanged, this, [this] {
        // The session is known to the core once its first listing came.
        if (platform_->pixmap().isNull()) {
            loadPlatform();
        }
        // A refresh or a new sort may bring other entry objects, and the old ones must not stay
        // selected. This runs for each listing, not just for a new folder.
        controller_.selectedItems().clear();
        rebuildLocation();
        scrollCrumbsToEnd();
    });
    // Fills the path bar from the directory the controller already holds, without waiting for its
    // next signal.
    rebuildLocation();
}

// Asks the core for this side's platform name and swaps the spinner for its picture. Without a
// session, an engine or a binding it returns, and may be called again later at no cost.
void FileManagerView::loadPlatform()
{
    if (!session_ || !session_->engine() || !session_->engine()->registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    const QPointer<QLabel> image(platform_);
    // The last argument picks the side: true asks for the remote platform, false for the local
    // one.
    auto future = coreOf(*session_->engine()).sessionGetPlatform(session_->sessionId(), !controller_.isLocal());
    coro::onResult(this, future, [image](const QString& name) {
        if (image && !name.isEmpty()) {
            // The path must be stored before drawPlatform(), which reads it from the label. An
            // empty name leaves the spinner turning.
            image->setProperty(kPlatformAsset, QStringLiteral(":/") + platformImageAsset(name));
            drawPlatform(image);
            // The label was added to the stacked widget, which made that its parent, so the cast
            // holds as long as the label stays a page of it.
            static_cast<QStackedWidget*>(image->parentWidget())->setCurrentWidget(image);
        }
    });
}

void FileManagerView::rebuildLocation()
{
    // The field is filled even while its page is hidden, so it already has the right path when it
    // is shown.
    location_->setText(controller_.directory().path);
    rebuildCrumbs();
}

void FileManagerView::rebuildCrumbs()
{
    auto* layout = static_cast<QHBoxLayout*>(crumbs_->layout());
    // Removing an item from the layout does not delete its widget, and a crumb left behind would
    // still be found by crumbTexts(). The closing stretch has no widget, and deleting null does
    // nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool windows = controller_.options().isWindows;
    const QString path = controller_.directory().path;
    auto addCrumb = [&](const QString& text, const QString& target) {
        auto* crumb = new QToolButton(crumbs_);
        crumb->setObjectName(QStringLiteral("crumb"));
        crumb->setAutoRaise(true);
        // A button reads a single ampersand as a mnemonic, so the folder name is escaped for
        // display. The target keeps the raw path.
        crumb->setText(plainMnemonicText(text));
        // The target is copied into the handler, as the loop below goes on extending its own.
        connect(crumb, &QToolButton::clicked, this, [this, target] { controller_.openDirectory(target); });
        layout->addWidget(crumb);
    };
    if (windows && path == QLatin1String("/")) {
        // A Windows side's top level is its list of drives.
        addCrumb(translate(engine_, QStringLiteral("This PC")), QStringLiteral("/"));
    } else {
        const QStringList parts = PathUtil::split(path, windows);
        QString target;
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0) {
                auto* sep = new QLabel(QStringLiteral("\u203A"), crumbs_);
                sep->setObjectName(QStringLiteral("crumbSeparator"));
                layout->addWidget(sep);
            }
            // The path grows part by part: the third crumb opens the first three parts joined, and
            // the last one opens the present folder.
            target = PathUtil::join(target, parts[i], windows);
            addCrumb(parts[i], target);
        }
    }
    // The stretch keeps the crumbs at the left and takes up the rest of the row.
    layout->addStretch(1);
}

// Gives the crumbs' names as the folders have them, undoing the doubled ampersand of the button
// texts: a crumb set to R&&D comes back as R&D.
QStringList FileManagerView::crumbTexts() const
{
    QStringList out;
    for (auto* crumb : crumbs_->findChildren<QToolButton*>(QStringLiteral("crumb"))) {
        out << crumb->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return out;
}

void FileManagerView::scrollCrumbsToEnd()
{
    // New crumbs widen the scroll range only after they are laid out. The wait gives that time to
    // happen, and maximum() is read when the timer fires, not when the slide is requested.
    QTimer::singleShot(200, this, [this] {
        QScrollBar* bar = crumbScroll_->horizontalScrollBar();
        // With no start value set, the slide begins where the bar stands. It deletes itself when
        // done.
        auto* slide = new QPropertyAnimation(bar, "value", this);
        slide->setDuration(200);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setEndValue(bar->maximum());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void FileManagerView::paintSearchButton()
{
    // A magnifier to open the search, a cross to clear it.
    searchButton_->setIcon(tintedPicture(status_ == LocationStatus::fileSearchBar ? QStringLiteral(":/assets/close.svg")
                                                                                  : QStringLiteral(":/assets/search.svg"),
                                         searchButton_->palette().color(QPalette::ButtonText), 18));
}

// Moves the path bar between its three pages and keeps the search button's icon, tooltip and
// enabled state in step. Calling it with the present status is harmless, which the focus handling
// in eventFilter() relies on.
void FileManagerView::setStatus(LocationStatus status)
{
    // Stored before anything else: paintSearchButton() reads it, and so does eventFilter() when
    // changing the page takes the focus from a field.
    status_ = status;
    searchButton_->setEnabled(status != LocationStatus::pathLocation);
    paintSearchButton();
    searchButton_->setToolTip(status == LocationStatus::bread           ? translate(engine_, QStringLiteral("Search"))
                              : status == LocationStatus::fileSearchBar ? translate(engine_, QStringLiteral("Clear"))
                                                                        : QString());
    switch (status) {
    case LocationStatus::bread:
        locationStack_->setCurrentWidget(breadRow_);
        break;
    case LocationStatus::pathLocation:
        // Starts each edit from the present path, so text left from an abandoned edit does not
        // come back.
        location_->setText(controller_.directory().path);
        locationStack_->setCurrentWidget(location_);
        break;
    case LocationStatus::fileSearchBar:
        locationStack_->setCurrentWidget(search_);
        break;
    }
    if (status != LocationStatus::bread) {
        // The field takes the focus once it is shown, with the caret at the end.
        QLineEdit* field = status == LocationStatus::pathLocation ? location_ : search_;
        // A zero timer runs once the present event is dealt with, so the click that opened the
        // field cannot take the focus away again. With the field as context, the call is dropped
        // if the field is gone.
        QTimer::singleShot(0, field, [field] {
            field->setFocus(Qt::OtherFocusReason);
            field->end(false);
        });
    }
}

void FileManagerView::onSearchText(const QString& text)
{
    // The filter may hide selected rows, and Send or Delete would still act on them, so the
    // selection goes first.
    controller_.selectedItems().clear();
    model_->setFilter(text);
}

// Offers the top level and, on a Windows side, its drives. Those must be fetched, so there the
// menu opens when the listing arrives; elsewhere it opens at once.
void FileManagerView::openLocationMenu()
{
    const bool windows = controller_.options().isWindows;
    const QPointer<QWidget> row(breadRow_);
    auto show = [this, row, windows](const QList<EntryPtr>& drives) {
        // The row is part of the pane, so once it is gone there is nothing to hang the menu on.
        if (!row) {
            return;
        }
        QPointer<FileManagerView> self(this);
        const auto opens = [self](const QString& text, const QString& path, const QIcon& icon) {
            auto line = std::make_shared<MenuEntryButton>();
            line->text = text;
            line->icon = icon;
            line->padding = kMenuEntryPadding;
            line->dismissOnClicked = true;
            line->proc = [self, path] {
                if (self) {
                    self->controller_.openDirectory(path);
                }
            };
            return line;
        };
        MenuEntries entries{opens(windows ? translate(engine_, QStringLiteral("This PC")) : QStringLiteral("/"),
                                  QStringLiteral("/"), QIcon()),
                            std::make_shared<MenuEntryDivider>()};
        for (const EntryPtr& drive : drives) {
            // A drive's name is the peer's: shown as it came.
            entries.append(opens(plainMnemonicText(drive->name), drive->name + QLatin1Char('\\'), FileListModel::iconOf(*drive)));
        }
        if (!drives.isEmpty()) {
            entries.append(std::make_shared<MenuEntryDivider>());
        }
        // As wide as the breadcrumb row, just under it.
        MenuConfig look = kFileMenuLook;
        // Changes a copy; the shared look of the panes' menus keeps its unset width.
        look.boxWidth = row->width();
        // The row is mapped to the pane, which the menu is opened from. A row 32 high puts the
        // menu's top at 33 in the row's own coordinates, leaving a one-pixel gap.
        material_mod_popup_menu::openMenu(this, entries, QRect(row->mapTo(this, QPoint(0, row->height() + 1)), QSize(0, 0)),
                                          look)
            ->setObjectName(QStringLiteral("locationMenu"));
    };
    if (!windows || !session_) {
        show({});
        return;
    }
    // The drives are the listing of a Windows side's "/".
    FileQuestions* waiting = controller_.isLocal() ? nullptr : session_->fileModel().questions();
    if (waiting) {
        waiting->showWaiting(true);
    }
    const QPointer<FFI> session(session_);
    auto future = session_->fileModel().fileFetcher().fetchDirectory(QStringLiteral("/"), controller_.isLocal(),
                                                                      controller_.options().showHidden);
    // The plain pointer may be out of date by the time the answer comes, so it is used only while
    // the session lives and still names the same object.
    const auto stopWaiting = [session, waiting] {
        if (waiting && session && session->fileModel().questions() == waiting) {
            waiting->showWaiting(false);
        }
    };
    coro::onResult(
        this, future,
        [show, stopWaiting](const FileDirectory& directory) {
            // Both outcomes must take the waiting sign down, or it would stay up after a failed
            // listing.
            stopWaiting();
            show(directory.entries);
        },
        [show, stopWaiting](const QString& error) {
            stopWaiting();
            qCWarning(lcSession).noquote() << "buildBread fetchDirectory err=" << error;
            // After an error the menu still opens, with the top level as its one entry.
            show({});
        });
}

// Builds the menu anew at each opening, so the switch starts from the controller's present
// setting. The actions hold a guarded pointer, as they may run after the pane is closed.
void FileManagerView::openMoreMenu()
{
    QPointer<FileManagerView> self(this);
    const auto button = [self](const QString& text, std::function<void(FileController&)> action) {
        auto line = std::make_shared<MenuEntryButton>();
        line->text = text;
        line->padding = kMenuEntryPadding;
        line->dismissOnClicked = true;
        line->proc = [self, action = std::move(action)] {
            if (self) {
                action(self->controller_);
            }
        };
        return line;
    };
    // The switch shows the side's choice; toggling re-reads the folder.
    auto hidden = std::make_shared<MenuEntrySwitchSync>(
        translate(engine_, QStringLiteral("Show Hidden Files")),
        std::make_shared<ObservableBool>(controller_.options().showHidden), [self](bool on) {
            // The controller can only flip its setting, so the wanted value is compared first; a
            // repeated notice of the same value would otherwise flip it back.
            if (self && self->controller_.options().showHidden != on) {
                self->controller_.toggleShowHidden();
            }
            return coro::ready();
        });
    hidden->padding = kMenuEntryPadding;
    hidden->dismissOnClicked = true;
    const MenuEntries entries{
        hidden,
        // Every entry of the folder, whatever the search shows.
        button(translate(engine_, QStringLiteral("Select All")),
               [](FileController& c) { c.selectedItems().selectAll(c.directory().entries); }),
        button(translate(engine_, QStringLiteral("Unselect All")), [](FileController& c) { c.selectedItems().clear(); }),
    };
    material_mod_popup_menu::openMenuAt(this, entries, QCursor::pos(), kFileMenuLook)
        ->setObjectName(QStringLiteral("moreMenu"));
}

// A plain click selects one row, Ctrl toggles it and Shift spans up to it. Ctrl is tested first,
// so with both keys held the row is toggled.
void FileManagerView::onRowClicked(int row, Qt::KeyboardModifiers modifiers)
{
    const EntryPtr e = model_->entryAt(row);
    if (!e) {
        return;
    }
    SelectedItems& sel = controller_.selectedItems();
    if (modifiers & Qt::ControlModifier) {
        if (sel.contains(e)) {
            sel.remove(e);
        } else {
            sel.add(e);
        }
    } else if (modifiers & Qt::ShiftModifier) {
        // The span runs over the model's rows, so entries hidden by the filter are not picked up
        // between its ends.
        sel.selectSpan(model_->rows(), e);
    } else {
        // As adding does, a click never selects a drive.
        sel.selectAll(e->isDrive() ? QList<EntryPtr>() : QList<EntryPtr>{e});
    }
}

void FileManagerView::openRow(int row)
{
    const EntryPtr e = model_->entryAt(row);
    // Double-clicking a file does nothing; folders and drives are opened. A row out of range gives
    // null and is ignored too.
    if (e && (e->isDirectory() || e->isDrive())) {
        controller_.openDirectory(e->path);
    }
}

// Type-ahead from the top: jumps to the first entry whose lowered name starts with the prefix,
// which must therefore be in lower case. With no match the selection stays empty.
void FileManagerView::onSearch(const QString& prefix)
{
    qCDebug(lcSession).noquote() << "searching for " + prefix;
    controller_.selectedItems().clear();
    for (const EntryPtr& e : controller_.directory().entries) {
        if (e->name.toLower().startsWith(prefix)) {
            jumpToEntry(e);
            return;
        }
    }
}

// Steps to the next match after the selected entry and wraps round. With alpha, beta, bravo, beta
// selected and prefix b, the search starts at 2 and finds bravo; the next call starts at 3, finds
// nothing, restarts at 0 and returns to beta.
void FileManagerView::onNext(const QString& prefix)
{
    qCDebug(lcSession).noquote() << "searching next for " + prefix;
    const auto& entries = controller_.directory().entries;
    const auto& selected = controller_.selectedItems().items();
    qsizetype start = 0;
    if (!selected.isEmpty()) {
        const qsizetype at = entries.indexOf(selected.first());
        // A selected entry that is not in this folder gives no place to go on from, so nothing is
        // changed.
        if (at < 0) {
            return;
        }
        start = at + 1;
    }
    auto find = [&](qsizetype from) -> EntryPtr {
        for (qsizetype i = from; i < entries.size(); ++i) {
            if (entries[i]->name.toLower().startsWith(prefix)) {
                return entries[i];
            }
        }
        return nullptr;
    };
    EntryPtr match = find(start);
    if (!match) {
        qCDebug(lcSession) << "restart search from head";
        // The second pass covers the whole folder, the selected entry included, so a single match
        // is found again and stays selected.
        match = find(0);
    }
    if (!match) {
        controller_.selectedItems().clear();
        return;
    }
    jumpToEntry(match);
}

void FileManagerView::jumpToEntry(const EntryPtr& entry)
{
    // This index proves that the entry belongs to the folder. It is not the row: with a filter
    // set, the entry at index 5 may stand in row 1, so the row is looked up separately.
    const qsizetype at = controller_.directory().entries.indexOf(entry);
    if (at < 0) {
        qCDebug(lcSession).noquote() << "entry is not valid: " + entry->path;
        controller_.selectedItems().clear();
        return;
    }
    // An entry hidden by the filter has no row; it is then selected without scrolling.
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->entryAt(row) == entry) {
            list_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtTop);
            break;
        }
    }
    // Passing this one entry makes it the place from which onNext() goes on.
    controller_.selectedItems().selectAll({entry});
    qCDebug(lcSession).noquote() << "focused on " + entry->name;
}

void FileManagerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pane's top-level window is known for sure only once it is shown, and it can change if
    // the pane is moved. The filter follows it, so resizes of an old window no longer count.
    if (watchedWindow_ != window()) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    handleColumnProportions();
}

// Sets equal widths on the first call and scales them later. A window 1200 wide gives three
// columns of 138 and a minimum of 46; widened to 1800, the ratio of 1.5 makes them 207 and 69.
void FileManagerView::handleColumnProportions()
{
    const double w = window()->width();
    // Also skips a resize that changed only the height.
    if (w <= 0 || w == lastWindowWidth_) {
        return;
    }
    if (lastWindowWidth_ == 0) {
        nameWidth_ = modifiedWidth_ = sizeWidth_ = 0.115 * w;
        minWidth_ = nameWidth_ / 3;
    } else {
        // A resized window keeps the columns' proportions.
        const double ratio = w / lastWindowWidth_;
        // The widths stay fractional here and are rounded in applyColumnWidths(), so many small
        // resizes do not add up rounding errors.
        nameWidth_ *= ratio;
        modifiedWidth_ *= ratio;
        sizeWidth_ *= ratio;
        minWidth_ *= ratio;
    }
    lastWindowWidth_ = w;
    applyColumnWidths();
}

// Moves dx pixels from the right column to the left one, keeping their sum. A step that brings
// either to the minimum is refused whole: with both at 138 and a minimum of 46, 91 gives 229 and
// 47, but 92 changes nothing.
void FileManagerView::onDrag(double& left, double& right, double dx)
{
    if (left + dx <= minWidth_ || right - dx <= minWidth_) {
        return;
    }
    left = std::max(left + dx, minWidth_);
    right = std::max(right - dx, minWidth_);
    applyColumnWidths();
}

// The size column is not set, as the header stretches it over what is left; sizeWidth_ serves as
// the limit for the second divider.
void FileManagerView::applyColumnWidths()
{
    list_->setColumnWidth(0, qRound(nameWidth_));
    list_->setColumnWidth(1, qRound(modifiedWidth_));
    placeDividers();
}

void FileManagerView::placeDividers()
{
    QHeaderView* header = list_->horizontalHeader();
    for (int i = 0; i < 2; ++i) {
        // The left edge of the next section is the right edge of column i. The divider is centred
        // on it: 8 wide at an edge of 138, it starts at 134.
        const int edge = header->sectionViewportPosition(i + 1);
        dividers_[i]->setGeometry(edge - dividers_[i]->width() / 2, 0, dividers_[i]->width(), header->height());
        // Keeps the divider above the header's own viewport, where it can be seen and grabbed.
        dividers_[i]->raise();
    }
}

// Gathers the events of the window, the path bar and the list. Returning true ends an event here;
// the branches that fall through let the watched widget handle it as well.
bool FileManagerView::eventFilter(QObject* watched, QEvent* event)
{
    // Children announce themselves while the pane is still being built.
    if (!list_) {
        return QWidget::eventFilter(watched, event);
    }
    if (watched == watchedWindow_ && event->type() == QEvent::Resize) {
        handleColumnProportions();
        // The window must still see its own resize, so it is only observed.
        return false;
    }
    if ((watched == crumbScroll_->viewport() || watched == crumbs_ || watched == breadRow_)
        && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        setStatus(LocationStatus::pathLocation);
        return true;
    }
    if (watched == crumbScroll_->viewport() && event->type() == QEvent::Wheel) {
        QScrollBar* bar = crumbScroll_->horizontalScrollBar();
        // The vertical wheel scrolls the crumbs sideways. A usual notch of 120 moves them by 30
        // pixels, to the left when turned away from the user.
        bar->setValue(bar->value() - static_cast<QWheelEvent*>(event)->angleDelta().y() / 4);
        return true;
    }
    // Leaving the path field brings the crumbs back without opening the typed path. The search
    // field is exempt, so its filter stays in view while the user works in the list.
    if ((watched == location_ || watched == search_) && event->type() == QEvent::FocusOut
        && status_ != LocationStatus::fileSearchBar) {
        setStatus(LocationStatus::bread);
    }
    // Acts on the release and lets the event go on, so the table still does its own mouse
    // handling, double clicks included.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            onRowClicked(index.row(), mouse->modifiers());
        }
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && key->modifiers() & Qt::ControlModifier) {
            // Takes the folder's whole listing, as Select All in the menu does, not just the rows
            // the filter shows.
            controller_.selectedItems().selectAll(controller_.directory().entries);
            return true;
        }
    }
    if (watched == list_->viewport() && event->type() == QEvent::Enter) {
        // Typing searches the pane under the pointer.
        list_->setFocus(Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
