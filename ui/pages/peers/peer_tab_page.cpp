/*
 * Shows the device tabs as a bar with a tab switcher and tools above a stack of pages, and swaps
 * that bar for a selection bar while several devices are being picked. User actions change
 * PeerTabModel or the shared PeerViewState, and their signals come back through syncFromModel and
 * syncTools, which bring the widgets in line with that state. The page is built before the core is
 * up, so coreReady later loads the stored options and syncs again. Tab pages, the search box, the
 * selection bar and tool icons are made only when first needed, so code that reaches for them must
 * allow for their absence. The syncing_ flag keeps the switcher from being rebuilt while one of
 * its own changes is under way.
 */
#include "pages/peers/peer_tab_page.h"

#include "models/platform/core_access.h"
#include "widgets/base/plain_text.h"
#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "widgets/base/animated_rotation_widget.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/peers/peer_card.h"
#include "widgets/peers/peer_card_menu_view.h"
#include "widgets/peers/peers_view.h"
#include "widgets/account/ab_dialogs.h"
#include "pages/peers/address_book_page.h"
#include "pages/peers/my_group_page.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/tabs/underlined_tab_style.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/session/ffi.h"
#include "models/account/group_model.h"
#include "models/base/observable.h"
#include "models/account/user_model.h"
#include "models/peers/peer_card_menu.h"
#include "models/peers/peer_tab_model.h"
#include "models/peers/peers.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace app {
namespace {

// Shared by the tools' bar, the selection bar and the switcher, so the pages below do not shift
// when one bar takes the other's place.
constexpr int kBarHeight = 32;
// A tool whose icon is drawn when it first shows.
constexpr const char* kTintPending = "tintPending";

// Indexed directly by tab number with no range check, so the order must follow PeerTabIndex. A new
// tab needs an entry here as well as a case in tabPage.
const char* const kTabIcons[] = {"peer_recent.svg", "peer_fav.svg", "peer_lan.svg", "peer_ab.svg", "peer_group.svg"};

// A type other than grid or tile gets the list picture. tintTool asks this again on each redraw of
// the view chooser, so that button shows the current type and not the one it was built with.
QString viewIcon(PeerUiType type)
{
    return type == PeerUiType::grid   ? QStringLiteral("view_grid.svg")
           : type == PeerUiType::tile ? QStringLiteral("view_tile.svg")
                                      : QStringLiteral("view_list.svg");
}


// The look of the page's menus: 20-high lines, thin dividers.
const MenuConfig kPeerTabMenuLook{20, 3, std::nullopt, QColor::fromRgba(0xFF0071FF)};

// A menu's title line: grey, never pressed.
std::shared_ptr<MenuEntryButton> menuHeader(const QString& text)
{
    auto header = std::make_shared<MenuEntryButton>();
    header->text = text;
    // The same 12 at each side as the radio and switch lines, so the title lines up with them.
    header->padding = QMargins(12, 0, 12, 0);
    return header;
}

// A radio that the whole line chooses, not only its mark and label.
class RadioLine : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A 36-high line with a radio: a picture with a tooltip, or a text. Pressing
// it chooses it (closing the menu first when it asks to).
class MenuEntryRadio : public MenuEntryBase {
public:
    QString name;
    QString text;
    QIcon icon;
    QString tooltip;
    bool checked = false;
    std::function<void()> proc;

    // The click handler reads proc through this entry and keeps the closer by reference, so both
    // must outlive the line that is built here.
    QWidget* build(const MenuConfig& config, MenuCloser& closer) override
    {
        auto* line = new RadioLine(text);
        line->setObjectName(name);
        line->setCursor(Qt::PointingHandCursor);
        line->setFixedHeight(36);
        if (config.boxWidth) {
            line->setFixedWidth(qRound(*config.boxWidth));
        }
        line->setStyleSheet(QStringLiteral("QRadioButton { padding: 0 12px; font-size: 14px; }"));
        if (!icon.isNull()) {
            line->setIcon(icon);
            line->setIconSize(QSize(18, 18));
        }
        line->setToolTip(tooltip);
        line->setChecked(checked);
        // No enabled flag means the line can be used. The flag is read once, at build time, so a
        // later change of it does not reach a line already made.
        line->setEnabled(!enabled || enabled->value());
        // Uses clicked and not toggled: choosing a sibling unchecks this radio, and that must not
        // run proc. The menu gets its chance to close before proc starts.
        QObject::connect(line, &QRadioButton::clicked, line, [this, &closer] {
            tryPop(closer);
            if (proc) {
                proc();
            }
        });
        return line;
    }
};

// A bar of the page's height with its row of tools.
std::pair<QWidget*, QHBoxLayout*> barRow(const QString& name)
{
    auto* bar = new QWidget;
    bar->setObjectName(name);
    bar->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    return {bar, row};
}

} // namespace

