/*
 * Shows device groups and users in a side list and, next to it, the peers that match the search
 * text and the chosen entry. Search, chosen name and its kind live in the group model, not in the
 * widgets: input handlers write them there, and the model's signals rebuild the list and refilter
 * the peers. A stack inside the account frame's content swaps a spinner for the lists, as
 * syncState() decides.
 */
#include "pages/peers/my_group_page.h"

#include "widgets/base/plain_text.h"
#include "services/theme/my_theme.h"
#include "widgets/base/circular_progress.h"
#include "widgets/base/error_widgets.h"
#include "widgets/peers/peer_card.h"
#include "widgets/peers/peers_view.h"
#include "pages/peers/account_tab_frame.h"
#include "engine/engine.h"
#include "models/account/ab_page_logic.h"
#include "models/session/ffi.h"
#include "models/account/group_model.h"
#include "models/account/user_model.h"
#include "models/shell/translation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kPanelWidth = 150;
// Two neighbouring roles are in use: this one holds whether the item is a group, the next one its
// name. syncItems() writes them and the click handler reads them.
constexpr int kGroupRole = Qt::UserRole;

// The user's circle: the name's colour, its first letter in white.
QPixmap avatar(const QString& name)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(str2color(name, 0xAF)));
    painter.drawEllipse(0, 0, 20, 20);
    painter.setPen(Qt::white);
    // An empty name has no first letter, so just the circle is drawn.
    painter.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, name.left(1).toUpper());
    return pixmap;
}

} // namespace

MyGroupPage::MyGroupPage(engine::Engine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine),
      groups_(engine.registry().get<FFI>().groupModel())
{
    setObjectName(QStringLiteral("MyGroup"));
    auto* content = new QWidget;
    // A second stack within the frame's own: the frame picks login, error or content, and this one
    // picks spinner or lists inside the content.
    auto* stack = new QStackedLayout(content);
    loading_ = new QWidget;
    loading_->setObjectName(QStringLiteral("groupLoading"));
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->addWidget(new CircularProgress(loading_), 0, Qt::AlignCenter);
    stack->addWidget(loading_);

    lists_ = new QWidget;
    auto* column = new QVBoxLayout(lists_);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<GroupModel> model(&groups_);
    column->addWidget(buildErrorBanner(nullptr, &engine_, [model] {
        if (model) {
            model->groupLoadError().setValue(QString());
        }
    }, groups_.groupLoadError(), groups_.groupLoading()));
    auto* row = new QHBoxLayout;
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("groupPanel"));
    panel->setFixedWidth(kPanelWidth);
    panel->setStyleSheet(QStringLiteral("#groupPanel { border: 1px solid rgba(128,128,128,80); border-radius: 12px; }"));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 4, 0, 4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    auto* icon = new QLabel;
    QColor hint = QColor::fromRgba(themePaletteAt(this).text);
    hint.setAlphaF(0.5);
    icon->setPixmap(tintedAsset(QStringLiteral("search.svg"), 14, hint));
    header->addWidget(icon);
    // Starts with the text the model already holds, so the field agrees with the filter in force.
    // The textChanged handler is connected further down, so this does not clear the selected
    // entry.
    search_ = new QLineEdit(groups_.searchAccessibleItemNameText().value());
    search_->setObjectName(QStringLiteral("groupSearch"));
    search_->setFrame(false);
    QFont font = search_->font();
    font.setPixelSize(14);
    search_->setFont(font);
    search_->setPlaceholderText(translate(engine_, QStringLiteral("Search")));
    header->addWidget(search_, 1);
    panelColumn->addLayout(header);
    items_ = new QListWidget;
    items_->setObjectName(QStringLiteral("groupItems"));
    items_->setFrameShape(QFrame::NoFrame);
    // The list's own selection is off; syncItems() paints the chosen row from the model's state
    // instead.
    items_->setSelectionMode(QAbstractItemView::NoSelection);
    // The 6px margin at the bottom is matched by the 6 that syncItems() adds to an item's height.
    // Change the two together, or the rows lose height.
    items_->setStyleSheet(QStringLiteral("QListWidget::item { margin: 0 12px 6px 12px; "
                                         "border-bottom: 1px solid rgba(128,128,128,60); }"));
    panelColumn->addWidget(items_, 1);
    row->addWidget(panel);

    peers_ = new PeersView(engine_, PeerTabIndex::group, groups_.peersModel(), {});
    // Search text, chosen entry, users and groups are read from the model for each peer, so the
    // filter is set once and a refresh() brings it up to date. Without a model every peer passes.
    peers_->setFilter([model](const Peer& peer) {
        if (!model) {
            return true;
        }
        return accessiblePeerShown(peer, {model->searchAccessibleItemNameText().value(),
                                          model->selectedAccessibleItemName().value(),
                                          model->isSelectedDeviceGroup().value(), userNames(model->users()),
                                          model->deviceGroups()});
    });
    row->addWidget(peers_, 1);
    column->addLayout(row, 1);
    stack->addWidget(lists_);

    frame_ = new AccountTabFrame(engine_, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);

    // A new search drops the chosen entry, since the list may no longer contain it. The peers are
    // then filtered by the search text alone.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        groups_.searchAccessibleItemNameText().setValue(text);
        groups_.selectedAccessibleItemName().setValue(QString());
    });
    // Both values are copied out of the item before tapItem() runs. That call changes the model,
    // which leads to syncItems() and the deletion of this very item.
    connect(items_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        tapItem(item->data(kGroupRole + 1).toString(), item->data(kGroupRole).toBool());
    });
    const auto both = [this] {
        syncItems();
        peers_->refresh();
    };
    connect(&groups_, &GroupModel::changed, this, both);
    // The same signal also goes here because new data can end the empty state that keeps the
    // spinner up.
    connect(&groups_, &GroupModel::changed, this, &MyGroupPage::syncState);
    connect(&groups_.groupLoading(), &ObservableBool::changed, this, &MyGroupPage::syncState);
    connect(&groups_.searchAccessibleItemNameText(), &ObservableText::changed, this, both);
    connect(&groups_.selectedAccessibleItemName(), &ObservableText::changed, this, both);
    connect(&groups_.isSelectedDeviceGroup(), &ObservableBool::changed, this, both);
    // The user name matters just for the badge on the user's own row, so the peers are not
    // refiltered.
    connect(&engine.registry().get<FFI>().userModel().userName(), &ObservableText::changed, this, &MyGroupPage::syncItems);
    syncItems();
    syncState();
}

