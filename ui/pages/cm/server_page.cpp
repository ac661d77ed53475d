/*
 * Builds the connection manager's page: a waiting view while no client is connected, else the
 * client tabs with a chat or file log column to their left. Changes in the server model, the chat
 * model and the tab controller meet in followChat, which rebuilds the side column at most once per
 * turn of the event loop and then places both columns by hand. Selecting a tab points the chat,
 * the window title and the file log at that client. Where remote input may not operate the window,
 * both columns are wrapped in remote blocks. Every way of closing ends in closeCm, which waits for
 * the connections and the session before the application quits.
 */
#include "pages/cm/server_page.h"

#include "widgets/base/plain_text.h"
#include "services/theme/my_theme.h"
#include "bridge/pellora_impl.h"
#include "widgets/base/common.h"
#include "widgets/session/chat_page.h"
#include "widgets/session/remote_block.h"
#include "widgets/base/delayed_tooltip.h"
#include "pages/cm/server_page_card.h"
#include "pages/cm/server_page_file_log.h"
#include "widgets/tabs/close_confirm_dialog.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "services/windows/cm_window.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model_click_guard.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/option_codec.h"
#include "services/windows/multi_window_manager.h"
#include "models/base/future_coroutine.h"
#include "models/platform/platform_channel.h"
#include "models/shell/translation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace app {
namespace {

// Window widths in pixels: the tab column alone, and both columns together. Anything above kNarrow
// counts as having the side column open.
constexpr int kNarrow = 300;
constexpr int kWide = 700;
constexpr int kHeight = 490;
// The most pixels the tab column gives up when the window is a little narrower than its nominal
// width.
constexpr int kMostGivenUp = 50;
constexpr int kTitleBarHeight = 28;

// The bare title bar drags the window with the system's own move.
class DragArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The native window handle is null until the window has been created, and the system move
        // needs it.
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemMove();
        }
    }
};

} // namespace

// Small shortfalls from the nominal width come out of the tab column, so the side column keeps its
// 400 pixels: at 700 the split is 400 and 300, at 680 it is 400 and 280. At 640 the shortfall of
// 60 is over the limit and counts as 0, so the tabs keep 300 and the side gets 340. A window wider
// than 700 gives all the extra to the side. At 290 the side is closed and the tabs get 290.
CmSideLayout cmSideLayout(int width)
{
    CmSideLayout out;
    out.sideOpen = width > kNarrow;
    int d = (out.sideOpen ? kWide : kNarrow) - width;
    if (d < 0 || d > kMostGivenUp) {
        d = 0;
    }
    out.tabWidth = kNarrow - d;
    out.sideWidth = out.sideOpen ? width - out.tabWidth : 0;
    return out;
}

