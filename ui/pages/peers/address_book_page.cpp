/*
 * Builds the tab's widgets once and afterwards refills them from the model. Signals of the model
 * itself lead to followCurrentBook(), which moves the per-book connections to the current book,
 * rebuilds the error banners and runs sync(); signals of that book run sync() or merely refilter
 * the peers. Clicks take the opposite way: they change the model or a stored option, and the
 * resulting signal updates the view. Options are read in coreReady(), so the switches and the
 * locked selector take their stored state from then on. Menu actions run after the method that
 * built them has returned and therefore hold their targets weakly.
 */
#include "pages/peers/address_book_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/account/ab_dialogs.h"
#include "widgets/account/address_book_tag.h"
#include "widgets/base/plain_text.h"
#include "widgets/settings/rule_chips.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/base/error_widgets.h"
#include "widgets/peers/peer_card.h"
#include "widgets/peers/peers_view.h"
#include "pages/peers/account_tab_frame.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/ab_newer.h"
#include "models/account/ab_page_logic.h"
#include "models/session/ffi.h"
#include "models/peers/peer_search.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolTip>
#include <QCursor>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace app {
namespace {

constexpr int kSidePanelWidth = 200;

// Empties a layout so that it can be refilled. Deleting a layout item leaves its widget alive, so
// the widget is removed separately: hidden at once, because deleteLater() destroys it only when
// the event loop gets there and it would otherwise stay visible beside its replacement.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QLabel* permissionIcon(const QString& asset, const QString& tooltip, const QColor& color)
{
    auto* icon = new QLabel;
    icon->setObjectName(tooltip);
    icon->setPixmap(tintedAsset(asset, 16, color));
    icon->setToolTip(plainToolTip(tooltip));
    // With -1 Qt works out how long the tip stays from the length of its text.
    icon->setToolTipDuration(-1);
    return icon;
}

} // namespace

