/*
 * Draws a chat conversation as bubbles with an input row, plus the unread badges and conversation
 * menu for the page's header. The chat model's change signal reaches a list model, which turns it
 * into inserted rows or a reset, and the page, which then decides whether the input row shows. A
 * delegate paints each message and also reports where its text lies, so that a click can lay a
 * selectable label exactly over it. The input edit and the chat's text controller mirror each
 * other, and Enter or the button sends.
 */
#include "widgets/session/chat_page.h"

#include "widgets/base/plain_text.h"
#include "services/theme/my_theme.h"
#include "widgets/base/key_listener.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/shell/translation.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

namespace app {
namespace {

constexpr QRgb kOwnBubble = 0xFF0071FF;
constexpr QRgb kOtherBubble = 0xFF607D8B;
constexpr double kBubbleShare = 0.7;
constexpr int kPad = 10;
constexpr int kGap = 6;
constexpr int kMaxInputLines = 5;
constexpr int kHeaderIconSize = 24;
constexpr int kCornerBadgeSize = 12;
constexpr int kCornerBadgeFont = 8;
constexpr int kConversationHeight = 48;
constexpr QRgb kOnline = 0xFF2ECD8B;

// Three quarters of the base size but at least 6 points: 12 gives 9, 7 gives 6. A font sized in
// pixels reports -1 as its point size and so gets 6 too.
QFont timeFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.75));
    return f;
}

constexpr int kTextFlags = Qt::TextWordWrap;

// The text's size when wrapped within `width`.
QSize layoutText(const QString& text, const QFont& font, int width)
{
    // The rectangle is over a million pixels high, so the width alone decides where the text
    // wraps.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), kTextFlags, text).size();
}

QString dayText(const QDateTime& t)
{
    return QLocale().toString(t.date(), QLocale::ShortFormat);
}

// The text comes back unchanged when there is no chat, owner, engine or registered translation, so
// callers can pass the English wording as it is.
QString translated(ChatModel* chat, const QString& text)
{
    if (FFI* owner = chat ? chat->owner() : nullptr; owner && owner->engine()) {
        if (auto translation = owner->engine()->registry().find<Translation>()) {
            return translation->translate(text);
        }
    }
    return text;
}

// A menu line that a click chooses, as a plain menu entry would.
class ConversationLine : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the line does nothing, so a press can be called off by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClicked) {
            onClicked();
        }
    }
    void enterEvent(QEnterEvent*) override
    {
        setBackgroundRole(QPalette::Highlight);
        setAutoFillBackground(true);
    }
    void leaveEvent(QEvent*) override { setAutoFillBackground(false); }
};

} // namespace

// The hour has no leading zero, so five past nine in the morning reads 9:05.
QString chatTimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("H:mm"));
}

// A null count is allowed: it reads as zero and the badge stays hidden.
UnreadBadge::UnreadBadge(ObservableInt* count, int size, int fontSize, QWidget* parent)
    : QWidget(parent), count_(count), fontSize_(fontSize)
{
    setObjectName(QStringLiteral("UnreadBadge"));
    setFixedSize(size, size);
    if (count) {
        connect(count, &ObservableInt::changed, this, &UnreadBadge::follow);
    }
    follow();
}

int UnreadBadge::count() const
{
    return count_ ? count_->value() : 0;
}

void UnreadBadge::follow()
{
    setVisible(count() >= 1);
    // Going from 1 to 2 leaves the visibility as it was, so the new number needs its own repaint
    // request.
    update();
}

void UnreadBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Qt::red));
    p.drawEllipse(rect());
    QFont f = font();
    // Set in pixels because the circle has a fixed pixel size that the number must fit.
    f.setPixelSize(fontSize_);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QString::number(count()));
}