// The first syncFromModel works on whatever the model holds before the core is there, so the page
// has a consistent look at once. coreReady repeats the sync after the stored settings are in.
PeerTabPage::PeerTabPage(engine::Engine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine),
      model_(engine.registry().get<FFI>().peerTabModel()), state_(engine.registry().get<PeerViewState>())
{
    setObjectName(QStringLiteral("PeerTabPage"));
    FFI& ffi = engine.registry().get<FFI>();

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    bar_ = buildBar();
    layout_->addWidget(bar_);
    pages_ = new QStackedWidget(this);
    noTab_ = new QWidget;
    noTab_->setObjectName(QStringLiteral("noVisibleTab"));
    // With no tab visible the switcher has nothing to press, so a right press on this blank page
    // must also open the visibility menu. Without the filter the user could not bring a tab back
    // from here.
    noTab_->installEventFilter(this);
    pages_->addWidget(noTab_);
    layout_->addWidget(pages_, 1);

    // Model changes may alter the tabs, the page shown and the selection mode, so they run the
    // full sync. The connections after this one affect only the tools and take the shorter path.
    connect(&model_, &PeerTabModel::changed, this, &PeerTabPage::syncFromModel);
    connect(&state_, &PeerViewState::cardUiTypeChanged, this, &PeerTabPage::syncTools);
    connect(&state_.hideAbTagsPanel(), &ObservableBool::changed, this, &PeerTabPage::syncTools);
    connect(&ffi.userModel().userName(), &ObservableText::changed, this, &PeerTabPage::syncTools);
    connect(&ffi.abModel(), &AbModel::booksChanged, this, &PeerTabPage::syncTools);
    connect(&ffi.abModel(), &AbModel::currentChanged, this, &PeerTabPage::syncTools);
    syncFromModel();
    whenCoreReady(engine_, this, [this] { coreReady(); });
}

// Reads the fixed flags and the local options even when configuring the model failed, so an error
// there costs the tab settings but not the view type or the sort order. The closing sync is needed
// because the constructor's one ran before any of this was known.
void PeerTabPage::coreReady()
{
    try {
        bridge::PelloraImpl& core = coreOf(engine_);
        // The model keeps the writer below beyond this call, so it holds the options weakly and
        // drops a write once they are gone.
        QPointer<AppOptions> options(&engine_.registry().get<AppOptions>());
        model_.configure(readPeerTabSettings(*options, core), [options](const QString& key, const QString& value) {
            if (options) {
                options->setLocalGuiOption(key, value);
            }
        });
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("peer tabs: ") + QString::fromUtf8(e.what());
    }
    AppOptions& options = engine_.registry().get<AppOptions>();
    visibleFixed_ = options.isFixed(kPeerTabVisible);
    indexFixed_ = options.isFixed(kPeerTabIndex);
    uiTypeFixed_ = options.isFixed(kPeerCardUiType);
    loadLocalOptions();
    // An unknown stored key becomes "Remote ID" when the chooser is made.
    if (!peerSortTypes().contains(state_.sort().value())) {
        // Must come after loadLocalOptions, which fills the sort value. A key outside
        // peerSortTypes would leave the sort menu without a checked line, so the default replaces
        // it in the state and in the store.
        state_.sort().setValue(kDefaultPeerSort);
        options.store(kPeerSorting, kDefaultPeerSort);
    }
    syncFromModel();
}

// Returns the page of a tab, building it on the first request and keeping it in tabPages_ for
// later ones. A number outside the range gives null. Callers that must not cause a build ask
// tabBuilt first.
QWidget* PeerTabPage::tabPage(int tab)
{
    if (tab < 0 || tab >= static_cast<int>(tabPages_.size())) {
        return nullptr;
    }
    if (tabPages_[tab]) {
        return tabPages_[tab];
    }
    // A tab's page is built when it is first put on screen (or asked for):
    // most starts show one tab, and the account tabs' pages are the largest.
    // The views' core requests go out each time a view is put on screen.
    const auto call = [this](void (*send)(bridge::PelloraImpl&)) {
        // The core is looked up when the view sends its request and not when the page is built, so
        // a view put on screen before the core is bound just sends nothing.
        return [this, send] {
            if (coreBound(engine_)) {
                send(coreOf(engine_));
            }
        };
    };
    FFI& ffi = engine_.registry().get<FFI>();
    QWidget* page = nullptr;
    switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
        page = new PeersView(engine_, PeerTabIndex::recent, ffi.recentPeersModel(),
                             call([](bridge::PelloraImpl& c) { c.mainLoadRecentPeers(); }));
        break;
    case PeerTabIndex::fav:
        page = new PeersView(engine_, PeerTabIndex::fav, ffi.favoritePeersModel(),
                             call([](bridge::PelloraImpl& c) { c.mainLoadFavPeers(); }));
        break;
    case PeerTabIndex::lan:
        page = new PeersView(engine_, PeerTabIndex::lan, ffi.lanPeersModel(), call([](bridge::PelloraImpl& c) {
                                 c.mainLoadLanPeers();
                                 c.mainDiscover();
                             }));
        break;
    case PeerTabIndex::ab:
        page = new AddressBookPage(engine_);
        break;
    case PeerTabIndex::group:
        page = new MyGroupPage(engine_);
        break;
    }
    // Stored under the same number that chose the class above. view relies on this pairing for its
    // unchecked casts, so the two must change together.
    tabPages_[tab] = page;
    // The stack takes ownership. A QStackedWidget makes its first widget current, but noTab_ is
    // already in it, so adding a page does not switch to it; syncFromModel does that.
    pages_->addWidget(page);
    return page;
}

// Lets a caller look at a tab without building it, which tabPage and view would do.
bool PeerTabPage::tabBuilt(int tab) const
{
    return tab >= 0 && tab < static_cast<int>(tabPages_.size()) && tabPages_[tab] != nullptr;
}

// The address book and group tabs wrap their device view in a larger page, while in the other tabs
// the page is the view itself. Asking for a view builds the page if needed, and a number out of
// range gives null.
PeersView* PeerTabPage::view(int tab)
{
    QWidget* page = tabPage(tab);
    if (tab == static_cast<int>(PeerTabIndex::ab)) {
        return static_cast<AddressBookPage*>(page)->peersView();
    }
    if (tab == static_cast<int>(PeerTabIndex::group)) {
        return static_cast<MyGroupPage*>(page)->peersView();
    }
    return static_cast<PeersView*>(page);
}

// Read from the theme on each call. Icons already drawn keep their old colour until tintIcons
// draws them again.
QColor PeerTabPage::textColor() const
{
    return QColor::fromRgba(themePaletteAt(this).text);
}