AddressBookPage::AddressBookPage(engine::Engine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine),
      ab_(engine.registry().get<FFI>().abModel())
{
    setObjectName(QStringLiteral("AddressBook"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("addressBookContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("abLoading"));
    // Equal minimum and maximum turn the bar into a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    column->addWidget(progress_);
    banners_ = new QVBoxLayout;
    column->addLayout(banners_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    side_ = new QFrame;
    side_->setObjectName(QStringLiteral("abSidePanel"));
    side_->setFixedWidth(kSidePanelWidth);
    side_->setFrameShape(QFrame::StyledPanel);
    auto* sideColumn = new QVBoxLayout(side_);
    sideColumn->setContentsMargins(6, 6, 6, 6);
    selector_ = new QPushButton;
    selector_->setObjectName(QStringLiteral("abBookSelector"));
    connect(selector_, &QPushButton::clicked, this, [this] { openBookMenu(); });
    sideColumn->addWidget(selector_);

    tagHeader_ = new QWidget;
    auto* header = new QHBoxLayout(tagHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new QLabel(translate(engine_, QStringLiteral("Tags"))));
    header->addStretch(1);
    tagMenuButton_ = new QToolButton;
    tagMenuButton_->setObjectName(QStringLiteral("abTagMenuButton"));
    tagMenuButton_->setAutoRaise(true);
    tagMenuButton_->setIcon(QIcon(tintedAsset(QStringLiteral("more_vert.svg"), 16, QColor::fromRgba(themePaletteAt(this).text))));
    // The pointer's place is noted on press, so the menu opens where the button went down even if
    // the pointer moves before the release that triggers clicked.
    connect(tagMenuButton_, &QToolButton::pressed, this, [this] { menuAnchor_ = QCursor::pos(); });
    connect(tagMenuButton_, &QToolButton::clicked, this, [this] { openTagMenu(menuAnchor_); });
    header->addWidget(tagMenuButton_);
    sideColumn->addWidget(tagHeader_);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("abTagScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tags_ = new QWidget;
    tags_->setObjectName(QStringLiteral("abTags"));
    // The layout installs itself on its parent; syncTags() reaches it again through
    // tags_->layout().
    new FlowLayout(tags_, 6, 6);
    scroll->setWidget(tags_);
    sideColumn->addWidget(scroll, 1);
    auto* permissionRow = new QWidget;
    permissionRow->setObjectName(QStringLiteral("abPermissions"));
    permissions_ = new QHBoxLayout(permissionRow);
    permissions_->setContentsMargins(0, 0, 0, 0);
    sideColumn->addWidget(permissionRow);
    row->addWidget(side_);

    QPointer<AbModel> model(&ab_);
    peers_ = new PeersView(engine_, PeerTabIndex::ab, ab_.peersModel(), [model] {
        if (model) {
            model->refreshTab();
        }
    });
    // The filter asks the model for its current book on each call, so a change of book or
    // selection needs no new filter, just a refresh() of the view. Once the model is gone every
    // peer passes.
    peers_->setFilter([model](const Peer& peer) {
        return !model || abHitTag(model->current().selectedTags(), peerTagNames(peer),
                                  model->intersectionFilterOn().value());
    });
    row->addWidget(peers_, 1);
    column->addLayout(row, 1);

    frame_ = new AccountTabFrame(engine_, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);

    PeerViewState& state = engine_.registry().get<PeerViewState>();
    connect(&state.hideAbTagsPanel(), &ObservableBool::changed, this, &AddressBookPage::sync);
    connect(&ab_, &AbModel::booksChanged, this, &AddressBookPage::followCurrentBook);
    connect(&ab_, &AbModel::currentChanged, this, &AddressBookPage::followCurrentBook);
    connect(&ab_.sortTagsOn(), &ObservableBool::changed, this, &AddressBookPage::syncTags);
    // This option changes which peers match and nothing in the side panel, so the peers are
    // refiltered without a full sync().
    connect(&ab_.intersectionFilterOn(), &ObservableBool::changed, peers_, &PeersView::refresh);
    // Runs after the widgets exist, since it writes to the banners, the side panel and the peers
    // view.
    followCurrentBook();
    whenCoreReady(engine_, this, [this] { coreReady(); });
}

// Takes over the stored options. The two observables announce their own changes, but
// selectorFixed_ is a plain bool, so sync() is called to make the selector show it.
void AddressBookPage::coreReady()
{
    selectorFixed_ = engine_.registry().get<AppOptions>().isFixed(kCurrentAddressBook);
    ab_.sortTagsOn().setValue(switchOn(kSyncAbTags));
    ab_.intersectionFilterOn().setValue(switchOn(kFilterAbByIntersection));
    sync();
}

bool AddressBookPage::canWrite() const
{
    return ab_.current().canWrite();
}

// The current book's own signals, moved to the new book when it changes.
void AddressBookPage::followCurrentBook()
{
    // The old connections go first. Otherwise a book that is no longer current would still drive
    // the page, and a booksChanged that leaves the current book in place would connect its signals
    // a second time.
    for (const auto& c : bookConnections_) {
        disconnect(c);
    }
    bookConnections_.clear();
    BaseAb& book = ab_.current();
    bookConnections_ = {
        connect(&book, &BaseAb::tagsChanged, this, &AddressBookPage::sync),
        connect(&book, &BaseAb::peersChanged, this, &AddressBookPage::sync),
        // A selection only repaints the chips.
        connect(&book, &BaseAb::selectedTagsChanged, this,
                [this] {
                    // A chip reads its selected state through a callback into the model, so a
                    // repaint is enough and the chips need no rebuild. That also keeps the tapped
                    // chip alive while its own tap is being handled.
                    for (auto* chip : tags_->findChildren<AddressBookTag*>()) {
                        chip->update();
                    }
                }),
        connect(&book, &BaseAb::selectedTagsChanged, peers_, &PeersView::refresh),
        connect(&book.loadingShown(), &ObservableBool::changed, this, &AddressBookPage::sync),
    };
    // The banners are rebuilt here and not in sync(), because they are tied to the text objects of
    // one particular book and need replacing just when the book may have changed.
    syncBanners();
    sync();
    peers_->refresh();
}

void AddressBookPage::sync()
{
    BaseAb& book = ab_.current();
    // The bar shows while a book is loading and has neither peers nor tags. Reloading a book that
    // already has some of either leaves the bar hidden and its entries in view.
    progress_->setVisible(book.loadingShown().value() && book.peers().isEmpty() && book.tags().isEmpty());
    side_->setVisible(!engine_.registry().get<PeerViewState>().hideAbTagsPanel().value());
    // The order is left, top, right, bottom: a legacy server gives 0, 8, 8, 0 and any other gives
    // zeros. With a legacy server syncSelector() hides the selector above this header.
    tagHeader_->layout()->setContentsMargins(0, ab_.legacyServer() ? 8 : 0, ab_.legacyServer() ? 8 : 0, 0);
    syncSelector();
    syncTags();
    syncPermissions();
}

void AddressBookPage::syncBanners()
{
    clearLayout(banners_);
    QPointer<AbModel> model(&ab_);
    BaseAb& book = ab_.current();
    for (ObservableText* error : {&book.pullErrorText(), &book.pushErrorText()}) {
        // The banner's callback may run after the book and its text object are gone, hence the
        // weak pointer. Clearing the text is how the error is dismissed: the banner keeps no state
        // of its own here.
        QPointer<ObservableText> text(error);
        banners_->addWidget(buildErrorBanner(nullptr, &engine_, [text] {
            if (text) {
                text->setValue(QString());
            }
        }, *error, book.loadingShown()));
    }
}

void AddressBookPage::syncSelector()
{
    const QStringList names = ab_.addressBookNames();
    // A legacy server has no choice of books to offer, and a current name absent from the list has
    // no entry to point at; in both cases the selector is hidden.
    selector_->setVisible(!ab_.legacyServer() && names.contains(ab_.currentBookName()));
    // The name is cut to 200 - 40 = 160 pixels before the conversion and the arrow are applied, so
    // the arrow is never cut off by the eliding. The tooltip below gets the name in full length.
    const QString shown = ab_.translatedName(ab_.currentBookName());
    // A shared book's name is its owner's choice: shown as it came.
    selector_->setText(plainMnemonicText(selector_->fontMetrics().elidedText(shown, Qt::ElideRight, kSidePanelWidth - 40)) +
                       QStringLiteral("  \u25BE"));
    selector_->setToolTip(plainToolTip(shown));
    selector_->setEnabled(!selectorFixed_);
}

// Opens the list of books under the selector and returns without waiting for a choice. The result
// is null while the option is fixed; otherwise the menu deletes itself on closing, so a caller
// must not keep the pointer beyond that.
QMenu* AddressBookPage::openBookMenu()
{
    if (selectorFixed_) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("abBookMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("abBookSearch"));
    search->setPlaceholderText(translate(engine_, QStringLiteral("Search")));
    auto* searchAction = new QWidgetAction(menu);
    searchAction->setDefaultWidget(search);
    menu->addAction(searchAction);
    const AbSelectorNames order = abSelectorNames(ab_.addressBookNames());
    QList<QAction*> books;
    for (const QString& name : order.names) {
        const QString shown = ab_.translatedName(name);
        QAction* action =
            menu->addAction(plainMnemonicText(menu->fontMetrics().elidedText(shown, Qt::ElideRight, kSidePanelWidth)));
        // The raw name is kept as the object name, because the visible text may be translated and
        // shortened. The search below compares and finds entries by it.
        action->setObjectName(name);
        action->setToolTip(plainToolTip(shown));
        action->setCheckable(true);
        action->setChecked(name == ab_.currentBookName());
        books.append(action);
        // The name is captured by value, as the loop variable is gone by the time the entry is
        // chosen. The book switches at once, and the choice is stored so that it can be restored
        // later.
        connect(action, &QAction::triggered, this, [this, name] {
            ab_.setCurrentName(name);
            engine_.registry().get<AppOptions>().store(kCurrentAddressBook, name);
        });
        // The separator follows the personal book's entry, so its place depends on the order
        // abSelectorNames() returned.
        if (name == kMyAddressBook && order.divider) {
            menu->addSeparator()->setEnabled(false);
        }
    }
    // A book's full name shows after half a second on its entry, sooner
    // than the style's own tooltips would.
    auto* tipDelay = new QTimer(menu);
    tipDelay->setObjectName(QStringLiteral("abBookTooltipDelay"));
    tipDelay->setSingleShot(true);
    tipDelay->setInterval(500);
    // Starting a running timer restarts it. With one entry hovered at 0 ms and the next at 300 ms,
    // no tip appears at 500 ms and the second entry's tip comes at 800 ms. Any tip still showing
    // is taken down at once.
    connect(menu, &QMenu::hovered, tipDelay, [tipDelay] {
        QToolTip::hideText();
        tipDelay->start();
    });
    // The active entry is looked up when the timer fires, not when it was started, and there may
    // be none by then.
    connect(tipDelay, &QTimer::timeout, menu, [menu] {
        if (QAction* active = menu->activeAction(); active && !active->toolTip().isEmpty()) {
            QToolTip::showText(QCursor::pos(), Qt::convertFromPlainText(active->toolTip(), Qt::WhiteSpaceNormal), menu,
                               menu->actionGeometry(active));
        }
    });
    // Entries are hidden and not removed, so a later search text can bring them back. The captured
    // action pointers stay valid because the menu owns the actions and is also the context of this
    // connection.
    connect(search, &QLineEdit::textChanged, menu, [books](const QString& text) {
        QStringList names;
        for (QAction* a : books) {
            names.append(a->objectName());
        }
        const QStringList kept = abSearchBookNames(names, text);
        for (QAction* a : books) {
            a->setVisible(kept.contains(a->objectName()));
        }
    });
    menu->setMinimumWidth(selector_->width());
    // popup() returns at once, unlike exec(), which lets the next lines give the search field the
    // focus and hand the open menu to the caller. The point is the selector's lower left corner.
    menu->popup(selector_->mapToGlobal(QPoint(0, selector_->height())));
    search->setFocus();
    return menu;
}

// Adds the tag if it is absent and removes it otherwise: with a and b selected, a tap on a leaves
// b, and a second tap gives b, a. The page is not touched here; the book's selectedTagsChanged
// repaints the chips and refilters the peers.
void AddressBookPage::toggleTag(const QString& tag)
{
    BaseAb& book = ab_.current();
    QStringList selected = book.selectedTags();
    if (!selected.removeOne(tag)) {
        selected.append(tag);
    }
    book.setSelectedTags(selected);
}

void AddressBookPage::syncTags()
{
    clearLayout(tags_->layout());
    BaseAb& book = ab_.current();
    // Read once for the whole rebuild: the chips keep this value until the next syncTags(), which
    // is why openChipMenu() checks the right again.
    const bool menus = canWrite();
    QPointer<AbModel> model(&ab_);
    for (const QString& name : abTagPanelNames(book.tags(), ab_.sortTagsOn().value())) {
        AddressBookTag::Options o;
        o.name = name;
        // Just the label of the untagged entry is translated. Its name stays the constant, which
        // selection, colour and filter go by.
        o.label = name == kUntagged ? translate(engine_, kUntagged) : name;
        o.color = QColor::fromRgba(ab_.currentAbTagColor(name));
        o.selected = [model, name] { return model && model->current().selectedTags().contains(name); };
        o.onTap = [this, name] { toggleTag(name); };
        o.menu = menus;
        auto* chip = new AddressBookTag(o);
        connect(chip, &AddressBookTag::menuRequested, this,
                [this, name](const QPoint& pos) { openChipMenu(name, pos); });
        tags_->layout()->addWidget(chip);
    }
}

void AddressBookPage::syncPermissions()
{
    clearLayout(permissions_);
    // The stretch comes first and pushes the icons to the right edge. It has to be added on each
    // run, as clearLayout() removes it together with the icons.
    permissions_->addStretch(1);
    if (ab_.legacyServer()) {
        return;
    }
    const QColor color = QColor::fromRgba(themePaletteAt(this).text);
    const AbPtr book = ab_.currentPtr();
    if (book && book->isPersonal()) {
        permissions_->addWidget(permissionIcon(QStringLiteral("cloud_off.svg"), translate(engine_, QStringLiteral("Personal")), color));
        return;
    }
    // A null book or one that is not an Ab gives null here, and the row stays empty. The raw
    // pointer is good for as long as the local smart pointer above holds the book.
    const auto* shared = dynamic_cast<const Ab*>(book.get());
    if (!shared) {
        return;
    }
    const AbProfile& profile = shared->profile();
    const char* const assets[] = {"eye.svg", "edit.svg", "shield.svg"};
    // The check keeps the index inside the array: rule 1 takes the eye, 2 the pencil, 3 the
    // shield. Any other value gets no rule icon, while the owner is still shown below.
    if (profile.rule >= 1 && profile.rule <= 3) {
        permissions_->addWidget(permissionIcon(QLatin1String(assets[profile.rule - 1]),
                                               translate(engine_, shareRuleDesc(profile.rule)), color));
    }
    if (!profile.owner.isEmpty()) {
        permissions_->addWidget(permissionIcon(
            QStringLiteral("person.svg"), translate(engine_, QStringLiteral("Owner")) + QStringLiteral(": ") + profile.owner,
            color));
    }
}

// Reads a stored switch: exactly "Y" is on, any other value is off. A failed read is logged and
// counts as off, so callers need no error handling of their own.
bool AddressBookPage::switchOn(const TextOptionKey& key)
{
    try {
        return engine_.registry().get<AppOptions>().get(key) == QLatin1String("Y");
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QString::fromLatin1(key.name) + QStringLiteral(": ") +
                                              QString::fromUtf8(e.what());
        return false;
    }
}

namespace {

// The store as the switch waits for it, its failure logged on the way. One
// wait only: a future takes a single continuation.
QFuture<void> loggedStore(AddressBookPage* page, QString key, QFuture<void> stored)
{
    Q_UNUSED(page); // owns the coroutine
    // The parameters taken by value live in the coroutine's frame, so the key is still there for
    // the log line after the caller has returned.
    try {
        co_await stored;
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << key + QStringLiteral(": ") + coro::errorText(e);
        // Thrown on so that the returned future fails as well and the switch waiting for it learns
        // of the failure.
        throw;
    }
}

} // namespace

// Off is stored as "N" for a custom client and as an empty value for others; switchOn() reads both
// as off. The caller gets the wrapped future, which completes when the store does.
QFuture<void> AddressBookPage::storeSwitch(const TextOptionKey& key, bool on)
{
    AppOptions& options = engine_.registry().get<AppOptions>();
    const QString value = on ? QStringLiteral("Y") : (options.isCustomClient() ? QStringLiteral("N") : QString());
    return loggedStore(this, QString::fromLatin1(key.name), options.store(key, value));
}

namespace {

// The look of the book's menus, the one the peer cards' menus have.
const MenuConfig kAbMenuLook{20, 3, std::nullopt};
const QMargins kAbEntryPadding(12, 0, 12, 0);

// A line that closes the menu and then acts.
std::shared_ptr<MenuEntryButton> abEntry(const QString& text, std::function<void()> action)
{
    auto line = std::make_shared<MenuEntryButton>();
    line->text = text;
    line->proc = std::move(action);
    line->padding = kAbEntryPadding;
    line->dismissOnClicked = true;
    return line;
}

} // namespace

// Builds the menu anew on each opening from the current write right and server kind. A read-only
// book on a server that is not legacy gets two lines, "Unselect all tags" and "Filter by
// intersection"; with write access come the add entries, the recent-sessions switch, a divider and
// the web console.
PopupMenuRoute* AddressBookPage::openTagMenu(const QPoint& globalPos)
{
    const bool write = canWrite();
    const bool legacy = ab_.legacyServer();
    MenuEntries entries;
    const auto entry = [this, &entries](const QString& label, std::function<void()> action) {
        entries.append(abEntry(translate(engine_, label), std::move(action)));
    };
    // Actions use this weak pointer because they run later, when the page may be gone. The two
    // helper lambdas capture the local entry list by reference and may be used only within this
    // method.
    QPointer<AddressBookPage> self(this);
    // A switch reads the stored option; the change is stored (and its side
    // effects run) before the switch reads it again.
    const auto toggle = [this, self, &entries](const QString& label, const TextOptionKey& key,
                                               std::function<QFuture<void>(bool)> changed) {
        auto line = std::make_shared<MenuEntrySwitch>(
            translate(engine_, label),
            [self, key] { return QtFuture::makeReadyFuture(self && self->switchOn(key)); },
            std::move(changed));
        line->padding = kAbEntryPadding;
        line->dismissOnClicked = true;
        // Whether the option is fixed is read as the menu opens; a fixed one shows its value but
        // cannot be switched.
        line->enabled = std::make_shared<ObservableBool>(!engine_.registry().get<AppOptions>().isFixed(key));
        entries.append(line);
    };
    if (write) {
        entry(QStringLiteral("Add ID"), [self] {
            if (self) {
                addIdToCurrentAb(self->engine_);
            }
        });
        entry(QStringLiteral("Add Tag"), [self] {
            if (self) {
                abAddTag(self->engine_);
            }
        });
    }
    entry(QStringLiteral("Unselect all tags"), [self] {
        if (self) {
            self->ab_.unsetSelectedTags();
        }
    });
    if (legacy) {
        toggle(QStringLiteral("Sort tags"), kSyncAbTags, [self](bool on) {
            if (!self) {
                return coro::ready();
            }
            // Setting the observable makes syncTags() run straight away, so the chips are
            // reordered without waiting for the store to finish.
            self->ab_.sortTagsOn().setValue(on);
            return self->storeSwitch(kSyncAbTags, on);
        });
    }
    if (write) {
        // This switch goes to the model's setShouldAsync() and not through storeSwitch(), though
        // its state is read back from the option like the others.
        toggle(QStringLiteral("Sync with recent sessions"), kSyncAbWithRecentSessions,
               [self](bool on) { return self ? self->ab_.setShouldAsync(on) : coro::ready(); });
    }
    toggle(QStringLiteral("Filter by intersection"), kFilterAbByIntersection, [self](bool on) {
        if (!self) {
            return coro::ready();
        }
        self->ab_.intersectionFilterOn().setValue(on);
        return self->storeSwitch(kFilterAbByIntersection, on);
    });
    if (!legacy && write) {
        entries.append(std::make_shared<MenuEntryDivider>());
        entry(QStringLiteral("ab_web_console_tip"), [self] {
            if (!self) {
                return;
            }
            QPointer<engine::Engine> eng(&self->engine_);
            // The server address arrives later, so the engine is checked again when the answer is
            // there.
            coro::onResult(self.data(), coreOf(self->engine_).mainGetApiServer(), [eng](const QString& server) {
                if (eng) {
                    openWebLink(*eng, server);
                }
            });
        });
    }
    PopupMenuRoute* menu = material_mod_popup_menu::openMenuAt(this, entries, globalPos, kAbMenuLook);
    menu->setObjectName(QStringLiteral("abTagMenu"));
    return menu;
}

// Returns null without write access and for the untagged entry, which is no real tag to rename or
// delete. Its chip gets the same menu flag as the others, so the request does arrive here and has
// to be turned down.
PopupMenuRoute* AddressBookPage::openChipMenu(const QString& tag, const QPoint& globalPos)
{
    if (!canWrite() || tag == kUntagged) {
        return nullptr;
    }
    MenuEntries entries;
    // The actions hold the model and the engine instead of the page, so the dialogs they open do
    // not depend on this page staying alive.
    QPointer<AbModel> model(&ab_);
    QPointer<engine::Engine> eng(&engine_);
    const auto entry = [this, &entries](const QString& label, std::function<void()> action) {
        entries.append(abEntry(translate(engine_, label), std::move(action)));
    };
    entry(QStringLiteral("Rename"), [model, eng, tag] {
        if (!model || !eng) {
            return;
        }
        // The first callback applies a name, the second judges it and returns a translated refusal
        // or nothing. An unchanged name is not passed to the model. The tag list is read when a
        // name is judged, so tags that arrive while the dialog is open count too.
        renameDialog(
            *eng, tag,
            [model, tag](const QString& name) {
                if (model && name != tag) {
                    model->renameTag(tag, name);
                }
            },
            [model, eng, tag](const QString& name) -> std::optional<QString> {
                if (!model || !eng) {
                    return std::nullopt;
                }
                const auto refusal = abTagRenameRefusal(name, tag, model->current().tags());
                return refusal ? std::optional<QString>(translate(*eng, *refusal)) : std::nullopt;
            });
    });
    entry(QStringLiteral("Change Color"), [model, eng, tag] {
        if (!model || !eng) {
            return;
        }
        const QColor current = QColor::fromRgba(model->currentAbTagColor(tag));
        tagColorPicker(*eng, current, [model, tag, current](const QColor& chosen) {
            if (model && chosen != current) {
                // rgba() is an unsigned 32-bit value, and widening it keeps it positive: opaque
                // red, 0xFFFF0000, becomes 4294901760, which would not fit a signed 32-bit
                // integer.
                model->setTagColor(tag, static_cast<qint64>(chosen.rgba()));
            }
        });
    });
    entry(QStringLiteral("Delete"), [model, tag] {
        if (model) {
            model->deleteTag(tag);
        }
    });
    PopupMenuRoute* menu = material_mod_popup_menu::openMenuAt(this, entries, globalPos, kAbMenuLook);
    menu->setObjectName(QStringLiteral("abChipMenu"));
    return menu;
}

} // namespace app