QWidget* unreadTopRightBuilder(ObservableInt* count, const QIcon& icon, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("UnreadTopRight"));
    box->setFixedSize(kHeaderIconSize, kHeaderIconSize);
    auto* picture = new QLabel(box);
    picture->setObjectName(QStringLiteral("UnreadTopRightIcon"));
    picture->setGeometry(box->rect());
    // The default picture takes its tint from the label's palette and is therefore redrawn through
    // followPalette; an icon passed in is set once, and its tint is the caller's business.
    if (icon.isNull()) {
        followPalette(picture, [picture] {
            picture->setPixmap(tintedPicture(QStringLiteral(":/assets/chat.svg"),
                                             picture->palette().color(QPalette::WindowText), kHeaderIconSize)
                                   .pixmap(kHeaderIconSize, kHeaderIconSize));
        });
    } else {
        picture->setPixmap(icon.pixmap(kHeaderIconSize, kHeaderIconSize));
    }
    auto* badge = new UnreadBadge(count, kCornerBadgeSize, kCornerBadgeFont, box);
    // With a 24 pixel box and a 12 pixel badge this is x = 12, the top right quarter.
    badge->move(kHeaderIconSize - kCornerBadgeSize, 0);
    return box;
}

// Appends one line for each conversation as it stands now. It doesn't empty the menu first, so a
// caller that fills the same menu again must clear it, as the header button does.
void fillConversationsMenu(QMenu& menu, ChatModel& windowChat)
{
    FFI* owner = windowChat.owner();
    const ServerModel* server = owner ? &owner->serverModel() : nullptr;
    // The handlers below can run after the chat or the menu has been destroyed, hence guarded
    // pointers.
    QPointer<ChatModel> chat(&windowChat);
    QPointer<QMenu> open(&menu);
    for (const auto& [key, body] : windowChat.messages()) {
        auto* line = new ConversationLine;
        line->setObjectName(QStringLiteral("ChatConversation"));
        line->setFixedHeight(kConversationHeight);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(8);
        auto* arrow = textColourPicture(key.isOut() ? QStringLiteral(":/assets/arrow_out.svg")
                                                    : QStringLiteral(":/assets/arrow_in.svg"),
                                        16);
        arrow->setObjectName(key.isOut() ? QStringLiteral("ChatConversationOut") : QStringLiteral("ChatConversationIn"));
        row->addWidget(arrow);
        // The name comes from the other side: shown as typed, never as markup.
        auto* name = new QLabel(body.chatUser.firstName + QStringLiteral("   ") + body.chatUser.id);
        name->setObjectName(QStringLiteral("ChatConversationName"));
        showPlain(name);
        row->addWidget(name, 1);
        // The online dot and the unread badge need a client the server model knows under this
        // connection; without an owner or such a client the line has just arrow and name.
        if (const std::optional<Client> client = server ? server->clientOf(key.connId) : std::nullopt) {
            auto* dot = new QWidget;
            dot->setObjectName(QStringLiteral("ChatConversationOnline"));
            dot->setFixedSize(8, 8);
            dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                   .arg(QColor::fromRgba(kOnline).name()));
            row->addWidget(dot);
            row->addWidget(new UnreadBadge(client->unreadChatMessageCount.get()));
        }
        // The menu owns the action and the action takes over the line, so clearing the menu frees
        // both.
        auto* action = new QWidgetAction(&menu);
        action->setDefaultWidget(line);
        // The key is copied into the handler, so it stays valid if the message map changes while
        // the menu is open.
        QObject::connect(action, &QAction::triggered, &menu, [chat, key = key] {
            if (chat) {
                chat->changeCurrentKey(key);
            }
        });
        // The embedded widget gets the click instead of the menu, so the line has to trigger the
        // action and close the menu itself. The menu is checked again because the trigger runs
        // other code first.
        line->onClicked = [action, open] {
            action->trigger();
            if (open) {
                open->hide();
            }
        };
        menu.addAction(action);
    }
}

// The row count is cached here instead of being read live, so that what the view sees changes only
// between the begin and end calls in follow().
ChatMessagesModel::ChatMessagesModel(ChatModel& chat, QObject* parent) : QAbstractListModel(parent), chat_(&chat)
{
    shownKey_ = chat.activeKey();
    const MessageBody* body = chat.conversation(shownKey_);
    shownCount_ = body ? static_cast<int>(body->chatMessages.size()) : 0;
    connect(&chat, &ChatModel::changed, this, &ChatMessagesModel::follow);
}