void PeerTabPage::loadLocalOptions()
{
    AppOptions& options = engine_.registry().get<AppOptions>();
    // A stored value that does not parse leaves the current card type alone.
    if (const auto type = parsePeerCardUiType(options.get(kPeerCardUiType))) {
        state_.setCardUiType(*type);
    }
    try {
        // Only "Y" hides the panel; \"N\", or no value at all, shows it. toggleTags writes to
        // match this.
        state_.hideAbTagsPanel().setValue(options.get(kHideAbTagsPanel) == QLatin1String("Y"));
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("peer tabs: ") + QString::fromUtf8(e.what());
    }
    // The flag lives in the shared PeerViewState and not in this page, so the stored sort order is
    // taken once. A page made later keeps the order already in use instead of going back to the
    // stored one.
    if (!state_.sortLoaded) {
        state_.sortLoaded = true;
        state_.sort().setValue(options.get(kPeerSorting));
    }
}

// Each time a turn settles while loading is still on, another is added. The icon therefore goes on
// turning until the flag drops and the turn under way has run out, rather than stopping halfway.
RefreshButton::RefreshButton(QWidget* parent) : QToolButton(parent), turn_(new TurnAnimation(this))
{
    connect(turn_, &TurnAnimation::moved, this, qOverload<>(&QWidget::update));
    connect(turn_, &TurnAnimation::settled, this, [this] {
        if (loading_ && loading_->value()) {
            turn_->addTurn();
        }
    });
    // Made first, so the turn starts before the click's own work.
    connect(this, &QToolButton::clicked, turn_, &TurnAnimation::addTurn);
}

// Chooses the flag that keeps the icon turning; null detaches the button from any flag. Passing
// the same flag again returns early, which matters because syncTools calls this on each sync.
void RefreshButton::setLoading(ObservableBool* loading)
{
    if (loading_ == loading) {
        return;
    }
    // Without this the previous flag could still start turns. On the first call the handle is
    // empty and disconnecting it does nothing.
    disconnect(loadingStarts_);
    loading_ = loading;
    if (!loading) {
        return;
    }
    loadingStarts_ = connect(loading, &ObservableBool::changed, this, [this](bool on) {
        // Only the start is acted on. When loading ends nothing is cut short, since the settled
        // handler simply adds no further turn.
        if (on) {
            turn_->addTurn();
        }
    });
    // Loading may have begun before the flag was attached, and then no change signal will tell of
    // it. A turn already running is enough, as the settled handler carries it on.
    if (loading->value() && !turning()) {
        turn_->addTurn();
    }
}

double RefreshButton::turns() const
{
    return turn_->turns();
}

double RefreshButton::shownTurns() const
{
    return turn_->shown();
}

bool RefreshButton::turning() const
{
    return turn_->isTurning();
}

// Draws the button in two passes: the style paints the frame and pressed look without a picture,
// then the icon goes on top, rotated. This way only the icon turns and not the button's
// background.
void RefreshButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.icon = QIcon();
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    // Asked for at the screen's pixel ratio so it stays sharp: an 18 icon at ratio 2 gives 36
    // pixels, drawn below into an 18-wide square that starts at -9, -9.
    const QPixmap pixmap =
        icon().pixmap(iconSize(), devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the middle so that the rotation turns the icon in place. Only the
    // fraction of the turn count matters: 2.25 turns give 180 + 360 * 0.25 = 270 degrees, and any
    // whole count gives the resting 180.
    painter.translate(QRectF(rect()).center());
    // Upside down at rest.
    painter.rotate(180.0 + 360.0 * (shownTurns() - std::floor(shownTurns())));
    painter.drawPixmap(QRectF(QPointF(-iconSize().width() / 2.0, -iconSize().height() / 2.0), QSizeF(iconSize())),
                       pixmap, QRectF(pixmap.rect()));
}

// Sets up a tool of either bar, or dresses a button the caller made, as for the two
// RefreshButtons. The asset name is kept as a property because the icon is drawn later and again
// after a palette change.
QToolButton* PeerTabPage::toolButton(const QString& icon, const QString& tooltip, const QString& name,
                                     QToolButton* button)
{
    if (!button) {
        button = new QToolButton;
    }
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setProperty("tintAsset", icon);
    // Drawn when the tool first shows (tintTool): several tools of the bar
    // are hidden on most tabs.
    button->setProperty(kTintPending, true);
    // Without the filter the page would not see the Show event, and the button would stay without
    // an icon.
    button->installEventFilter(this);
    button->setIconSize(QSize(18, 18));
    button->setToolTip(translate(engine_, tooltip));
    button->setFixedSize(28, 28);
    return button;
}

