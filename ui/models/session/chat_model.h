#pragma once

#include "models/session/shared_state.h"
#include "models/base/observable.h"
#include "models/shell/connect_logic.h"
#include "models/session/ffi.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace app {

class BlockableOverlayState;
class ChatModel;
class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// The key of one conversation. Keys of one device are equal whatever their
// connection id, unless one of them is the controlling side's (-1): a
// device's chat follows it from one connection to the next.
struct MessageKey {
    QString peerId;
    int connId = -2;

    MessageKey() = default;
    MessageKey(QString peer, int conn) : peerId(std::move(peer)), connId(conn) {}
    bool isOut() const { return connId == -1; }
    bool operator==(const MessageKey& other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};

size_t qHash(const MessageKey& key, size_t seed = 0);

struct ChatUser {
    QString id;
    QString firstName;
};

struct ChatMessage {
    QString text;
    ChatUser user;
    QDateTime createdAt;
};

// One conversation; its messages newest first.
struct MessageBody {
    ChatUser chatUser;
    QList<ChatMessage> chatMessages;
};

// What the chat needs of the view it is shown in: whether its input has
// the focus, and a way to give it the focus.
class ChatInput {
public:
    virtual ~ChatInput() = default;
    virtual bool hasFocus() const = 0;
    virtual void requestFocus() = 0;
};

// Makes the chat window that a session's overlay shows; views put one in
// the window's registry, and without it no chat window is shown.
struct ChatWindowBuilder {
    std::function<QObject*(ChatModel& chat, QPointF position)> build;
};

// Text chat with the peer of a session, or with each client of the
// connection-manager window, and the session's voice-call state.
class ChatModel : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int clientModeID = -1;
    explicit ChatModel(FFI* owner);

    // Conversations in the order they were made (a moved one goes last).
    const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
    const MessageBody* conversation(const MessageKey& key) const;
    const MessageKey& activeKey() const { return activeKey_; }
    const ChatUser& ownUser() const { return ownUser_; }
    // The chat user of the active conversation; none when it has none.
    std::optional<ChatUser> currentUser() const;
    TextEditingController& inputText() { return inputText_; }
    FFI* owner() const { return owner_.data(); }

    bool inConnectionManager() const { return inConnectionManager_; }
    void setInConnectionManager(bool on) { inConnectionManager_ = on; }
    bool isShowCMSidePage() const { return showCMSidePage_; }
    bool sidePageBusy() const { return sidePageBusy_; }
    VoiceCallStatus voiceCallStatus() const { return callStatus_; }
    ObservableInt& unreadTotal() { return unreadTotal_; }
    ObservableBool& windowFocused() { return windowFocused_; }
    QPointF windowPosition() const { return windowPosition_; }

    // The view's input, while one is shown.
    void setInput(ChatInput* input) { input_ = input; }
    // Now, for the time of new messages; the wall clock unless a test sets one.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // Sends the input text (trimmed) to the active conversation.
    void sendInput();
    void send(ChatMessage message);
    // Coroutines take their arguments by value: they outlive the caller's.
    QFuture<void> receive(int id, QString text);
    void insertMessage(const MessageKey& key, const ChatMessage& message);
    void updateConnIdOfKey(const MessageKey& key);
    void changeCurrentKey(const MessageKey& key);

    QFuture<void> showChatPage(MessageKey key);
    QFuture<void> toggleCMChatPage(MessageKey key);
    QFuture<void> toggleCMFilePage();
    QFuture<void> toggleCMSidePage();
    void requestChatInputFocus();

    // The chat window over a session view, in the session's overlay.
    void setOverlayState(BlockableOverlayState& overlay);
    bool isChatOverlayHide() const { return !chatWindow_; }
    QObject* chatWindow() const { return chatWindow_; }
    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void showChatWindowOverlay(std::optional<QPointF> position = std::nullopt);
    void hideChatWindowOverlay();
    // The overlay's middle-blocked flag changed; cleared, the user works in
    // the session view again.
    void onMiddleBlockedChanged(bool blocked);
    // A press in the chat window.
    void onChatWindowPressed();
    void setChatWindowPosition(QPointF position);

    void onVoiceCallWaiting() { setVoiceCallStatus(VoiceCallStatus::waitingForResponse); }
    void onVoiceCallStarted() { setVoiceCallStatus(VoiceCallStatus::connected); }
    void onVoiceCallClosed() { setVoiceCallStatus(VoiceCallStatus::notStarted); }
    // Only the connection-manager window is asked for calls.
    void onVoiceCallIncoming();
    void setVoiceCallStatus(VoiceCallStatus status);

    void resetClientMode();
    void close();

private:
    MessageBody* find(const MessageKey& key);
    QString nameFor(const MessageKey& key) const;
    QDateTime now() const;
    // The connection-manager window's selected tab key; empty outside it.
    QString selectedTabKey() const;
    void clearSelectedUnread();

    QPointer<FFI> owner_;
    QUuid sessionId_;
    bool inConnectionManager_ = false;
    ObservableBool windowFocused_{true};
    ObservableInt unreadTotal_;
    VoiceCallStatus callStatus_ = VoiceCallStatus::notStarted;
    TextEditingController inputText_;
    QPointF windowPosition_{20, 80};
    ChatUser ownUser_;
    std::vector<std::pair<MessageKey, MessageBody>> messages_;
    MessageKey activeKey_;
    bool showCMSidePage_ = false;
    bool sidePageBusy_ = false;
    QPointer<QObject> chatWindow_;
    ChatInput* input_ = nullptr;
    QPointer<BlockableOverlayState> overlay_;
    std::function<QDateTime()> now_;
};

} // namespace app