// Compares the active conversation with the one last reported. Growth from 3 to 5 messages is
// reported as new rows 3 to 4, which leaves the earlier rows in place; another conversation or a
// smaller count resets the whole list.
void ChatMessagesModel::follow()
{
    if (!chat_) {
        return;
    }
    const MessageKey key = chat_->activeKey();
    const MessageBody* body = chat_->conversation(key);
    const int count = body ? static_cast<int>(body->chatMessages.size()) : 0;
    // connId is tested besides the key's own equality, so the same key under a different
    // connection leads to a reset.
    if (key == shownKey_ && key.connId == shownKey_.connId && count > shownCount_) {
        beginInsertRows({}, shownCount_, count - 1);
        shownCount_ = count;
        endInsertRows();
        return;
    }
    // An equal count is taken as no change to these rows, so a signal about something else doesn't
    // make the list scroll.
    if (key == shownKey_ && key.connId == shownKey_.connId && count == shownCount_) {
        return;
    }
    beginResetModel();
    shownKey_ = key;
    shownCount_ = count;
    endResetModel();
}

int ChatMessagesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shownCount_;
}

// Needs a live chat, an existing conversation and a row below its size; nothing is checked here,
// so data() tests them beforehand.
const ChatMessage& ChatMessagesModel::at(int row) const
{
    const MessageBody* body = chat_->conversation(shownKey_);
    // Stored newest first; shown oldest first.
    return body->chatMessages[body->chatMessages.size() - 1 - row];
}

QVariant ChatMessagesModel::data(const QModelIndex& index, int role) const
{
    // The conversation can be missing although the cached count is not yet zero, since that count
    // waits for follow(). at() would then dereference null.
    if (!chat_ || !index.isValid() || index.row() >= shownCount_ || !chat_->conversation(shownKey_)) {
        return {};
    }
    const ChatMessage& m = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m.text;
    case OwnRole:
        return m.user.id == chat_->ownUser().id;
    case TimeRole:
        return m.createdAt;
    case NewDayRole:
        // The first row starts a day by definition, and testing it first keeps at() from being
        // asked for row -1.
        return index.row() == 0 || at(index.row() - 1).createdAt.date() != m.createdAt.date();
    default:
        return {};
    }
}

// The bubble is built outwards from textRect(), by one padding on each side, instead of being
// measured again. That keeps the painted text and the selectable label on the same pixels.
void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool own = index.data(ChatMessagesModel::OwnRole).toBool();
    const QDateTime time = index.data(ChatMessagesModel::TimeRole).toDateTime();
    const bool newDay = index.data(ChatMessagesModel::NewDayRole).toBool();
    const QRect r = option.rect;
    // The view uses one painter for its items, so pen, font and render hints must be put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    int top = r.top() + kGap / 2;
    const QFontMetrics fm(option.font);
    if (newDay) {
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(r.left(), top, r.width(), fm.height()), Qt::AlignCenter, dayText(time));
        top += fm.height() + kGap;
    }
    const QRect textArea = textRect(option, index);
    const QSize body = textArea.size();
    const QFont small = timeFont(option.font);
    const QFontMetrics sfm(small);
    const QString stamp = chatTimeText(time);
    const int width = textArea.width() + 2 * kPad;
    // The time sits on its own line below the text, inside the same padding.
    const int height = body.height() + sfm.height() + 2 * kPad;
    const int left = textArea.left() - kPad;
    top = textArea.top() - kPad;
    const QRectF bubble(left, top, width, height);
    // Rounded everywhere but the corner that points at the sender.
    QPainterPath path;
    path.addRoundedRect(bubble, 10, 10);
    QPainterPath corner;
    corner.addRect(own ? QRectF(bubble.right() - 10, bubble.bottom() - 10, 10, 10)
                       : QRectF(bubble.left(), bubble.bottom() - 10, 10, 10));
    painter->fillPath(path.united(corner), bubbleColor(own));
    painter->setPen(Qt::white);
    // drawText never reads markup: the peer's text shows as typed.
    const int inner = width - 2 * kPad;
    // The alignment matters when the time is wider than the text: a one-letter message of one's
    // own then sits at the right edge, above its time.
    painter->drawText(QRect(left + kPad, top + kPad, inner, body.height()),
                      kTextFlags | (own ? Qt::AlignRight : Qt::AlignLeft), text);
    painter->setFont(small);
    painter->drawText(QRect(left + kPad, top + kPad + body.height(), inner, sfm.height()),
                      own ? Qt::AlignRight : Qt::AlignLeft, stamp);
    painter->restore();
}