// Makes the tools but does not decide which are visible; syncTools does that for the current tab.
// The switcher starts empty and gets its tabs in syncSwitcher.
QWidget* PeerTabPage::buildBar()
{
    const auto [bar, row] = barRow(QStringLiteral("peerTabBar"));

    switcher_ = new QTabBar;
    switcher_->setObjectName(QStringLiteral("peerTabSwitcher"));
    switcher_->setMovable(true);
    switcher_->setDrawBase(false);
    switcher_->setExpanding(false);
    switcher_->setIconSize(QSize(18, 18));
    switcher_->setFixedHeight(kBarHeight);
    // The switcher never scrolls: every shown tab has its room.
    switcher_->setUsesScrollButtons(false);
    switcher_->setElideMode(Qt::ElideNone);
    // With this policy a right press arrives as an ordinary mouse press, which eventFilter turns
    // into the visibility menu, and no context menu event goes on to the parent.
    switcher_->setContextMenuPolicy(Qt::PreventContextMenu);
    switcher_->installEventFilter(this);
    // Flat buttons: the current tab underlined, another one lit under the pointer.
    auto* flat = new UnderlinedTabStyle([](const QWidget* at) { return QColor::fromRgba(themePaletteAt(at).accent); });
    // setStyle does not take ownership, so the switcher is made the parent and the style goes away
    // with it.
    flat->setParent(switcher_);
    switcher_->setStyle(flat);
    switcher_->setAttribute(Qt::WA_Hover);
    connect(switcher_, &QTabBar::tabMoved, this, [this](int from, int to) {
        if (syncing_) {
            return;
        }
        // The model counts the dragged tab still in its old place.
        syncing_ = true;
        // QTabBar reports the final place, while the model wants the gap to insert at, counted
        // before removal. Moving the first tab to the third place reports 0 and 2 and becomes
        // reorder(0, 3); moving it back reports 2 and 0 and stays reorder(2, 0). The flag keeps a
        // change signal raised by reorder from rebuilding the bar in the middle of the drag.
        model_.reorder(from, to + (to > from ? 1 : 0));
        syncing_ = false;
    });
    connect(switcher_, &QTabBar::tabBarClicked, this, [this](int index) {
        // A press beside the tabs reports -1.
        if (index < 0) {
            return;
        }
        // QTabBar selects the pressed tab itself after this signal, so the switcher is put back
        // only once the press has been handled. Syncing at once would be overwritten.
        if (indexFixed_) {
            // The build fixes the tab: clicks change nothing.
            QTimer::singleShot(0, this, &PeerTabPage::syncSwitcher);
            return;
        }
        // The position on the bar is not the tab number, since tabs can be reordered or hidden.
        // The number is carried as tab data and is also what gets stored.
        const int tab = switcher_->tabData(index).toInt();
        handleTabSelection(tab);
        engine_.registry().get<AppOptions>().store(kPeerTabIndex, QString::number(tab));
        reloadTab(tab, false);
    });
    row->addWidget(switcher_);
    row->addStretch(1);

    row->addWidget(buildSearch());
    abRefresh_ = new RefreshButton;
    toolButton(QStringLiteral("refresh.svg"), QStringLiteral("Refresh"), QStringLiteral("abRefresh"), abRefresh_);
    connect(abRefresh_, &QToolButton::clicked, this, [this] { reloadTab(static_cast<int>(PeerTabIndex::ab), true); });
    row->addWidget(abRefresh_);
    groupRefresh_ = new RefreshButton;
    toolButton(QStringLiteral("refresh.svg"), QStringLiteral("Refresh"), QStringLiteral("groupRefresh"), groupRefresh_);
    // The group model has a single loading flag, so it is attached once here. The address book
    // button follows the current book's flag, which can change, and is attached in syncTools.
    groupRefresh_->setLoading(&engine_.registry().get<FFI>().groupModel().groupLoading());
    connect(groupRefresh_, &QToolButton::clicked, this,
            [this] { reloadTab(static_cast<int>(PeerTabIndex::group), true); });
    row->addWidget(groupRefresh_);
    select_ = toolButton(QStringLiteral("checkbox-outline.svg"), QStringLiteral("Select"), QStringLiteral("select"));
    connect(select_, &QToolButton::clicked, this, [this] { model_.setMultiSelectionMode(true); });
    row->addWidget(select_);

    viewChooser_ = toolButton(viewIcon(state_.cardUiType()), QStringLiteral("Change view"), QStringLiteral("changeView"));
    viewChooser_->installEventFilter(this);
    connect(viewChooser_, &QToolButton::clicked, this, [this] { openViewMenu(pressedAt(viewChooser_)); });
    row->addWidget(viewChooser_);

    sortChooser_ = toolButton(QStringLiteral("sort.svg"), QStringLiteral("Sort by"), QStringLiteral("sortBy"));
    sortChooser_->installEventFilter(this);
    connect(sortChooser_, &QToolButton::clicked, this, [this] { openSortMenu(pressedAt(sortChooser_)); });
    row->addWidget(sortChooser_);

    toggleTags_ = toolButton(QStringLiteral("tag.svg"), QStringLiteral("Toggle Tags"), QStringLiteral("toggleTags"));
    toggleTags_->setCheckable(true);
    connect(toggleTags_, &QToolButton::clicked, this, &PeerTabPage::toggleTags);
    row->addWidget(toggleTags_);
    return bar;
}

// Gives the place where a menu should open. Taking the remembered press clears it, so one press
// serves one click, and a press that belonged to the other chooser is not used.
QPoint PeerTabPage::pressedAt(QWidget* chooser)
{
    const auto [pressed, at] = std::exchange(chooserPress_, {});
    // A click without a press (the keyboard) opens the menu under the button.
    return pressed == chooser ? at : chooser->mapToGlobal(QPoint(0, chooser->height()));
}

// Makes only the magnifier button; the field itself waits for the first openSearch.
QWidget* PeerTabPage::buildSearch()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    QToolButton* open = toolButton(QStringLiteral("search.svg"), QStringLiteral("Search"), QStringLiteral("searchOpen"));
    open->setProperty("tintHint", true);
    searchCollapsed_ = open;
    connect(open, &QToolButton::clicked, this, &PeerTabPage::openSearch);
    row->addWidget(searchCollapsed_);
    return box;
}

void PeerTabPage::openSearch()
{
    if (!searchExpanded_) {
        buildSearchBox();
    }
    searchCollapsed_->hide();
    searchExpanded_->show();
    // Gaining focus runs the searchField_ branch of eventFilter, which selects the text. A search
    // left from before is thus replaced by typing.
    searchField_->setFocus();
}

