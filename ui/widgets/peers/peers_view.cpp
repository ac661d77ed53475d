/*
 * Shows the peers of one tab as cards, or an empty page, and keeps their online state polled.
 * Changes of the peers, the search text or the sort order lead to rebuild, which filters and
 * orders the list, hands it to the model and publishes it to the tab model; the delegate then
 * paints each row through paintPeerCard. A view whose tab is not current only marks itself stale
 * and catches up in followCurrentTab. Scrolling, resizing and loading lead to checkVisibility,
 * which reports to the poller how much of each card is seen. Mouse input is taken from the list's
 * viewport by eventFilter and turned into selecting, connecting or opening the menu.
 */
#include "widgets/peers/peers_view.h"

#include "widgets/base/plain_text.h"
#include "widgets/base/wrapped_label.h"
#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "widgets/peers/peer_card.h"
#include "widgets/peers/peer_card_menu_view.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/ab_page_logic.h"
#include "models/session/ffi.h"
#include "models/peers/peers.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

namespace app {
namespace {

QString emptyTextKey(const QString& loadEvent)
{
    // The load event's name identifies the list; an unknown one gets the general text at the end.
    if (loadEvent == QLatin1String("load_recent_peers")) {
        return QStringLiteral("empty_recent_tip");
    }
    if (loadEvent == QLatin1String("load_fav_peers")) {
        return QStringLiteral("empty_favorite_tip");
    }
    if (loadEvent == QLatin1String("load_lan_peers")) {
        return QStringLiteral("empty_lan_tip");
    }
    if (loadEvent == QLatin1String("load_address_book_peers")) {
        return QStringLiteral("empty_address_book_tip");
    }
    return QStringLiteral("Empty");
}

QSize cellSize(PeerUiType type, int viewportWidth)
{
    switch (type) {
    case PeerUiType::grid:
        return {220, 140};
    case PeerUiType::tile:
        return {220, 42};
    case PeerUiType::list:
        // Rows fill the viewport, whose width can be 0 before the first layout; the floor of 1
        // keeps the size from being empty.
        return {std::max(1, viewportWidth), 45};
    }
    return {220, 140};
}


} // namespace

void whenCoreReady(engine::Engine& engine, QObject* context, std::function<void()> ready)
{
    PlatformFFI& ffi = engine.registry().get<PlatformFFI>();
    // With a binding present, `ready` runs inside this call, so the caller's object must be fully
    // set up by then.
    if (ffi.hasBinding()) {
        ready();
        return;
    }
    // Single shot, so a further start signal does not run it again; the connection also ends if
    // `context` is destroyed first.
    QObject::connect(&ffi, &PlatformFFI::started, context, std::move(ready), Qt::SingleShotConnection);
}

void PeerListModel::setPeers(const PeerList& peers)
{
    // The lists hold pointers, so equal means the same records in the same order, whose contents
    // may still have changed. A repaint is enough then, and avoiding the reset keeps the scroll
    // position and the persistent indexes, such as the one for the last tap.
    if (peers == peers_) {
        if (!peers_.isEmpty()) {
            emit dataChanged(index(0), index(static_cast<int>(peers_.size()) - 1));
        }
        return;
    }
    beginResetModel();
    peers_ = peers;
    endResetModel();
}

int PeerListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const
{
    const PeerPtr peer = peerAt(index.row());
    if (!peer) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return peerTitle(*peer);
    case Qt::ToolTipRole: {
        const QString tip = peerTagsTooltip(tagsWord_, *peer);
        // Tags come from other people's books: never rich text.
        return tip.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
    }
    default:
        return {};
    }
}