QColor ChatBubbleDelegate::bubbleColor(bool own)
{
    return QColor::fromRgba(own ? kOwnBubble : kOtherBubble);
}

// Gives the text's rectangle in viewport coordinates, without padding and time. paint() draws from
// it and selectTextAt() tests clicks against it, so its vertical steps and wrap width must agree
// with sizeHint().
QRect ChatBubbleDelegate::textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool own = index.data(ChatMessagesModel::OwnRole).toBool();
    const QRect r = option.rect;
    int top = r.top() + kGap / 2;
    if (index.data(ChatMessagesModel::NewDayRole).toBool()) {
        top += QFontMetrics(option.font).height() + kGap;
    }
    // A 400 pixel row allows a 280 pixel bubble and so 260 pixels of text. A 50 pixel row would
    // leave 15, which the floor lifts to 20.
    const int maxText = std::max(20, static_cast<int>(r.width() * kBubbleShare) - 2 * kPad);
    const QSize body = layoutText(text, option.font, maxText);
    const QString stamp = chatTimeText(index.data(ChatMessagesModel::TimeRole).toDateTime());
    // The bubble is as wide as the text or its time, whichever is wider.
    const int inner = std::max(body.width(), QFontMetrics(timeFont(option.font)).horizontalAdvance(stamp));
    // In a row from x = 0 to 399 with 100 pixels of content, an own bubble starts at 399 - 10 -
    // 120 = 269 and its text at 279. The peer's bubble starts at 10 and its text at 20.
    const int left = own ? r.right() - kPad - (inner + 2 * kPad) : r.left() + kPad;
    return {left + kPad, top + kPad, inner, body.height()};
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // Before the view has a width, 300 stands in, which gives 190 pixels of text.
    const int width = option.rect.width() > 0 ? option.rect.width() : 300;
    const int maxText = std::max(20, static_cast<int>(width * kBubbleShare) - 2 * kPad);
    const QSize body = layoutText(text, option.font, maxText);
    const QFontMetrics fm(option.font);
    // The gap of 6 is split around the bubble: textRect() starts 3 pixels down, which leaves 3
    // below.
    int height = body.height() + QFontMetrics(timeFont(option.font)).height() + 2 * kPad + kGap;
    // Must match the offset textRect() adds for the date line, or the bubble would run into the
    // next row.
    if (index.data(ChatMessagesModel::NewDayRole).toBool()) {
        height += fm.height() + kGap;
    }
    return {width, height};
}

ChatInputEdit::ChatInputEdit(ChatModel& chat, QWidget* parent) : QPlainTextEdit(parent), chat_(&chat)
{
    setObjectName(QStringLiteral("ChatInput"));
    setTabChangesFocus(true);
    setLayoutDirection(Qt::LeftToRight);
    // Set before the signals are connected, so loading the draft doesn't write it back.
    setPlainText(chat.inputText().text());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Comparing before writing, here and in the handler below, ends the echo between the edit
        // and the controller after one step.
        if (chat_ && chat_->inputText().text() != toPlainText()) {
            chat_->inputText().setText(toPlainText());
        }
        fitHeight();
    });
    connect(&chat.inputText(), &TextEditingController::textChanged, this, [this](const QString& text) {
        // setPlainText puts the cursor at the start and drops the undo history, so it must not run
        // for text the user has just typed here.
        if (text != toPlainText()) {
            setPlainText(text);
        }
    });
    chat.setInput(this);
    fitHeight();
}

