#pragma once

#include "models/session/chat_model.h"

#include <QAbstractListModel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QIcon>
#include <QList>

#include <optional>

class QLabel;
class QListView;
class QMenu;

namespace app {

enum class ChatPageType { mobileMain, desktopCM };

class ObservableInt;

// A message's time as its bubble shows it: the hour without a leading zero
// and the minutes with two digits ("9:05").
QString chatTimeText(const QDateTime& time);

// A red circle with an unread count in white, hidden below 1.
class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    UnreadBadge(ObservableInt* count, int size = 16, int fontSize = 10, QWidget* parent = nullptr);
    int count() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<ObservableInt> count_;
    int fontSize_;
};

// An icon (the chat icon when none is given) with a 12-point unread badge of
// `count` at its top-right corner.
QWidget* unreadTopRightBuilder(ObservableInt* count, const QIcon& icon = {}, QWidget* parent = nullptr);

// One 48-high line per conversation of the window's chat model, in the
// model's order: an arrow out for the controlling side's conversations and
// in for a client's, the chat user's first name and id, and for a listed
// client a green dot and its unread badge. Choosing a line makes its
// conversation current.
void fillConversationsMenu(QMenu& menu, ChatModel& windowChat);

// The active conversation of a chat model as list rows, oldest first. A
// message added to the shown conversation is one inserted row, so the view
// lays out only what is new.
class ChatMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { OwnRole = Qt::UserRole + 1, TimeRole, NewDayRole };
    explicit ChatMessagesModel(ChatModel& chat, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void follow();
    const ChatMessage& at(int row) const;

    QPointer<ChatModel> chat_;
    MessageKey shownKey_;
    int shownCount_ = 0;
};

// Paints each message as a bubble at most 70 % of the width: the own ones
// blue on the right, the others blue-grey on the left, the time below the
// text as "H:mm", and the day above a day's first message.
class ChatBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a message's text lies in its row, and the bubble's colour.
    QRect textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    static QColor bubbleColor(bool own);
};

// The input row's text: Enter sends, left Shift with Enter breaks the line,
// at most five lines high.
class ChatInputEdit : public QPlainTextEdit, public ChatInput {
    Q_OBJECT
public:
    explicit ChatInputEdit(ChatModel& chat, QWidget* parent = nullptr);
    ~ChatInputEdit() override;
    bool hasFocus() const override { return QWidget::hasFocus(); }
    void requestFocus() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void fitHeight();

    QPointer<ChatModel> chat_;
    bool leftShiftDown_ = false;
};

// The active conversation of a chat model with its input row. In the
// connection-manager window (desktopCM) the input row goes while the
// selected client is disconnected.
class ChatPage : public QWidget {
    Q_OBJECT
public:
    ChatPage(ChatModel& chat, std::optional<ChatPageType> type, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    // The message text under the pointer's last press, selectable; the other
    // messages are only painted. Null before the first press on a text.
    QLabel* selectableText() const { return selectable_; }
    ChatInputEdit* input() const { return input_; }
    bool readOnly() const;

    // What a host that shows page headers puts above the page: the title,
    // the chat icon with the window's unread total, and one button whose
    // menu lists the window's conversations.
    QString headerTitle() const;
    QWidget* headerIcon(QWidget* parent = nullptr) const;
    QList<QWidget*> headerActions(QWidget* parent = nullptr) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's own chat model, whose conversations and unread total the
    // header shows; this page's model when it belongs to no window.
    ChatModel* windowChat() const;
    // Puts the selectable text over the message at `at` in the list, if
    // there is a message text there.
    bool selectTextAt(const QPoint& at);
    void dropSelectableText();

    void follow();

    QPointer<ChatModel> chat_;
    std::optional<ChatPageType> type_;
    QListView* list_ = nullptr;
    QLabel* selectable_ = nullptr;
    // Mouse events go on to the selectable text while its press lasts.
    bool forwarding_ = false;
    QWidget* inputRow_ = nullptr;
    ChatInputEdit* input_ = nullptr;
};

} // namespace app