void PeerTabPage::buildSearchBox()
{
    QColor hint = textColor();
    hint.setAlphaF(0.5);
    searchExpanded_ = new QFrame;
    searchExpanded_->setObjectName(QStringLiteral("searchBox"));
    searchExpanded_->setFixedSize(140, 26);
    searchExpanded_->setStyleSheet(
        QStringLiteral("#searchBox { border-radius: 13px; background: rgba(128,128,128,40); }"));
    auto* inner = new QHBoxLayout(searchExpanded_);
    inner->setContentsMargins(6, 0, 2, 0);
    inner->setSpacing(2);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("searchIcon"));
    icon->setPixmap(tintedAsset(QStringLiteral("search.svg"), 14, hint));
    inner->addWidget(icon);
    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setFrame(false);
    searchField_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Set before textChanged is connected, so taking over the shared search text does not write it
    // back.
    searchField_->setText(state_.searchText().value());
    searchField_->installEventFilter(this);
    inner->addWidget(searchField_, 1);
    QToolButton* close = toolButton(QStringLiteral("close.svg"), QStringLiteral("Close"), QStringLiteral("searchClose"));
    // Overrides the 28 and 18 sizes that toolButton has just set, because the box is only 26 high.
    close->setFixedSize(20, 20);
    close->setIconSize(QSize(14, 14));
    inner->addWidget(close);
    searchExpanded_->hide();

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) { state_.searchText().setValue(text); });
    connect(close, &QToolButton::clicked, this, [this] {
        searchField_->clear();
        // Clearing an empty field sends no textChanged, so the shared text is reset explicitly as
        // well. Otherwise a value set elsewhere could go on filtering behind a closed box.
        state_.searchText().setValue(QString());
        searchExpanded_->hide();
        searchCollapsed_->show();
    });
    // Puts the box into the same row as the magnifier, found through that button's parent, so
    // buildSearch must have run first. Only one of the two is shown at a time.
    searchCollapsed_->parentWidget()->layout()->addWidget(searchExpanded_);
    searchField_->setPlaceholderText(translate(engine_, QStringLiteral("Search ID")));
}

// Called by syncFromModel when multi-selection first starts, and the bar is then kept. Which tools
// show is left to syncSelectionTools, which returns early while the bar does not exist.
void PeerTabPage::buildSelectionBar()
{
    const auto [bar, row] = barRow(QStringLiteral("selectionBar"));
    selectionBar_ = bar;

    // The actions have their own container so that they can vanish together when nothing is
    // selected, while the count and the close button stay.
    selectionActions_ = new QWidget;
    auto* left = new QHBoxLayout(selectionActions_);
    left->setContentsMargins(0, 0, 0, 0);
    deleteSelected_ = toolButton(QStringLiteral("delete.svg"), QStringLiteral("Delete"), QStringLiteral("deleteSelected"));
    connect(deleteSelected_, &QToolButton::clicked, this, &PeerTabPage::deleteSelected);
    left->addWidget(deleteSelected_);
    favSelected_ = toolButton(QStringLiteral("peer_fav.svg"), QStringLiteral("Add to Favorites"),
                              QStringLiteral("favSelected"));
    connect(favSelected_, &QToolButton::clicked, this, &PeerTabPage::addSelectedToFavourites);
    left->addWidget(favSelected_);
    addToAbSelected_ = toolButton(QStringLiteral("peer_ab.svg"), QStringLiteral("Add to address book"),
                                  QStringLiteral("addToAbSelected"));
    connect(addToAbSelected_, &QToolButton::clicked, this, &PeerTabPage::addSelectedToAb);
    left->addWidget(addToAbSelected_);
    editTagSelected_ = toolButton(QStringLiteral("tag.svg"), QStringLiteral("Edit Tag"), QStringLiteral("editTagSelected"));
    connect(editTagSelected_, &QToolButton::clicked, this, &PeerTabPage::editSelectedTags);
    left->addWidget(editTagSelected_);
    row->addWidget(selectionActions_);
    row->addStretch(1);

    selectedCount_ = new QLabel;
    selectedCount_->setObjectName(QStringLiteral("selectedCount"));
    row->addWidget(selectedCount_);
    selectAll_ = toolButton(QStringLiteral("select_all.svg"), QStringLiteral("Select All"), QStringLiteral("selectAll"));
    connect(selectAll_, &QToolButton::clicked, this, [this] { model_.selectAll(); });
    row->addWidget(selectAll_);
    QToolButton* close = toolButton(QStringLiteral("close.svg"), QStringLiteral("Close"), QStringLiteral("selectionClose"));
    connect(close, &QToolButton::clicked, this, [this] { model_.setMultiSelectionMode(false); });
    row->addWidget(close);
    // Hidden until syncFromModel shows it, which also hides the tools' bar.
    bar->hide();
    // Under the tools' bar, which it stands in for.
    layout_->insertWidget(layout_->indexOf(bar_) + 1, bar);
}

// Brings the whole page in line with the model: the views, the two bars, the switcher, the tools
// and the page on top. It can run at any time and reads everything afresh, so callers need not say
// what changed.
void PeerTabPage::syncFromModel()
{
    for (int tab = 0; tab < static_cast<int>(tabPages_.size()); ++tab) {
        // view would build a missing page, and one sync would then create all the tabs. Unbuilt
        // ones are skipped.
        if (tabBuilt(tab)) {
            view(tab)->followCurrentTab();
        }
    }
    const bool multi = model_.multiSelectionMode();
    if (multi && !selectionBar_) {
        buildSelectionBar();
    }
    bar_->setVisible(!multi);
    if (selectionBar_) {
        selectionBar_->setVisible(multi);
    }
    syncSwitcher();
    syncTools();

    const QList<int> shown = model_.visibleEnabledOrderedIndexs();
    const int current = model_.currentTab();
    if (shown.isEmpty()) {
        pages_->setCurrentWidget(noTab_);
    } else if (shown.contains(current)) {
        pages_->setCurrentWidget(tabPage(current));
    } else {
        qCDebug(lcModels) << "should not happen! currentTab not in visibleIndexs";
        const int first = shown.first();
        // This runs inside the model's own change signal, so the correction waits for the event
        // loop instead of changing the model while it is still notifying. It raises another sync,
        // which shows the right page; page 0 stands in until then. The model is the timer's
        // context, so the call is dropped if the model goes away.
        QTimer::singleShot(0, &model_, [m = &model_, first] { m->setCurrentTab(first); });
        pages_->setCurrentWidget(tabPage(0));
    }
}