ChatInputEdit::~ChatInputEdit()
{
    // Undoes the registration from the constructor, unless the chat was destroyed first.
    if (chat_) {
        chat_->setInput(nullptr);
    }
}

void ChatInputEdit::requestFocus()
{
    // While the conversation is read only the input row is hidden, and a request for focus is then
    // dropped.
    if (isVisible() && isEnabled()) {
        setFocus(Qt::OtherFocusReason);
    }
}

void ChatInputEdit::fitHeight()
{
    // A plain text document gives its height in lines, not pixels. Wrapped lines count, an empty
    // text still gets one line, and beyond five the edit scrolls.
    const int lines = std::clamp(static_cast<int>(document()->size().height()), 1, kMaxInputLines);
    // Margin and frame count on both sides: at a line spacing of 16, a margin of 4 and a frame of
    // 1, three lines need 48 + 8 + 2 = 58 pixels.
    const int margins = static_cast<int>(document()->documentMargin() * 2) + frameWidth() * 2;
    setFixedHeight(fontMetrics().lineSpacing() * lines + margins);
}

// Enter sends, and with the left Shift held it adds a line break. Right Shift with Enter sends as
// well. The event's modifiers don't tell the two Shift keys apart, so the left one is tracked by
// its own press and release.
void ChatInputEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift && KeyListener::isLeftShift(*event)) {
        leftShiftDown_ = true;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || !chat_) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Enter in an empty field is swallowed, even with left Shift, so a message can't begin with a
    // break typed into an empty field. A single space counts as text and goes on to sendInput().
    if (toPlainText().isEmpty()) {
        event->accept();
        return;
    }
    if (leftShiftDown_) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    chat_->sendInput();
    event->accept();
}

void ChatInputEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift && KeyListener::isLeftShift(*event)) {
        leftShiftDown_ = false;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

ChatPage::ChatPage(ChatModel& chat, std::optional<ChatPageType> type, QWidget* parent)
    : QWidget(parent), chat_(&chat), type_(type)
{
    setObjectName(QStringLiteral("ChatPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("ChatMessages"));
    // The view doesn't take ownership of a model or delegate, so both are made its children.
    list_->setModel(new ChatMessagesModel(chat, list_));
    list_->setItemDelegate(new ChatBubbleDelegate(list_));
    // Row heights differ with the wrapped text and the date line, so the view must ask for each
    // one.
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    // The wrap width depends on the view's width, so items are laid out anew when it changes.
    list_->setResizeMode(QListView::Adjust);
    column->addWidget(list_, 1);
    inputRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(inputRow_);
    row->setContentsMargins(8, 6, 8, 6);
    input_ = new ChatInputEdit(chat, inputRow_);
    // The English wording doubles as the translation key and stays in use when no translation is
    // registered.
    QString hint = QStringLiteral("Write a message");
    QString sendText = QStringLiteral("Send");
    if (FFI* owner = chat.owner(); owner && owner->engine()) {
        if (auto translation = owner->engine()->registry().find<Translation>()) {
            hint = translation->translate(hint);
            sendText = translation->translate(sendText);
        }
    }
    input_->setPlaceholderText(hint);
    row->addWidget(input_, 1);
    auto* send = new QPushButton(sendText, inputRow_);
    send->setObjectName(QStringLiteral("ChatSend"));
    connect(send, &QPushButton::clicked, this, [this] {
        if (chat_) {
            chat_->sendInput();
        }
    });
    row->addWidget(send, 0, Qt::AlignBottom);
    column->addWidget(inputRow_);
    // Connected after setModel(), so the view has handled the new rows before it is told to
    // scroll. The label goes first, since the message under it is about to move.
    connect(list_->model(), &QAbstractItemModel::rowsInserted, list_, [this] {
        dropSelectableText();
        list_->scrollToBottom();
    });
    connect(list_->model(), &QAbstractItemModel::modelReset, list_, [this] {
        dropSelectableText();
        list_->scrollToBottom();
    });
    // The selectable text sits over one painted message: it goes when the
    // messages move under it.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { dropSelectableText(); });
    // An item view gets its mouse events on the viewport, so a filter on the list itself would
    // miss them.
    list_->viewport()->installEventFilter(this);
    connect(&chat, &ChatModel::changed, this, &ChatPage::follow);
    if (FFI* owner = chat.owner(); owner && owner->engine()) {
        // Whether the page is read only depends on the client's state in the server model, which
        // can change without a signal from the chat.
        connect(&owner->engine()->registry().get<FFI>().serverModel(), &ServerModel::changed, this, &ChatPage::follow);
    }
    follow();
}

// A page without a type can be written to. For desktopCM an unknown client still leaves the input
// open, and just a known, disconnected one closes it. Other types need a real connection, a known
// client and a current user.
bool ChatPage::readOnly() const
{
    if (!chat_ || !type_) {
        return false;
    }
    const MessageKey key = chat_->activeKey();
    FFI* owner = chat_->owner();
    std::optional<Client> client;
    if (owner && owner->engine()) {
        client = owner->engine()->registry().get<FFI>().serverModel().clientOf(key.connId);
    }
    if (*type_ == ChatPageType::desktopCM) {
        return client && client->disconnected;
    }
    return key.connId == -1 || !client || !chat_->currentUser();
}

// Returns the chat of the FFI registered in the engine, which may differ from the page's own chat,
// and falls back to the latter without an owner or engine. The header's unread total and
// conversation list come from it.
ChatModel* ChatPage::windowChat() const
{
    if (FFI* owner = chat_ ? chat_->owner() : nullptr; owner && owner->engine()) {
        return &owner->engine()->registry().get<FFI>().chatModel();
    }
    return chat_.data();
}

QString ChatPage::headerTitle() const
{
    return translated(chat_.data(), QStringLiteral("Chat"));
}

QWidget* ChatPage::headerIcon(QWidget* parent) const
{
    ChatModel* chat = windowChat();
    return unreadTopRightBuilder(chat ? &chat->unreadTotal() : nullptr, {}, parent);
}

QList<QWidget*> ChatPage::headerActions(QWidget* parent) const
{
    ChatModel* chat = windowChat();
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("ChatConversations"));
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    button->setFixedSize(kHeaderIconSize + 12, kHeaderIconSize + 12);
    auto* face = new QHBoxLayout(button);
    face->setContentsMargins(6, 6, 6, 6);
    QWidget* icon = unreadTopRightBuilder(
        chat ? &chat->unreadTotal() : nullptr,
        tintedPicture(QStringLiteral(":/assets/group.svg"), button->palette().color(QPalette::ButtonText),
                      kHeaderIconSize),
        button);
    // The picture lies on top of the button, and would otherwise keep clicks from opening the
    // menu.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(icon);
    // In the theme's text colour once the button is in its window, and again
    // after every change of the theme: the button's style sheet keeps the
    // palette it had when it was built, which is not the window's.
    if (auto* picture = icon->findChild<QLabel*>(QStringLiteral("UnreadTopRightIcon"))) {
        followPalette(picture, [picture] {
            picture->setPixmap(tintedPicture(QStringLiteral(":/assets/group.svg"), themeTextColor(picture),
                                             kHeaderIconSize)
                                   .pixmap(kHeaderIconSize, kHeaderIconSize));
        });
    }
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("ChatConversationsMenu"));
    QPointer<ChatModel> shown(chat);
    // Filled anew at each opening, so the lines reflect the conversations of that moment and the
    // previous lines are freed.
    connect(menu, &QMenu::aboutToShow, menu, [menu, shown] {
        menu->clear();
        if (shown) {
            fillConversationsMenu(*menu, *shown);
        }
    });
    button->setMenu(menu);
    return {button};
}

// Takes a point in viewport coordinates. On success the label covers the message's text and has
// the focus; on failure it is left as it was, so the caller decides whether to hide it.
bool ChatPage::selectTextAt(const QPoint& at)
{
    const QModelIndex index = list_->indexAt(at);
    auto* delegate = qobject_cast<ChatBubbleDelegate*>(list_->itemDelegate());
    if (!index.isValid() || !delegate) {
        return false;
    }
    QStyleOptionViewItem option;
    // The option is rebuilt by hand and must have the row rectangle and font used for painting, or
    // textRect() would wrap the text differently.
    option.initFrom(list_->viewport());
    option.rect = list_->visualRect(index);
    option.font = list_->font();
    const QRect text = delegate->textRect(option, index);
    if (!text.contains(at)) {
        return false;
    }
    const bool own = index.data(ChatMessagesModel::OwnRole).toBool();
    // One label is made at the first need and reused for whichever message is clicked.
    if (!selectable_) {
        selectable_ = new QLabel(list_->viewport());
        selectable_->setObjectName(QStringLiteral("ChatSelectableText"));
        // The peer's text as typed, never markup.
        showPlain(selectable_);
        selectable_->setWordWrap(true);
        selectable_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Extra space inside the label would shift its text off the painted lines.
        selectable_->setContentsMargins(0, 0, 0, 0);
        selectable_->setMargin(0);
        selectable_->setIndent(0);
    }
    selectable_->setFont(option.font);
    selectable_->setAlignment(Qt::AlignTop | (own ? Qt::AlignRight : Qt::AlignLeft));
    // The background is opaque in the bubble's colour, since the painted text would otherwise show
    // through beneath the label's.
    selectable_->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: %1; }")
                                   .arg(ChatBubbleDelegate::bubbleColor(own).name()));
    selectable_->setText(index.data(Qt::DisplayRole).toString());
    selectable_->setGeometry(text);
    selectable_->show();
    selectable_->raise();
    // With the focus the label receives the keyboard's selection and copy keys.
    selectable_->setFocus(Qt::MouseFocusReason);
    return true;
}