// The click guard comes first because the cards and the remote blocks depend on it. The card
// factory and the tab callbacks are set before the client state is asked for at the very end, so
// clients that turn up then already find them in place.
DesktopServerPage::DesktopServerPage(engine::Engine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), global_(engine.registry().get<FFI>())
{
    setObjectName(QStringLiteral("DesktopServerPage"));
    ServerModel& server = global_.serverModel();
    ChatModel& chat = global_.chatModel();
    guard_ = new CmClickGuard(engine, this);
    mainBlocked_ = new BlockedFlag(this);
    sideBlocked_ = new BlockedFlag(this);
    chat.setInConnectionManager(true);
    server.setWindowOps(this);
    // The factory holds a plain pointer to this page, so the destructor has to take it back from
    // the server model. A card shown for the first time is treated like a selected tab, with its
    // id as the decimal key.
    server.setCardFactory([this](int id) -> QObject* {
        auto* card = new ConnectionCard(engine_, id, *guard_);
        connect(card, &ConnectionCard::firstShown, this, [this](int clientId) { onSelected(QString::number(clientId)); });
        return card;
    });
    global_.ffiModel().updateEventListener(global_.sessionId(), QString());
    DesktopTabController& controller = server.clientTabs();
    // The controller belongs to the server model and is only lent to the registry; the empty
    // deleter keeps the registry from destroying it.
    engine.registry().put(std::shared_ptr<DesktopTabController>(&controller, [](DesktopTabController*) {}));
    QPointer<DesktopServerPage> self(this);
    // Losing the last tab closes the whole manager, however the tab went. The callback is stored
    // in the controller, which can outlive the page, hence the guarded pointer.
    controller.onRemoved = [self](int, const QString&) {
        if (self && self->global_.serverModel().clientTabs().length() == 0) {
            self->closeCm();
        }
    };
    controller.onSelected = [self](const QString& key) {
        if (self) {
            self->onSelected(key);
        }
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    // The frame is painted (paintEvent), not set by a style sheet: a style
    // sheet on the page would give every widget inside it the application's
    // light palette instead of the window's theme.
    stack_ = new QStackedWidget(this);
    column->addWidget(stack_);
    empty_ = buildEmptyView();
    stack_->addWidget(empty_);

    // Placed by hand (applyWidths): the two columns share whatever width the
    // window has, so neither may hold the window wider.
    body_ = new QWidget(stack_);
    // The stack sizes this widget on its own schedule, so its resizes are watched directly and not
    // only those of the page.
    body_->installEventFilter(this);
    sideHolder_ = new QWidget(body_);
    sideHolder_->setObjectName(QStringLiteral("CmSidePage"));
    auto* sideLayout = new QVBoxLayout(sideHolder_);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    tabHolder_ = new QWidget(body_);
    auto* tabLayout = new QVBoxLayout(tabHolder_);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    DesktopTab::Options options;
    options.showMaximize = false;
    options.maxLabelWidth = 100;
    options.tabBuilder = [this](const QString& key, QWidget*, QWidget* label, TabThemeConf) {
        return buildTabLabel(key, label);
    };
    options.onWindowCloseButton = [this] { return closeCheck(); };
    tabs_ = new DesktopTab(engine, controller, std::move(options), tabHolder_);
    const bool remoteMayOperate = allowRemoteModification();
    if (remoteMayOperate) {
        tabLayout->addWidget(tabs_);
    } else {
        // The block covers the tabs, and without a focus policy the tab widget does not take the
        // keyboard focus by click or Tab either.
        tabs_->setFocusPolicy(Qt::NoFocus);
        tabLayout->addWidget(buildRemoteBlock(engine, mainBlocked_, tabs_, false));
    }
    stack_->addWidget(body_);
    // An application-wide filter is needed to see the mouse on the widgets deep inside the tab
    // column; eventFilter sorts out the rest. The destructor removes it.
    qApp->installEventFilter(this);

    // The controlling side may have started or stopped moving the mouse
    // while the app was in the background: look again when it comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            recheckBlocked();
        }
    });
    connect(&server, &ServerModel::changed, this, &DesktopServerPage::followClients);
    connect(&chat, &ChatModel::changed, this, &DesktopServerPage::followChat);
    connect(&controller, &DesktopTabController::stateChanged, this, &DesktopServerPage::followChat);
    // The close button asks first, so the window may not close by itself.
    WindowOps(engine).invoke(QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), true}});
    // The signals report only later changes, so the state that exists already is taken over once
    // by hand.
    followClients();
    followChat();
    server.startStatusTick();
    server.updateClientState();
}

DesktopServerPage::~DesktopServerPage()
{
    qApp->removeEventFilter(this);
    ServerModel& server = global_.serverModel();
    // Another page may have registered itself as the window operations since; only this page's own
    // entry is cleared.
    if (server.windowOps() == this) {
        server.setWindowOps(nullptr);
    }
    server.setCardFactory({});
    server.clientTabs().onRemoved = {};
    server.clientTabs().onSelected = {};
}

bool DesktopServerPage::allowRemoteModification() const
{
    return guard_->allowRemoteModification();
}

void DesktopServerPage::recheckBlocked()
{
    // No remote blocks were built in this case, so there is nothing to look at again.
    if (allowRemoteModification()) {
        return;
    }
    engine::Engine& env = engine_;
    // Each column has its own flag and its own check, so a failure of one is logged and leaves the
    // other alone.
    for (BlockedFlag* flag : {mainBlocked_, sideBlocked_}) {
        coro::onResult(this, shouldBeBlocked(env, flag), [] {}, [](const QString& error) {
            qCWarning(lcWindows).noquote() << "remote input check: " + error;
        });
    }
}