void PeerTabPage::syncSwitcher()
{
    if (syncing_) {
        return;
    }
    syncing_ = true;
    const QList<int> shown = model_.visibleEnabledOrderedIndexs();
    QList<int> onBar;
    for (int i = 0; i < switcher_->count(); ++i) {
        onBar.append(switcher_->tabData(i).toInt());
    }
    // Tabs are rebuilt only when the set or the order differs. An ordinary tab change just moves
    // the current index below and leaves the icons as they are.
    if (onBar != shown) {
        while (switcher_->count() > 0) {
            switcher_->removeTab(0);
        }
        for (int tab : shown) {
            const int i = switcher_->addTab(QIcon(tintedAsset(QString::fromLatin1(kTabIcons[tab]), 18, textColor())),
                                            QString());
            switcher_->setTabData(i, tab);
            switcher_->setTabToolTip(i, translate(engine_, PeerTabModel::tabName(tab)));
        }
        switcher_->updateGeometry();
    }
    // Gives -1 when the current tab is not among the visible ones, and the switcher is then left
    // alone until syncFromModel's delayed correction arrives.
    const auto at = shown.indexOf(model_.currentTab());
    if (at >= 0 && switcher_->currentIndex() != at) {
        switcher_->setCurrentIndex(static_cast<int>(at));
    }
    syncing_ = false;
}

void PeerTabPage::syncTools()
{
    const int tab = model_.currentTab();
    select_->setVisible(!model_.currentTabCachedPeers().isEmpty());
    sortChooser_->setVisible(tab != static_cast<int>(PeerTabIndex::recent));
    // After a change of card type the chooser needs the new picture. While its first drawing is
    // still pending it is skipped, since the Show event will pick the current type anyway.
    if (!viewChooser_->property(kTintPending).toBool()) {
        tintTool(viewChooser_);
    }
    FFI& ffi = engine_.registry().get<FFI>();
    AbModel& ab = ffi.abModel();
    const bool onAb = tab == static_cast<int>(PeerTabIndex::ab);
    abRefresh_->setVisible(onAb);
    // The current address book can change, so the flag is attached anew each time; setLoading
    // ignores a repeat of the same one.
    abRefresh_->setLoading(&ab.current().loadingShown());
    groupRefresh_->setVisible(tab == static_cast<int>(PeerTabIndex::group));
    toggleTags_->setVisible(onAb);
    toggleTags_->setChecked(!state_.hideAbTagsPanel().value());
    syncSelectionTools();
}

void PeerTabPage::syncSelectionTools()
{
    if (!selectionBar_) {
        return;
    }
    const int tab = model_.currentTab();
    const auto selected = model_.selectedPeers().size();
    selectionActions_->setVisible(selected > 0);
    deleteSelected_->setVisible(tab != static_cast<int>(PeerTabIndex::group));
    favSelected_->setVisible(tab == static_cast<int>(PeerTabIndex::recent));
    FFI& ffi = engine_.registry().get<FFI>();
    AbModel& ab = ffi.abModel();
    const bool signedIn = ffi.userModel().isLogin();
    const bool onAb = tab == static_cast<int>(PeerTabIndex::ab);
    QStringList targets = ab.addressBooksCanWrite();
    if (onAb) {
        // On the address book tab the selected devices come from the current book, so it is no
        // target for adding them. If it is the only writable book, the list becomes empty and the
        // tool hides.
        targets.removeAll(ab.currentBookName());
    }
    addToAbSelected_->setVisible(signedIn && !targets.isEmpty());
    editTagSelected_->setVisible(signedIn && onAb && !ab.current().tags().isEmpty());
    selectedCount_->setText(QString::number(selected) + QLatin1Char(' ') + translate(engine_, QStringLiteral("Selected")));
    // Offered while something is left to select: with 3 of 5 shown devices selected it is visible,
    // with 5 of 5 it hides.
    selectAll_->setVisible(selected < model_.currentTabCachedPeers().size());
}

void PeerTabPage::handleTabSelection(int tab)
{
    if (tab < 0 || tab >= static_cast<int>(tabPages_.size())) {
        return;
    }
    if (tab != model_.currentTab()) {
        // The new tab starts with nothing shown, so Select hides until it has peers.
        model_.setCurrentTabCachedPeers({});
    }
    model_.setCurrentTab(tab);
}

