/*
 * Builds the right side of the home tab and carries a remote ID from the box to a connect request.
 * An edit is formatted, stored in two shared text controllers and matched against the known peers;
 * a change of the controllers also flows back into the box, so an ID written from elsewhere shows
 * there. Connecting reads the ID controller, not the box. The controllers belong to a state object
 * that may outlive the page, while the peer loader and the window-event registration are the
 * page's own and end in its destructor. Calls into the core are made after a check that it is
 * bound.
 */
#include "pages/home/connection_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "widgets/base/connection_page_title.h"
#include "widgets/base/banded_paint.h"
#include "widgets/base/button.h"
#include "widgets/base/pane_rule.h"
#include "pages/home/online_status_widget.h"
#include "pages/peers/peer_tab_page.h"
#include "pages/home/suggestion_list.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/base/popup_menu.h"
#include "widgets/tabs/window_manager_events.h"
#include "widgets/tabs/tab_icons.h"
#include "engine/engine.h"
#include "models/home/id_suggestions.h"
#include "models/base/log_categories.h"
#include "models/peers/all_peers_loader.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/connect_logic.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace app {
namespace {

// A card or field ruled by painting rather than by a style sheet: a style
// sheet on it would hand everything inside the application's palette instead
// of the window's, and the light theme's black text would stay in a dark one.
class IdCard : public QFrame {
public:
    explicit IdCard(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(128, 128, 128, 60), 1));
        painter.setBrush(Qt::NoBrush);
        // Repainted under the ID field's blinking caret, too.
        paintInBands(painter, rect(), [this](QPainter& p) {
            // A one-pixel pen is centred on its path, so the half-pixel inset puts it on whole
            // pixels. On a card 360 wide the path runs from 0.5 to 359.5 and the stroke fills
            // columns 0 and 359; without the inset half of it would be clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
        });
    }
};

class UnderlinedField : public QLineEdit {
public:
    explicit UnderlinedField(QWidget* parent) : QLineEdit(parent)
    {
        setFrame(false);
        QPalette clear = palette();
        // Starts from the field's current palette, so the text and selection colours stay and the
        // ground behind the field shows through.
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class draws text and caret first; the underline then goes over the bottom row
        // of pixels, row 51 of a field 52 high.
        QLineEdit::paintEvent(event);
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(128, 128, 128, 90));
    }
};

QFrame* divider(QWidget* parent)
{
    return new PaneRule(Qt::Horizontal, parent);
}

} // namespace

// Publishes the same controller objects that the page reads, keyed by type, so code that looks
// them up in the registry writes into what the box shows.
ConnectionPageState::ConnectionPageState(engine::Engine& engine)
    : idValue(std::make_shared<IDTextEditingController>()), fieldValue(std::make_shared<TextEditingController>()),
      engine_(&engine)
{
    engine.registry().put<IDTextEditingController>(idValue);
    engine.registry().put<TextEditingController>(fieldValue);
}

ConnectionPageState::~ConnectionPageState()
{
    // The guarded pointer turns null when the engine is destroyed; there is then no registry left
    // to clean up.
    if (!engine_) {
        return;
    }
    // Only these controllers leave the registry.
    if (engine_->registry().find<IDTextEditingController>() == idValue) {
        engine_->registry().remove<IDTextEditingController>();
    }
    // Compared by identity, because another state may have registered its own controller under the
    // same type, and removing by type alone would take that one out.
    if (engine_->registry().find<TextEditingController>() == fieldValue) {
        engine_->registry().remove<TextEditingController>();
    }
}