// Paints the cards and answers tooltips from the view's live state, which it reaches as a nested
// class. The view is its parent, so the reference stays valid. It is created in ensureList after
// `list_` is set, and its methods use `list_` without a test.
class PeersView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(PeersView& view) : QStyledItemDelegate(&view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Reads the viewport at each call, so list rows take the new width once they are laid out
        // again.
        return cellSize(view_.state_.cardUiType(), view_.list_->viewport()->width());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const PeerPtr peer = view_.model_->peerAt(index.row());
        if (!peer) {
            return;
        }
        PeerCardLook look;
        look.type = view_.state_.cardUiType();
        look.hovered = option.state & QStyle::State_MouseOver;
        look.multiSelection = view_.tabModel_.multiSelectionMode();
        // Selection and anchor marks belong to multi-selection; a single tap also goes through
        // tabModel_.select and must not put a tick on the card.
        look.selected = look.multiSelection && view_.tabModel_.isPeerSelected(peer->id);
        look.shiftAnchor = look.multiSelection && view_.tabModel_.shiftDown() &&
                           view_.tabModel_.lastSelectedId() == peer->id;
        // Unset until attachCore has read the option; user names are shown until then.
        look.hideUsername = view_.state_.hideUsernameOnCard.value_or(false);
        look.palette = themePaletteAt(view_.list_);
        AbModel& ab = view_.engine_.registry().get<FFI>().abModel();
        // A shared book's peer whose password is kept in the book.
        look.passwordMark = abPasswordMark(view_.tab_ == PeerTabIndex::ab, ab.current().isPersonal(), *peer);
        // Stops at the number of dots that can be drawn, so a peer with 40 tags costs 25 colour
        // lookups per paint.
        for (qsizetype i = 0; i < std::min(peer->tags.size(), kMaxTagDots); ++i) {
            look.tagColors.append(QColor::fromRgba(ab.currentAbTagColor(peer->tags.at(i).toString())));
        }
        paintPeerCard(*painter, option.rect, *peer, look);
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        const PeerPtr peer = view_.model_->peerAt(index.row());
        if (!peer || event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const PeerUiType type = view_.state_.cardUiType();
        engine::Engine& engine = view_.engine_;
        QString tip;
        // The 12 pixel mark gets a margin of 3 on each side, an 18 pixel target that is easier to
        // hit.
        if (peerOnlineRect(option.rect, type).adjusted(-3, -3, 3, 3).contains(event->pos())) {
            tip = translate(engine, peer->online ? QStringLiteral("Online") : QStringLiteral("Offline"));
        } else if (type == PeerUiType::grid && peerHostTextRect(option.rect, type).contains(event->pos())) {
            tip = peerHostText(*peer, view_.state_.hideUsernameOnCard.value_or(false));
        } else {
            tip = peerTagsTooltip(translate(engine, QStringLiteral("Tags")), *peer);
        }
        // Hides the tip of the card the pointer came from, which could otherwise stay up.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // The conversion escapes markup, so names and tags are shown literally. Given the card's
        // rectangle, Qt hides the tip when the pointer leaves it.
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), view->viewport(),
                           option.rect);
        return true;
    }

private:
    PeersView& view_;
};