// Opens the menu that shows or hides tabs, listed in the model's order. Tabs that are not enabled
// are left out. When the build fixes the visibility, the lines still appear but share a false
// enabled flag.
PopupMenuRoute* PeerTabPage::openVisibilityMenu(const QPoint& globalPos)
{
    MenuEntries entries;
    const auto enabled = std::make_shared<ObservableBool>(!visibleFixed_);
    QPointer<PeerTabPage> self(this);
    for (int tab : model_.tabOrder()) {
        if (!model_.isEnabled(tab)) {
            continue;
        }
        // The menu stays open on a toggle, so several tabs change in one go.
        auto line = std::make_shared<MenuEntrySwitchSync>(
            translate(engine_, PeerTabModel::tabName(tab)), std::make_shared<ObservableBool>(model_.isVisible(tab)),
            [self, tab](bool on) {
                // The menu can outlive the page, so the page is held weakly and a late toggle does
                // nothing.
                if (self) {
                    self->model_.setTabVisible(tab, on);
                }
                return coro::ready();
            });
        line->enabled = enabled;
        line->padding = QMargins(12, 0, 12, 0);
        entries.append(line);
    }
    PopupMenuRoute* menu = material_mod_popup_menu::openMenuAt(this, entries, globalPos, kPeerTabMenuLook);
    menu->setObjectName(QStringLiteral("peerTabVisibility"));
    return menu;
}