// The controllers are read from state_, so state_ must stay declared before idValue_ and
// fieldValue_ in the class: members are initialised in declaration order. Without a kept state the
// page makes one, which registers fresh controllers.
ConnectionPage::ConnectionPage(engine::Engine& engine, std::shared_ptr<ConnectionPageState> state, QWidget* parent)
    : QWidget(parent), engine_(engine), engineAlive_(&engine),
      state_(state ? std::move(state) : std::make_shared<ConnectionPageState>(engine)),
      idValue_(state_->idValue), fieldValue_(state_->fieldValue)
{
    setObjectName(QStringLiteral("ConnectionPage"));

    FFI& ffi = engine_.registry().get<FFI>();
    AllPeersLoader::Sources sources;
    sources.recent = &ffi.recentPeersModel();
    sources.lan = &ffi.lanPeersModel();
    sources.ab = &ffi.abModel();
    sources.group = &ffi.groupModel();
    // The core is checked on each call rather than once here, since the loader can ask long after
    // construction, for example when the box gets focus.
    sources.loadRecent = [this] {
        if (coreBound(engine_)) {
            coreOf(engine_).mainLoadRecentPeers();
        }
    };
    sources.loadLan = [this] {
        if (coreBound(engine_)) {
            coreOf(engine_).mainLoadLanPeers();
        }
    };
    loader_ = std::make_unique<AllPeersLoader>(sources);
    // The callback uses box_, which is null until buildCard() has run below, so it must not be
    // called from within init(). Peers that arrive while the box has no focus change nothing on
    // screen.
    loader_->init([this] {
        if (box_->hasFocus()) {
            updateSuggestions();
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* cardArea = new QHBoxLayout;
    cardArea->setContentsMargins(22, 22, 22, 0);
    cardArea->addWidget(buildCard());
    cardArea->addStretch(1);
    layout->addLayout(cardArea);
    layout->addSpacing(12);
    layout->addWidget(divider(this));
    layout->addWidget(new PeerTabPage(engine_, this), 1);
    // Stays false when the core is unbound or the question fails, so in those cases the status
    // line is shown.
    bool outgoingOnly = false;
    try {
        outgoingOnly = coreBound(engine_) && coreOf(engine_).isOutgoingOnly();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << QStringLiteral("is_outgoing_only failed: ") + QString::fromUtf8(e.what());
    }
    if (!outgoingOnly) {
        layout->addWidget(divider(this));
        layout->addWidget(new OnlineStatusWidget(engine_, {}, this));
    }

    // The suggestion list floats over the page under the box.
    list_ = new SuggestionList(engine_, ffi.abModel(), [this](const PeerPtr& peer) { selectPeer(peer); }, this);
    // A child that is not hidden explicitly would appear together with the page. It is in no
    // layout; showSuggestions() places it.
    list_->hide();
    // Paired with the removal in the destructor; the registered pointer is this page itself.
    engine_.registry().get<WindowManagerEvents>().add(this);

    // The flag is set even when nothing is fetched. The first page over a state may ask; a page
    // rebuilt over the same state finds the flag true and gets a finished future, even if the user
    // has emptied the box since.
    const bool askLast = !state_->lastRemoteIdAsked;
    state_->lastRemoteIdAsked = true;
    lastRemoteIdFetched_ = askLast && idValue_->text().isEmpty() ? fetchLastRemoteId() : coro::ready();
}

ConnectionPage::~ConnectionPage()
{
    // Comes before the engine check so that it happens on both paths: the loader's callbacks
    // capture this page.
    loader_->clear();
    // engine_ is a plain reference and cannot tell whether the engine still exists, so the guarded
    // pointer is asked before the registry is touched.
    if (!engineAlive_) {
        return;
    }
    if (auto events = engine_.registry().find<WindowManagerEvents>()) {
        events->remove(this);
    }
}

QWidget* ConnectionPage::buildCard()
{
    auto* card = new IdCard(this);
    card->setObjectName(QStringLiteral("idCard"));
    card->setMaximumWidth(360);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 12, 22, 16);
    layout->setSpacing(0);
    layout->addWidget(getConnectionPageTitle(engine_, card));

    box_ = new UnderlinedField(card);
    box_->setObjectName(QStringLiteral("remoteId"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    box_->setFont(font);
    box_->setTextMargins(15, 13, 15, 13);
    box_->setPlaceholderText(translate(engine_, QStringLiteral("Enter Remote ID")));
    // A rebuilt page shows what the box held.
    box_->setText(fieldValue_->text().isEmpty() ? idValue_->text() : fieldValue_->text());
    lastEdit_ = box_->text();
    box_->installEventFilter(this);
    // textEdited comes from the user's edits and not from setText(), so the writes in the handlers
    // below do not run the formatter again.
    connect(box_, &QLineEdit::textEdited, this, &ConnectionPage::onEdited);
    connect(box_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    // The page is the context object, so the connection ends with it while the controller lives on
    // in the state. The comparison stops the echo: after an edit the box already holds this text,
    // and its caret is left alone.
    connect(fieldValue_.get(), &TextEditingController::textChanged, this, [this](const QString& text) {
        if (box_->text() != text) {
            updateTextAndPreserveSelection(box_, text);
            lastEdit_ = text;
        }
    });
    // The first link of the chain from ID to field to box. Setting the ID controller is enough to
    // update all three, and the chain stops where the texts are equal.
    connect(idValue_.get(), &TextEditingController::textChanged, this, [this](const QString& text) {
        if (fieldValue_->text() != text) {
            fieldValue_->setText(text);
        }
    });
    layout->addWidget(box_);
    layout->addSpacing(13);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    connect_ = new FilledButton(translate(engine_, QStringLiteral("Connect")), QColor(0x00, 0x71, 0xFF), card);
    connect_->setObjectName(QStringLiteral("connect"));
    connect_->setFixedHeight(28);
    connect(connect_, &QPushButton::clicked, this, [this] { onConnect(); });
    buttons->addWidget(connect_);
    more_ = new OutlinedToolButton(card);
    more_->setObjectName(QStringLiteral("more"));
    more_->setFixedSize(28, 28);
    paintArrow();
    connect(more_, &QToolButton::clicked, this, [this] { openMenu(QCursor::pos()); });
    buttons->addWidget(more_);
    layout->addLayout(buttons);
    return card;
}

void ConnectionPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) {
        return;
    }
    // The icon is a pixmap tinted with the old colour, so a new palette needs a new one. The
    // button is null until buildCard() has made it.
    if (more_) {
        paintArrow();
    }
}

void ConnectionPage::paintArrow()
{
    QPixmap arrow = tintedIcon(QStringLiteral(":/assets/tab_drop_down.svg"), 14,
                               palette().color(QPalette::WindowText).rgba());
    if (menuOpen_) {
        arrow = arrow.transformed(QTransform().rotate(180));
    }
    more_->setIcon(arrow);
    more_->setIconSize(QSize(14, 14));
}

QWidget* ConnectionPage::openMenu(const QPoint& globalPos)
{
    const auto entry = [this](const QString& text, std::function<void()> proc) {
        auto line = std::make_shared<MenuEntryButton>();
        line->text = translate(engine_, text);
        line->proc = std::move(proc);
        line->padding = QMargins(12, 0, 12, 0);
        line->dismissOnClicked = true;
        return line;
    };
    const MenuEntries entries{
        entry(QStringLiteral("Transfer file"), [this] { onConnect(true, false, false); }),
        entry(QStringLiteral("View camera"), [this] { onConnect(false, true, false); }),
        entry(translate(engine_, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), [this] { onConnect(false, false, true); }),
    };
    MenuConfig look;
    look.commonColor = QColor::fromRgba(0xFF0071FF);
    look.height = 20;
    look.dividerHeight = 3;
    // Set before the menu is shown, so that the closing handler, whenever it runs, has the last
    // word on the flag and the arrow.
    menuOpen_ = true;
    paintArrow();
    const QFuture<void> closed =
        material_mod_popup_menu::showMenu(this, entries, QRect(mapFromGlobal(globalPos), QSize(0, 0)), look);
    const auto menuClosed = [this] {
        menuOpen_ = false;
        paintArrow();
    };
    // The same handler serves success and failure; otherwise a failed menu would leave the arrow
    // turned.
    coro::onResult(this, closed, menuClosed, [menuClosed](const QString&) { menuClosed(); });
    return QApplication::activePopupWidget();
}

// With all three flags false this is the plain connection of the button and the Return key. The ID
// goes out without the blanks it is displayed with, "123 456 789" as "123456789".
void ConnectionPage::onConnect(bool isFileTransfer, bool isViewCamera, bool isTerminal)
{
    ConnectRequest request;
    request.id = removeBlanks(idValue_->text());
    request.isFileTransfer = isFileTransfer;
    request.isViewCamera = isViewCamera;
    request.isTerminal = isTerminal;
    list_->hide();
    QFuture<void> sent = engine_.registry().get<ConnectRequests>().connect(request, [this] { box_->clearFocus(); });
    coro::onResult(this, std::move(sent), [] {}, [](const QString& failure) {
        qCWarning(lcShell).noquote() << QStringLiteral("connect failed: ") + failure;
    });
}

void ConnectionPage::onEdited(const QString& text)
{
    // The box already holds the new text, so the formatter gets the previously accepted one from
    // lastEdit_, with the caret taken to be at its end.
    TextEditingValue before{lastEdit_, static_cast<int>(lastEdit_.size()), static_cast<int>(lastEdit_.size())};
    TextEditingValue typed{text, box_->cursorPosition(), box_->cursorPosition()};
    const TextEditingValue formatted = IDTextInputFormatter::formatEditUpdate(before, typed);
    // Written back only when the formatter changed something: setText() moves the caret to the end
    // and clears the undo history. The caret is then put back, clamped to the new length, so an
    // offset of 12 in a text of 11 becomes 11.
    if (formatted.text != text) {
        box_->setText(formatted.text);
        box_->setCursorPosition(std::clamp(formatted.selectionExtent, 0, static_cast<int>(formatted.text.size())));
    }
    lastEdit_ = box_->text();
    fieldValue_->setText(lastEdit_);
    // Last of the writes: if formatID() gives another text than the field has, the change handlers
    // carry it back into the field and the box.
    idValue_->setText(formatID(lastEdit_));
    updateSuggestions();
}

void ConnectionPage::updateSuggestions()
{
    // The last argument tells whether the peers can be taken as known: some are there already, or
    // the load has finished, perhaps with none.
    suggestions_ = suggestPeers(box_->text(), loader_->peers(), !loader_->peers().isEmpty() || loader_->loaded());
    showSuggestions();
}

void ConnectionPage::showSuggestions()
{
    if (suggestions_.isEmpty() || !box_->hasFocus()) {
        list_->hide();
        return;
    }
    // The box's lower left corner in page coordinates. It is worked out on each call, so
    // resizeEvent() can move an open list by calling this again.
    const QPoint at = box_->mapTo(this, QPoint(0, box_->height()));
    list_->setGeometry(at.x(), at.y(), std::min(box_->width(), kSuggestionListMaxWidth),
                       suggestionListHeight(suggestions_.size()));
    list_->setPeers(suggestions_, !loader_->peers().isEmpty() || loader_->loaded());
    list_->show();
    list_->raise();
}

// Writes only the ID controller; its change handlers fill the field and the box. The peer must not
// be null.
void ConnectionPage::selectPeer(const PeerPtr& peer)
{
    idValue_->setText(formatID(peer->id));
    box_->clearFocus();
    list_->hide();
}

// From the next turn of the loop on, once the page is built.
QFuture<void> ConnectionPage::fetchLastRemoteId()
{
    co_await coro::delay(this, 0);
    if (!coreBound(engine_)) {
        co_return;
    }
    QString last;
    try {
        last = co_await coreOf(engine_).mainGetLastRemoteId();
    } catch (const std::exception& e) {
        // The failure ends here, so lastRemoteIdFetched() still finishes normally.
        qCWarning(lcShell).noquote() << QStringLiteral("main_get_last_remote_id failed: ") + coro::errorText(e);
        co_return;
    }
    if (idValue_->text().isEmpty() && last != idValue_->id()) {
        // Only into an empty box: what the user typed meanwhile stays.
        idValue_->setText(formatID(last));
    }
}

void ConnectionPage::onWindowClose()
{
    // The application ends by closing the main window itself once the last
    // window went; that close is not the user's, who already asked once.
    auto windows = engine_.registry().find<PelloraMultiWindowManager>();
    if (windows && windows->isEnding()) {
        return;
    }
    if (coreBound(engine_)) {
        coreOf(engine_).mainOnMainWindowClose();
    }
}

void ConnectionPage::onWindowEnterFullScreen()
{
    engine_.registry().get<StateGlobal>().resizeEdgeSize = 0;
}

void ConnectionPage::onWindowLeaveFullScreen()
{
    StateGlobal& state = engine_.registry().get<StateGlobal>();
    // A maximized window has no edges to drag, so it goes back to 0, a normal one to 5.
    state.resizeEdgeSize = state.isMaximized.value() ? 0 : 5;
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == box_) {
        if (event->type() == QEvent::FocusIn) {
            box_->setPlaceholderText(QString());
            // Focusing the box again during a load, or after one, does not start another.
            if (!loader_->loaded() && !loader_->loading()) {
                loader_->getAllPeers();
            }
            // Put off to the next turn, because the mouse press that gave the focus is handled
            // after this event and would clear the selection by placing the caret.
            QTimer::singleShot(0, box_, &QLineEdit::selectAll);
        } else if (event->type() == QEvent::FocusOut) {
            box_->setPlaceholderText(translate(engine_, QStringLiteral("Enter Remote ID")));
            list_->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The list is outside the layouts and does not move by itself when the box changes width.
    if (list_->isVisible()) {
        showSuggestions();
    }
}

} // namespace app