PeersView::PeersView(engine::Engine& engine, PeerTabIndex tab, Peers& list, Requests requests, QWidget* parent)
    : QWidget(parent), engine_(engine), tab_(tab), peers_(&list), requests_(std::move(requests)),
      tabModel_(engine.registry().get<FFI>().peerTabModel()), state_(engine.registry().get<PeerViewState>()),
      model_(new PeerListModel(this)), emptyPage_(new QWidget(this)),
      stack_(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("PeersView"));
    model_->setTagsWord(translate(engine, QStringLiteral("Tags")));

    auto* emptyLayout = new QVBoxLayout(emptyPage_);
    emptyLayout->addStretch();
    auto* face = new QLabel(emptyPage_);
    // The pixmap is tinted once and would keep the old colour, so it is made again when the
    // palette changes.
    followPalette(face, [face] {
        face->setPixmap(tintedAsset(QStringLiteral("sad_face.svg"), 40, face->palette().color(QPalette::WindowText)));
    });
    face->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(face);
    auto* emptyText = new WrappedLabel(emptyPage_);
    showPlain(emptyText);
    emptyText->setText(translate(engine, emptyTextKey(list.loadEventName())));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();
    emptyPage_->setObjectName(QStringLiteral("emptyPage"));

    // The only page at first; ensureList adds the list.
    stack_->addWidget(emptyPage_);

    clock_.start();
    QPointer<PeersView> self(this);
    // Both callbacks go through the QPointer, so a call that comes after the view is gone does
    // nothing or reads time 0. Exceptions from the core are caught here and do not reach the
    // poller.
    poller_ = std::make_unique<OnlinePoller>([self] { return self ? self->clock_.elapsed() : 0; },
                                             [self](const QStringList& ids) {
                                                 if (!self || !coreBound(self->engine_)) {
                                                     return;
                                                 }
                                                 try {
                                                     coreOf(self->engine_).queryOnlines(ids);
                                                 } catch (const std::exception& e) {
                                                     qCWarning(lcModels).noquote()
                                                         << QStringLiteral("query_onlines failed: ") +
                                                                QString::fromUtf8(e.what());
                                                 }
                                             });
    // Only the interval is set. The timer starts once the poller has started and the tab is
    // current, whichever comes last.
    passTimer_.setInterval(static_cast<int>(OnlinePoller::kPassMs));
    connect(&passTimer_, &QTimer::timeout, this, [this] { poller_->pass(); });
    longPress_.setSingleShot(true);
    longPress_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&longPress_, &QTimer::timeout, this, [this] {
        if (const PeerPtr peer = model_->peerAt(pressed_.row())) {
            // Tells handleRelease that this press has been used, so letting go does not select or
            // connect as well.
            longPressed_ = true;
            tabModel_.select(peer);
        }
    });

    connect(peers_, &Peers::changed, this, &PeersView::rebuild);
    connect(&state_.searchText(), &ObservableText::changed, this, &PeersView::rebuild);
    connect(&state_.sort(), &ObservableText::changed, this, &PeersView::rebuild);
    connect(&state_, &PeerViewState::cardUiTypeChanged, this, &PeersView::applyLayout);
    connect(&tabModel_, &PeerTabModel::changed, this, &PeersView::followCurrentTab);
    // Set before rebuild, which does its work only for a live view and otherwise just notes that
    // it is stale.
    live_ = tabModel_.currentTab() == static_cast<int>(tab_);
    applyLayout();
    rebuild();
    // Last, because attachCore may run at once and uses the poller and the timers set up above.
    whenCoreReady(engine_, this, [this] { attachCore(); });
}

void PeersView::attachCore()
{
    try {
        bridge::PelloraImpl& core = coreOf(engine_);
        doubleClickMs_ = core.getDoubleClickTime();
        // The state object is shared through the registry, so the option is read once and later
        // views find it set.
        if (!state_.hideUsernameOnCard) {
            state_.hideUsernameOnCard =
                core.mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
        }
        // A failed answer counts as the public server.
        const auto startPolling = [this](bool publicServer) {
            // If the tab is not current now, the timer is left to followCurrentTab, which checks
            // that the poller has started.
            poller_->start(publicServer);
            if (live_) {
                poller_->pass();
                passTimer_.start();
            }
        };
        coro::onResult(this, core.mainIsUsingPublicServer(), startPolling, [startPolling](const QString& error) {
            qCWarning(lcModels).noquote() << QStringLiteral("main_is_using_public_server failed: ") + error;
            startPolling(true);
        });
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("peers view: ") + QString::fromUtf8(e.what());
    }
    // Shown before the core came up: the requests go out now.
    if (isVisible() && requests_) {
        try {
            requests_();
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("loading the peers failed: ") + QString::fromUtf8(e.what());
        }
    }
    // Done again because the core is now available: the host line may change, and a replaced sort
    // key can be stored only with the core bound.
    rebuild();
}

void PeersView::setFilter(std::function<bool(const Peer&)> filter)
{
    // Evaluated during rebuild only. A filter whose own conditions change has to be set again, or
    // the cards stay as they were.
    filter_ = std::move(filter);
    rebuild();
}

PeersView::~PeersView()
{
    // Done while the members the callbacks read still exist. The QPointer in them is cleared only
    // in the base class's destructor, too late to guard them here.
    poller_->dispose();
}