void MyGroupPage::syncState()
{
    // The cast relies on the constructor: adding loading_ to the stack made the content widget its
    // parent, and that widget's layout is the stack. Putting another widget or layout in between
    // would break it.
    auto* stack = static_cast<QStackedLayout*>(loading_->parentWidget()->layout());
    const bool empty = groups_.deviceGroups().isEmpty() && groups_.users().isEmpty() && groups_.peerList().isEmpty();
    // The spinner needs both conditions: a load under way and no groups, users or peers. A reload
    // with data present keeps the lists, and a finished load without data shows them empty.
    stack->setCurrentWidget(groups_.groupLoading().value() && empty ? loading_ : lists_);
}

// An empty name stands for no selection. Tapping an entry when nothing is chosen selects it, and
// tapping it again clears the name while the kind keeps its value. The list is redrawn through the
// model's signals, not from here.
void MyGroupPage::tapItem(const QString& name, bool isGroup)
{
    groups_.isSelectedDeviceGroup().setValue(isGroup);
    ObservableText& selected = groups_.selectedAccessibleItemName();
    selected.setValue(selected.value() == name ? QString() : name);
}

void MyGroupPage::syncItems()
{
    // Removing the items also removes the row widgets set on them, so the list is built from
    // nothing each time and no pointer to a row may be kept.
    items_->clear();
    const QString search = groups_.searchAccessibleItemNameText().value();
    const QString selected = groups_.selectedAccessibleItemName().value();
    const bool groupSelected = groups_.isSelectedDeviceGroup().value();
    const QString me = engine_.registry().get<FFI>().userModel().userName().value();
    const QColor highlight = palette().color(QPalette::Highlight);
    const auto add = [&](const QString& name, bool isGroup) {
        // Passing the list to the constructor already appends the item, so the order of the add()
        // calls is the order on screen.
        auto* item = new QListWidgetItem(items_);
        item->setData(kGroupRole, isGroup);
        item->setData(kGroupRole + 1, name);
        auto* row = new QWidget;
        row->setObjectName(isGroup ? QStringLiteral("groupItem") : QStringLiteral("userItem"));
        row->setAccessibleName(name);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(6);
        auto* icon = new QLabel;
        icon->setPixmap(isGroup ? tintedAsset(QStringLiteral("peer_group.svg"), 19, QColor::fromRgb(0x0071FF))
                                : avatar(name));
        layout->addWidget(icon);
        auto* label = plainLabel(name);
        layout->addWidget(label, 1);
        if (!isGroup && name == me) {
            auto* badge = new QLabel(translate(engine_, QStringLiteral("Me")));
            badge->setObjectName(QStringLiteral("meBadge"));
            badge->setStyleSheet(QStringLiteral("border: 1px solid rgba(128,128,128,160); border-radius: 4px; "
                                                "padding: 0 3px; font-size: 10px;"));
            layout->addWidget(badge);
        }
        // Kind and name must both match, so a group and a user of the same name are not
        // highlighted together.
        if (groupSelected == isGroup && selected == name) {
            row->setProperty("selected", true);
            row->setAutoFillBackground(true);
            QPalette p = row->palette();
            p.setColor(QPalette::Window, highlight);
            row->setPalette(p);
        }
        // The item keeps its 6 below out of the row.
        item->setSizeHint(row->sizeHint() + QSize(0, 6));
        // The list takes over the row widget here; the item itself has no text, and what is seen
        // comes from the row.
        items_->setItemWidget(item, row);
    };
    // Groups come before users, and the same search text narrows both.
    for (const QString& name : filterAccessibleNames(groups_.deviceGroups(), search)) {
        add(name, true);
    }
    for (const QString& name : filterAccessibleNames(userNames(groups_.users()), search)) {
        add(name, false);
    }
}

} // namespace app