void PeerTabPage::openViewMenu(const QPoint& globalPos)
{
    MenuEntries entries{menuHeader(translate(engine_, QStringLiteral("Change view")))};
    const std::pair<PeerUiType, const char*> rows[] = {
        {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
    const auto enabled = std::make_shared<ObservableBool>(!uiTypeFixed_);
    QPointer<PeerTabPage> self(this);
    for (const auto& [type, tip] : rows) {
        auto line = std::make_shared<MenuEntryRadio>();
        line->name = QString::fromLatin1(tip);
        line->icon = QIcon(tintedAsset(viewIcon(type), 18, textColor()));
        line->tooltip = translate(engine_, QString::fromLatin1(tip));
        line->checked = state_.cardUiType() == type;
        line->enabled = enabled;
        // Unlike the sort menu this one closes on a choice; the entry's click handler sees to that
        // before proc runs.
        line->dismissOnClicked = true;
        line->proc = [self, type = type] {
            if (self) {
                // The state comes first, so the cards change at once through its signal, and
                // storing the choice follows. The sort menu keeps the same order.
                self->state_.setCardUiType(type);
                self->engine_.registry().get<AppOptions>().store(kPeerCardUiType,
                                                                 QString::number(static_cast<int>(type)));
            }
        };
        entries.append(line);
    }
    material_mod_popup_menu::openMenuAt(this, entries, globalPos, kPeerTabMenuLook)
        ->setObjectName(QStringLiteral("changeViewMenu"));
}

void PeerTabPage::openSortMenu(const QPoint& globalPos)
{
    MenuEntries entries{menuHeader(translate(engine_, QStringLiteral("Sort by")))};
    QPointer<PeerTabPage> self(this);
    for (const QString& key : peerSortTypes()) {
        auto line = std::make_shared<MenuEntryRadio>();
        line->name = key;
        line->text = translate(engine_, key);
        line->checked = state_.sort().value() == key;
        // The menu stays open.
        line->proc = [self, key] {
            if (self) {
                self->state_.sort().setValue(key);
                self->engine_.registry().get<AppOptions>().store(kPeerSorting, key);
            }
        };
        entries.append(line);
    }
    // The lines are siblings in the menu, so their radios exclude each other.
    material_mod_popup_menu::openMenuAt(this, entries, globalPos, kPeerTabMenuLook)
        ->setObjectName(QStringLiteral("sortMenu"));
}

QStringList PeerTabPage::selectedIds() const
{
    QStringList ids;
    for (const PeerPtr& p : model_.selectedPeers()) {
        ids.append(p->id);
    }
    return ids;
}

// Makes the callback that ends a bulk action. A failure keeps the selection, success ends it with
// a toast, and any other outcome ends it without one. It may arrive after the page is gone, hence
// the weak pointer.
PeerActions::Done PeerTabPage::endSelection()
{
    QPointer<PeerTabPage> self(this);
    return [self](PeerActions::Outcome outcome) {
        if (!self || outcome == PeerActions::Outcome::failed) {
            // The selection stays, so the user can try again.
            return;
        }
        self->model_.setMultiSelectionMode(false);
        if (outcome == PeerActions::Outcome::succeeded) {
            showSuccessToast(self->engine_, self);
        }
    };
}

void PeerTabPage::deleteSelected()
{
    const auto tab = static_cast<PeerTabIndex>(model_.currentTab());
    // The tab and the ids are taken before the question is asked, so confirming removes what was
    // selected then, even if the selection or the tab has changed in the meantime.
    const QStringList ids = selectedIds();
    QPointer<PeerTabPage> self(this);
    deleteConfirmDialog(
        engine_,
        [self, tab, ids] {
            if (self) {
                peerActionsOf(self->engine_).removeMany(tab, ids, self->endSelection());
            }
            return coro::ready();
        },
        translate(engine_, QStringLiteral("Delete")));
}

void PeerTabPage::addSelectedToFavourites()
{
    peerActionsOf(engine_).addFavourites(selectedIds(), endSelection());
}

// Only the address book and group tabs have something to pull here; for the others this does
// nothing, as their views send their requests when put on screen. A click on a tab comes unforced,
// the refresh buttons force the pull.
void PeerTabPage::reloadTab(int tab, bool forced)
{
    FFI& ffi = engine_.registry().get<FFI>();
    if (tab == static_cast<int>(PeerTabIndex::ab)) {
        ffi.abModel().pullAb(forced ? std::optional(ForcePullAb::listAndCurrent) : std::nullopt);
    } else if (tab == static_cast<int>(PeerTabIndex::group)) {
        ffi.groupModel().pull(forced);
    }
}

// Stores the new value first and changes the panel only once that has succeeded. The value is the
// opposite of the present state: a visible panel writes \"Y\", a hidden one writes \"N\" for a
// custom client and an empty value otherwise.
void PeerTabPage::toggleTags()
{
    const bool hidden = state_.hideAbTagsPanel().value();
    AppOptions& options = engine_.registry().get<AppOptions>();
    const QString value = hidden ? (options.isCustomClient() ? QStringLiteral("N") : QString()) : QStringLiteral("Y");
    QFuture<void> stored;
    try {
        stored = options.store(kHideAbTagsPanel, value);
    } catch (...) {
        // A store that throws at once becomes a failed future, so both kinds of failure end in the
        // one handler below.
        stored = QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
    coro::onResult(
        this, stored, [this, hidden] { state_.hideAbTagsPanel().setValue(!hidden); },
        [this](const QString& failure) {
            // Not stored: the panel stays as it is, so the next start matches it.
            qCWarning(lcModels).noquote() << QStringLiteral("hideAbTagsPanel: ") + failure;
            // The click has already flipped the checkable button, so it is set back from the
            // unchanged state.
            syncTools();
        });
}

void PeerTabPage::addSelectedToAb()
{
    const bool onAb = model_.currentTab() == static_cast<int>(PeerTabIndex::ab);
    PeerList copies;
    for (const PeerPtr& p : model_.selectedPeers()) {
        // The dialog gets its own Peer objects, so what it does to them does not alter the ones
        // the tabs are showing.
        copies.append(std::make_shared<Peer>(*p));
    }
    addPeersToAbDialog(engine_, this, copies, onAb);
    // The selection ends as soon as the dialog call returns, with no look at its outcome, unlike
    // the actions that go through endSelection.
    model_.setMultiSelectionMode(false);
}

void PeerTabPage::editSelectedTags()
{
    // Taken before the dialog opens, so the tags go to the devices selected at that moment.
    const QStringList ids = selectedIds();
    // Owned by the page: the selection ends once the model has answered, however.
    const auto endAfter = [](PeerTabPage* page, QFuture<bool> changed) -> QFuture<void> {
        try {
            co_await changed;
        } catch (const std::exception&) {
        }
        page->model_.setMultiSelectionMode(false);
        showSuccessToast(page->engine_, page);
    };
    QPointer<PeerTabPage> self(this);
    engine::Engine& env = engine_;
    editAbTagDialog(env, {}, [self, ids, endAfter](const QStringList& tags) -> QFuture<void> {
        // The page may have closed while the dialog was open. A finished future lets the dialog
        // complete without touching the model.
        if (!self) {
            return coro::ready();
        }
        return endAfter(self.data(), self->engine_.registry().get<FFI>().abModel().changeTagForPeers(ids, tags));
    });
}

void PeerTabPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icons are pixmaps drawn in the theme's colour, so a palette change does not reach them
    // by itself.
    if (event->type() == QEvent::PaletteChange) {
        tintIcons();
    }
}

void PeerTabPage::tintTool(QToolButton* button)
{
    // An invalid QVariant removes the property, so later Show events do not draw the icon again
    // and tintIcons begins to include this button.
    button->setProperty(kTintPending, QVariant());
    QColor colour = textColor();
    if (button == deleteSelected_) {
        // Deletion keeps its red whatever the theme's text colour is.
        colour = QColor(0xE5, 0x39, 0x35);
    } else if (button->property("tintHint").toBool()) {
        colour.setAlphaF(0.5);
    }
    const QString asset =
        button == viewChooser_ ? viewIcon(state_.cardUiType()) : button->property("tintAsset").toString();
    button->setIcon(QIcon(tintedAsset(asset, 18, colour)));
}

void PeerTabPage::tintIcons()
{
    const QColor text = textColor();
    QColor hint = text;
    hint.setAlphaF(0.5);
    // Tools not shown yet take the colours of the moment they show.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        // The search goes down into the tab pages as well, so buttons without an asset name are
        // left alone.
        if (!button->property("tintAsset").toString().isEmpty() && !button->property(kTintPending).toBool()) {
            tintTool(button);
        }
    }
    // Found by name, and absent until the search box has been opened once.
    if (auto* icon = findChild<QLabel*>(QStringLiteral("searchIcon"))) {
        icon->setPixmap(tintedAsset(QStringLiteral("search.svg"), 14, hint));
    }
    if (switcher_) {
        for (int i = 0; i < switcher_->count(); ++i) {
            const int tab = switcher_->tabData(i).toInt();
            switcher_->setTabIcon(i, QIcon(tintedAsset(QString::fromLatin1(kTabIcons[tab]), 18, text)));
        }
    }
}

bool PeerTabPage::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the button handles its Show event, so the icon is in place for the
    // first paint. The cast relies on only tool buttons carrying the pending mark.
    if (event->type() == QEvent::Show && watched->property(kTintPending).toBool()) {
        tintTool(static_cast<QToolButton*>(watched));
    }
    if ((watched == viewChooser_ || watched == sortChooser_) && event->type() == QEvent::MouseButtonPress) {
        // Remembered here because clicked carries no position; pressedAt picks it up. The event
        // goes on to the button, which still needs it to make the click.
        chooserPress_ = {static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event)->globalPosition().toPoint()};
    }
    if ((watched == switcher_ || watched == noTab_) && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            openVisibilityMenu(mouse->globalPosition().toPoint());
            // Consumed, so a right press on a tab opens the menu without also reaching the tab bar
            // and its click handling.
            return true;
        }
    }
    if (watched == searchField_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The hint shows only while the field has no focus; either way the text is selected whole.
            searchField_->setPlaceholderText(
                event->type() == QEvent::FocusIn ? QString() : translate(engine_, QStringLiteral("Search ID")));
            // Delayed because the mouse press that gives the focus would then place the cursor and
            // drop a selection made now. With the field as context, the call lapses if the field
            // is destroyed first.
            QTimer::singleShot(0, searchField_, &QLineEdit::selectAll);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