QListView* PeersView::ensureList()
{
    if (list_) {
        return list_;
    }
    // Made with the first peer to show: a tab that has none (every tab of a
    // fresh install) shows its empty page, and the item view's machinery
    // would only weigh on the start.
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("peerCards"));
    list_->setModel(model_);
    list_->setItemDelegate(new Delegate(*this));
    // Selection is kept in the tab model, so the item view's own is turned off.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Holds because cellSize depends on the layout and the width, not on the row; a row with its
    // own height would break it.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    // Brings the viewport's mouse, show and resize events to eventFilter.
    list_->viewport()->installEventFilter(this);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    stack_->addWidget(list_);
    // Selection and Shift state live outside the list's model, so the list would not repaint by
    // itself when they change.
    connect(&tabModel_, &PeerTabModel::changed, list_->viewport(), qOverload<>(&QWidget::update));
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &PeersView::scheduleVisibilityCheck);
    // The constructor's call came before there was a list and did nothing, so the layout is set
    // now.
    applyLayout();
    return list_;
}

bool PeersView::showsEmptyPage() const
{
    return stack_->currentWidget() == emptyPage_;
}

QRect PeersView::cardRect(int row) const
{
    // In viewport coordinates, the same as the mouse positions in handlePress; empty while there
    // is no list.
    return list_ ? peerCardRect(list_->visualRect(model_->index(row)), state_.cardUiType()) : QRect();
}

QRect PeersView::moreButtonRect(int row) const
{
    return list_ ? peerMoreButtonRect(list_->visualRect(model_->index(row)), state_.cardUiType()) : QRect();
}

void PeersView::applyLayout()
{
    if (!list_) {
        return;
    }
    const PeerUiType type = state_.cardUiType();
    if (type == PeerUiType::list) {
        list_->setViewMode(QListView::ListMode);
        list_->setFlow(QListView::TopToBottom);
        list_->setWrapping(false);
        // An invalid size turns the grid off, so rows take their size from the delegate's hint.
        list_->setGridSize(QSize());
    } else {
        list_->setViewMode(QListView::IconMode);
        list_->setFlow(QListView::LeftToRight);
        list_->setWrapping(true);
        // The width given as 0 is used only by the list layout, which does not come here.
        list_->setGridSize(cellSize(type, 0));
    }
    list_->setResizeMode(QListView::Adjust);
    // Icon mode lets items be dragged about by default; this holds the cards in their cells.
    list_->setMovement(QListView::Static);
    list_->setSpacing(0);
    list_->doItemsLayout();
    list_->viewport()->update();
    scheduleVisibilityCheck();
}

void PeersView::followCurrentTab()
{
    const bool live = tabModel_.currentTab() == static_cast<int>(tab_);
    // The tab model's signal also comes for other changes, such as a selection, and those end
    // here.
    if (live == live_) {
        return;
    }
    live_ = live;
    if (!live) {
        // Off screen the view does no work at all: no passes, no searches, no queries.
        passTimer_.stop();
        return;
    }
    // Back on screen it catches up at once with what changed meanwhile.
    if (stale_) {
        rebuild();
    } else {
        publishShown();
    }
    // Not yet started means the core's answer is outstanding; startPolling then begins the passes,
    // as `live_` is already set.
    if (poller_->started()) {
        poller_->pass();
        passTimer_.start();
    }
}

void PeersView::rebuild()
{
    if (!peers_) {
        return;
    }
    if (!live_) {
        // Any number of changes off screen come down to one rebuild when the tab returns.
        stale_ = true;
        return;
    }
    stale_ = false;
    PeerList& all = peers_->mutablePeers();
    if (all.isEmpty()) {
        model_->setPeers({});
        stack_->setCurrentWidget(emptyPage_);
        publishShown();
        return;
    }
    MatchOptions options;
    options.filter = filter_;
    // The recent list keeps the order it was loaded in.
    options.keepOrder = peers_->loadEventName() == QLatin1String("load_recent_peers");
    const MatchResult result = matchPeers(state_.searchText().value(), state_.sort().value(), all, options);
    // matchPeers reports that it could not keep the given sort key, so the default is stored in
    // its place.
    if (result.sortKeyReplaced && coreBound(engine_)) {
        engine_.registry().get<AppOptions>().store(kPeerSorting, kDefaultPeerSort);
    }
    const PeerList shown = result.peers.mid(0, kMaxPeerCards);
    model_->setPeers(shown);
    // Reached for every non-empty source list, so a search without a match shows an empty list of
    // cards, not the empty page.
    stack_->setCurrentWidget(ensureList());
    publishShown();
    // This describes the last change of the peers, not the reason for this call: a search typed
    // after a load passes here too and hands the poller the ids now shown.
    if (peers_->lastUpdate() == UpdateEvent::load) {
        QStringList ids;
        ids.reserve(shown.size());
        for (const PeerPtr& p : shown) {
            ids.append(p->id);
        }
        poller_->loaded(ids);
        // Later reports are measured from what is on screen now; cards off
        // screen stay in the queried set until the next load, as they have
        // reported nothing.
        visibleFractions_.clear();
        baselineScroll_ = list_->verticalScrollBar()->value();
        // Put off to the next turn of the event loop, when the list can have laid out its new
        // rows.
        QTimer::singleShot(0, this, [self = QPointer<PeersView>(this)] {
            if (self) {
                self->checkVisibility();
                self->visibilityCheckQueued_ = false;
            }
        });
        // Keeps scroll signals from queuing a further check before this one has run.
        visibilityCheckQueued_ = true;
        // Makes the next check that finds a usable viewport the one that sets the starting point
        // for later reports.
        baselinePending_ = true;
    }
}