QWidget* DesktopServerPage::buildEmptyView()
{
    // Created without a parent; the stacked widget takes ownership when the view is added to it.
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("CmWaiting"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(view);
    bar->setFixedHeight(kTitleBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 0, 0);
    auto* icon = new QLabel(bar);
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/icon.png"))
                        .scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .scaledToHeight(kTitleBarHeight - 4, Qt::SmoothTransformation));
    row->addWidget(icon);
    // The stretch gives the drag area all the room between the icon and the close button.
    row->addWidget(new DragArea(bar), 1);
    auto* closeButton = new QToolButton(bar);
    closeButton->setObjectName(QStringLiteral("CmCloseButton"));
    closeButton->setIcon(QIcon(QStringLiteral(":/assets/close.svg")));
    closeButton->setAutoRaise(true);
    // Goes straight to closeCm without the question of closeCheck, as this view shows only while
    // there are no clients.
    connect(closeButton, &QToolButton::clicked, this, [this] { closeCm(); });
    row->addWidget(closeButton);
    column->addWidget(bar);
    auto* waiting = new QLabel(translate(engine_, QStringLiteral("Waiting")), view);
    waiting->setAlignment(Qt::AlignCenter);
    column->addWidget(waiting, 1);
    return view;
}

QWidget* DesktopServerPage::buildTabLabel(const QString& key, QWidget* label)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (auto* text = qobject_cast<QLabel*>(label)) {
        // Names come from the remote side.
        showPlain(text);
    }
    row->addWidget(label);
    bool ok = false;
    // The tab key is the client's id in decimal. A key that is no number, or whose client has
    // gone, gets a label without an unread badge.
    const auto client = global_.serverModel().clientOf(key.toInt(&ok));
    if (ok && client) {
        row->addWidget(new UnreadBadge(client->unreadChatMessageCount.get(), 16, 10, holder));
    }
    holder->setToolTip(key);
    new DelayedToolTip(holder, 1000);
    return holder;
}

// Reached from the tab controller and from a card's first showing, so it may run twice for one
// client; repeating it does no more than set the same values. Keys that are no number or name no
// known client are ignored.
void DesktopServerPage::onSelected(const QString& key)
{
    bool ok = false;
    const int id = key.toInt(&ok, 10);
    if (!ok) {
        return;
    }
    const auto client = global_.serverModel().clientOf(id);
    if (!client) {
        return;
    }
    const MessageKey messageKey(client->peerId, client->id);
    global_.chatModel().changeCurrentKey(messageKey);
    if (client->unreadChatMessageCount->value() > 0) {
        QPointer<DesktopServerPage> self(this);
        // The copied pointer keeps the counter alive if the client is removed before the timer
        // fires. The reset and the switch to the chat page wait for the next turn of the loop,
        // after the selection itself has finished.
        auto unread = client->unreadChatMessageCount;
        QTimer::singleShot(0, this, [self, unread, messageKey] {
            if (self) {
                unread->setValue(0);
                self->global_.chatModel().showChatPage(messageKey);
            }
        });
    }
    if (window()) {
        window()->setWindowTitle(engine_.registry().get<PelloraMultiWindowManager>().getWindowNameWithId(client->peerId));
    }
    global_.cmFileModel().updateCurrentClientId(id);
}

void DesktopServerPage::followClients()
{
    // Both views stay in the stack and only the visible one changes, so the tabs survive a spell
    // without clients.
    stack_->setCurrentWidget(global_.serverModel().clients().isEmpty() ? empty_ : body_);
    followChat();
}

void DesktopServerPage::followChat()
{
    // Once per turn of the loop: a reload empties and refills the tabs in
    // one step, and the side page should not go and come back meanwhile.
    if (sideFollowPending_) {
        return;
    }
    sideFollowPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change reported during it asks for another pass and is
        // not lost.
        sideFollowPending_ = false;
        rebuildSide();
    });
}