// Hides the label but keeps it for reuse, and ends a drag in progress so that later moves don't go
// to a hidden widget.
void ChatPage::dropSelectableText()
{
    forwarding_ = false;
    if (selectable_) {
        selectable_->hide();
    }
}

// Lets one press both bring up the selectable label and start selecting in it. The press began on
// the viewport, so the following moves and the release arrive here too and are passed on until the
// button is up.
bool ChatPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != list_->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        const QPoint at = mouse->position().toPoint();
        if (selectable_ && selectable_->isVisible() && selectable_->geometry().contains(at)) {
            // The text is there already: the press goes on to it.
        } else if (!selectTextAt(at)) {
            dropSelectableText();
            break;
        }
        forwarding_ = true;
        // The label expects its own coordinates: with its corner at (279, 13), a press at (290,
        // 20) becomes (11, 7).
        QMouseEvent press(event->type(), selectable_->mapFrom(list_->viewport(), mouse->position()),
                          mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers());
        QApplication::sendEvent(selectable_, &press);
        // Handled here, so the list doesn't treat the press as its own.
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        // Moves that don't belong to a forwarded press stay with the list.
        if (!forwarding_ || !selectable_) {
            break;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        QMouseEvent moved(event->type(), selectable_->mapFrom(list_->viewport(), mouse->position()),
                          mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers());
        QApplication::sendEvent(selectable_, &moved);
        if (event->type() == QEvent::MouseButtonRelease) {
            forwarding_ = false;
        }
        return true;
    }
    // A new width rewraps the bubbles, so the label's old rectangle no longer fits its message.
    case QEvent::Resize:
        dropSelectableText();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs once from the constructor and then on each chat or server change; the messages themselves
// are updated by the list model.
void ChatPage::follow()
{
    inputRow_->setVisible(!readOnly());
}

} // namespace app