void PeersView::publishShown()
{
    // Only the current tab's view tells the tab model what it shows.
    if (tabModel_.currentTab() == static_cast<int>(tab_)) {
        tabModel_.setCurrentTabCachedPeers(model_->peers());
    }
}

void PeersView::scheduleVisibilityCheck()
{
    // A scroll can send many signals in one turn; they share a single check.
    if (visibilityCheckQueued_) {
        return;
    }
    visibilityCheckQueued_ = true;
    QTimer::singleShot(0, this, [self = QPointer<PeersView>(this)] {
        if (self) {
            // Cleared first, so a change made during the check can queue another.
            self->visibilityCheckQueued_ = false;
            self->checkVisibility();
        }
    });
}

void PeersView::checkVisibility()
{
    if (!list_) {
        return;
    }
    const QRect viewport = list_->viewport()->rect();
    if (baselinePending_ && (!isVisible() || viewport.isEmpty())) {
        // Nothing is on screen yet: what the load showed is measured once the
        // list first shows (its viewport's show and resize ask again).
        return;
    }
    const bool baseline = baselinePending_;
    baselinePending_ = false;
    // The load's view may already have been scrolled when this first look
    // comes (a scroll in the same turn of the loop): what it showed is where
    // the rows were at the load's scroll position.
    const int scrolledSinceLoad = list_->verticalScrollBar()->value() - baselineScroll_;
    // Share of the card's area inside the viewport: a 220x140 cell with its lower half cut off
    // gives 220 * 70 / (220 * 140) = 0.5.
    const auto fractionSeen = [&viewport](const QRect& rect) {
        const QRect seen = rect.intersected(viewport);
        return seen.isEmpty() ? 0.0 : double(seen.width()) * seen.height() / (double(rect.width()) * rect.height());
    };
    QHash<QString, double> now;
    QHash<QString, double> atLoad;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QRect rect = list_->visualRect(model_->index(row));
        // In a hidden view no row is counted, so the last loop reports all cards seen before as
        // gone.
        if (rect.isEmpty() || !isVisible()) {
            continue;
        }
        const QString& id = model_->peerAt(row)->id;
        if (const double fraction = fractionSeen(rect); fraction > 0.0) {
            now.insert(id, fraction);
        }
        if (baseline) {
            // If the list was at 0 on loading and is at 90 now, the rows lie 90 higher; moving
            // them down by 90 gives their place at the load.
            if (const double fraction = fractionSeen(rect.translated(0, scrolledSinceLoad)); fraction > 0.0) {
                atLoad.insert(id, fraction);
            }
        }
    }
    if (baseline) {
        // Compared with the moment of the load, so an unscrolled list reports nothing on its first
        // check.
        visibleFractions_ = std::move(atLoad);
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A missing entry counts as 0. Only differences are reported: a card that went from 1.0 to
        // 0.5 is, one still at 1.0 is not.
        if (visibleFractions_.value(it.key(), 0.0) != it.value()) {
            poller_->visibilityChanged(it.key(), it.value());
        }
    }
    // Cards that have left the screen are not in `now` and need this second pass.
    for (auto it = visibleFractions_.cbegin(); it != visibleFractions_.cend(); ++it) {
        if (!now.contains(it.key())) {
            poller_->visibilityChanged(it.key(), 0.0);
        }
    }
    visibleFractions_ = std::move(now);
}