// Replaces the side page only when its kind changes. Going from one chat client to another keeps
// the same ChatPage, which follows the current key set in onSelected; going from a chat to a file
// client builds a new page.
void DesktopServerPage::rebuildSide()
{
    ServerModel& server = global_.serverModel();
    const int selected = server.clientTabs().selectedIndex();
    enum class Kind { none, chat, file };
    Kind wanted = Kind::none;
    // The tab index is used directly as an index into the clients, so both lists must keep the
    // same order. No selection, or an index past the end during a reload, means no side page.
    if (selected >= 0 && selected < server.clients().size()) {
        wanted = server.clients()[selected].type() == ClientType::file ? Kind::file : Kind::chat;
    }
    Kind shown = Kind::none;
    if (side_) {
        // The kind is kept as a property of the page itself: 2 for the file log, 1 for the chat. A
        // page that is gone counts as none.
        shown = side_->property("cmSideKind").toInt() == 2 ? Kind::file : Kind::chat;
    }
    if (wanted != shown) {
        // Only direct children are searched, so a widget of the same name deeper in a page is not
        // taken for the frame.
        if (QWidget* old = sideHolder_->findChild<QWidget*>(QStringLiteral("CmSideContent"),
                                                              Qt::FindDirectChildrenOnly)) {
            old->hide();
            // Deletion waits for the event loop, so the old frame is detached at once; otherwise
            // it would still sit in the layout beside its successor and could be found by name
            // again.
            old->setParent(nullptr);
            old->deleteLater();
        }
        side_ = nullptr;
        if (wanted != Kind::none) {
            if (wanted == Kind::file) {
                // The log page keeps this function and may call it when the translation service is
                // gone; the text then stays untranslated.
                QPointer<Translation> translation(&engine_.registry().get<Translation>());
                side_ = new CmFileLogPage(global_.cmFileModel(), [translation](const QString& t) {
                    return translation ? translation->translate(t) : t;
                });
            } else {
                side_ = new ChatPage(global_.chatModel(), ChatPageType::desktopCM);
            }
            side_->setProperty("cmSideKind", wanted == Kind::file ? 2 : 1);
            QWidget* content = side_;
            if (!allowRemoteModification()) {
                // The block takes the page's place in the frame, while side_ goes on pointing at
                // the page inside, where the kind is read from.
                content = buildRemoteBlock(engine_, sideBlocked_, side_, true);
            }
            content->setObjectName(content == side_.data() ? content->objectName() : QStringLiteral("CmSideBlock"));
            auto* frame = new QWidget(sideHolder_);
            frame->setObjectName(QStringLiteral("CmSideContent"));
            auto* l = new QVBoxLayout(frame);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(content);
            sideHolder_->layout()->addWidget(frame);
        }
    }
    // Needed even when the page stayed the same, since this is also how the first layout comes
    // about. The side column shows by the window's width alone, whether or not it has a page.
    applyWidths();
}

void DesktopServerPage::applyWidths()
{
    const CmSideLayout layout = cmSideLayout(body_->width());
    const int height = body_->height();
    sideHolder_->setVisible(layout.sideOpen);
    // The side column sits at the left edge and the tabs start where it ends; with the side closed
    // its width is 0 and the tabs start at 0.
    sideHolder_->setGeometry(0, 0, layout.sideWidth, height);
    tabHolder_->setGeometry(layout.sideWidth, 0, layout.tabWidth, height);
}

void DesktopServerPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWidths();
}

void DesktopServerPage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(colorAt(this).border));
    // drawRect puts its right and bottom lines one pixel past the given size, so the rectangle is
    // shrunk by one: a page 300 wide gets its right line at x = 299. The layout's margin of 1
    // keeps the children off this frame.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool DesktopServerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == body_ && event->type() == QEvent::Resize) {
        applyWidths();
    }
    // A press or a move over the tab column shows that someone is using the window, so a pending
    // minimise is called off. Events for objects that are no widgets fail the cast and are passed
    // over; nothing is swallowed here.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) && tabHolder_) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == tabHolder_ || tabHolder_->isAncestorOf(w))) {
            global_.serverModel().cancelMinimize();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Answers true once the closing has begun and false when the user declined. The question comes