void PeersView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followCurrentTab();
    publishShown();
    // Tried at each show, as the native window may not exist when the view is constructed.
    watchWindowFocus();
    // Without the core the requests would be too early; attachCore sends them if the view is
    // visible when the core comes up.
    if (requests_ && coreBound(engine_)) {
        try {
            requests_();
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("loading the peers failed: ") + QString::fromUtf8(e.what());
        }
    }
    scheduleVisibilityCheck();
}

void PeersView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A press cut short by hiding must not select a card that is no longer on screen.
    longPress_.stop();
}

void PeersView::watchWindowFocus()
{
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // The flag keeps repeated shows from connecting twice, which would report each focus change
    // more than once.
    if (focusWatched_ || !handle) {
        return;
    }
    focusWatched_ = true;
    connect(handle, &QWindow::activeChanged, this, [this, handle] {
        if (handle->isActive()) {
            poller_->windowFocused();
        } else {
            poller_->windowBlurred();
        }
    });
}

bool PeersView::eventFilter(QObject* watched, QEvent* event)
{
    // The list does not exist until the first peer is shown.
    if (list_ && watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a double click as this event in place of a press, so it
        // must record `pressed_` too, or the second release would not count as a tap.
        case QEvent::MouseButtonDblClick:
            handlePress(static_cast<QMouseEvent*>(event));
            // The list does not see the press, so its own mouse handling stays out of the way.
            return true;
        case QEvent::MouseButtonRelease:
            handleRelease(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::Show:
            scheduleVisibilityCheck();
            break;
        case QEvent::Resize:
            // List rows span the view: lay them out again at the new width
            // (a scroll bar coming or going changes it too).
            if (state_.cardUiType() == PeerUiType::list) {
                // Deferred until the list has handled the resize itself, so its viewport has the
                // new width.
                QTimer::singleShot(0, list_, [list = list_] { list->doItemsLayout(); });
            }
            scheduleVisibilityCheck();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PeersView::handlePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = list_->indexAt(event->position().toPoint());
    longPressed_ = false;
    if (!pressed_.isValid()) {
        return;
    }
    if (!tabModel_.multiSelectionMode() && moreButtonRect(pressed_.row()).contains(event->position().toPoint())) {
        // The menu opens on release, but at the point where the button was pressed. Returning here
        // also keeps a long hold on the button from selecting the card.
        menuPos_ = event->globalPosition().toPoint();
        return;
    }
    longPress_.start();
}

void PeersView::handleRelease(QMouseEvent* event)
{
    // Stopped before anything else, so a release that is ignored below cannot be followed by a
    // late long press.
    longPress_.stop();
    const QModelIndex index = list_->indexAt(event->position().toPoint());
    // Press and release must be on the same card; sliding to another one cancels the tap.
    if (event->button() != Qt::LeftButton || !index.isValid() || index != pressed_ || longPressed_) {
        return;
    }
    const PeerPtr peer = model_->peerAt(index.row());
    const bool multi = tabModel_.multiSelectionMode();
    if (!multi && moreButtonRect(index.row()).contains(event->position().toPoint())) {
        showPeerCardMenu(engine_, this, tab_, peer, menuPos_);
        return;
    }
    // Returns before a tap is recorded, so quick taps while choosing several peers do not connect.
    if (multi) {
        tabModel_.select(peer);
        return;
    }
    // A second tap on the same card within the system's double-click time connects.
    if (lastTap_ == index && lastTapAt_.isValid() && lastTapAt_.elapsed() <= doubleClickMs_) {
        // Forgotten so that a third quick tap starts a new pair instead of connecting again.
        lastTap_ = QPersistentModelIndex();
        connectInPeerTab(engine_, *peer, tab_);
        return;
    }
    lastTap_ = index;
    lastTapAt_.start();
    // The first tap selects at once, without waiting to see whether a second one follows.
    tabModel_.select(peer);
}

} // namespace app