// only with two or more tabs and with the option switched on.
QFuture<bool> DesktopServerPage::closeCheck()
{
    if (global_.serverModel().clientTabs().length() < 2) {
        closeCm();
        co_return true;
    }
    auto& core = coreOf(engine_);
    const QString key = QStringLiteral("enable-confirm-closing-tabs");
    if (option2bool(key, core.mainGetLocalOption(key))) {
        const bool confirmed = co_await closeConfirmDialog(engine_);
        if (!confirmed) {
            co_return false;
        }
    }
    closeCm();
    co_return true;
}

void DesktopServerPage::showCm()
{
    showCmWindow(engine_);
}

void DesktopServerPage::hideCm()
{
    hideCmWindow(engine_);
}

namespace {

// Owned by the page: once the connections and the session have closed, in
// that order and however they ended, the window lets itself be closed.
QFuture<void> closeWhenClosed(DesktopServerPage* page, QFuture<void> all, QFuture<void> session, engine::Engine* engine)
{
    Q_UNUSED(page); // owns the coroutine
    // Both operations are already running when this starts. Each has its own try block, so a
    // failure of the connections does not skip the wait for the session.
    try {
        co_await all;
    } catch (const std::exception&) {
    }
    try {
        co_await session;
    } catch (const std::exception&) {
    }
    qCDebug(lcWindows) << "connection manager closed";
    // The application's quit closes its windows first; this one
    // must no longer refuse.
    WindowOps(*engine).invoke(QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), false}},
                              [engine](const QVariant&) { PePlatformChannel(*engine).terminate(); });
}

} // namespace

void DesktopServerPage::closeCm()
{
    // Closing the clients empties the tabs, and the removal of the last one calls this method
    // again; the flag keeps that from starting a second close. It is never reset, as the
    // application quits afterwards.
    if (closing_) {
        return;
    }
    closing_ = true;
    global_.serverModel().stopStatusTick();
    QFuture<void> all = global_.serverModel().closeAll();
    QFuture<void> session = global_.close();
    // Gets the engine as a pointer of its own because the final quit is sent from the reply to a
    // window call, by which time the page need not exist.
    closeWhenClosed(this, all, session, &engine_);
}

void DesktopServerPage::minimizeCm()
{
    WindowOps(engine_).invoke(QStringLiteral("minimize"));
}

void DesktopServerPage::cmToFront()
{
    WindowOps ops(engine_);
    // Restoring comes first so that a minimised window is back on the screen before it is asked to
    // take the focus.
    invokeInOrder(ops, {{QStringLiteral("restore"), {}}, {QStringLiteral("show"), {}}, {QStringLiteral("focus"), {}}},
                  {});
}

QFuture<void> DesktopServerPage::showCmAtTopRight(int width)
{
    WindowOps ops(engine_);
    // The engine's own window is preferred, then the one holding this page. Without a screen for
    // it the primary one is used, and without any screen a rectangle of the window's own size,
    // which puts it at 0, 0.
    QWidget* w = ops.window() ? ops.window() : window();
    QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width, kHeight);
    // QRect::right() is the last pixel inside the area, hence the added 1: on an area 1920 wide
    // starting at 0, a width of 300 gives x = 1919 + 1 - 300 = 1620. The available geometry leaves
    // out room reserved by the system, such as a task bar.
    const QVariantMap bounds{{QStringLiteral("x"), area.right() + 1 - width},
                             {QStringLiteral("y"), area.top()},
                             {QStringLiteral("width"), width},
                             {QStringLiteral("height"), kHeight}};
    // The window's engine owns the wait: the page may go before the window.
    return coro::fromCallback<void>(&engine_, [&](auto resolve, auto) {
        invokeInOrder(ops,
                      {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                       {QStringLiteral("show"), {}},
                       {QStringLiteral("setBounds"), bounds}},
                      resolve);
    });
}

} // namespace app
