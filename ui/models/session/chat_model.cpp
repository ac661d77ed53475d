/*
 * Keeps the chat conversations of a session or of the connection manager and carries their texts
 * to and from the core. Outgoing text runs from sendInput through send, which stores it and hands
 * it to the core; incoming text enters at receive, which opens the chat view, raises the sender's
 * tab or counts the message as unread, and then stores it. Both share activeKey_, the conversation
 * in use, where the connection id clientModeID marks the session's own peer. In a session the chat
 * is a floating window, which needs setOverlayState to have run first; in the connection manager
 * it is a side page.
 */
#include "models/session/chat_model.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/session/peer_info.h"
#include "models/cm/server_model.h"
#include "models/platform/core_access.h"
#include "models/shell/debouncer.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "models/session/blockable_overlay_state.h"
#include "models/base/future_coroutine.h"

#include <QPointer>
#include <QTimer>

namespace app {

namespace {

// Widths for showCmAtTopRight: narrow with the side page closed, wide with it open.
constexpr int kNarrowWidth = 300;
constexpr int kWideWidth = 700;
constexpr int kFocusDelayMs = 100;

} // namespace

size_t qHash(const MessageKey& key, size_t seed)
{
    // The connection id is not mixed in as such: keys can be equal while their ids differ, which
    // updateConnIdOfKey relies on, and equal keys must hash alike.
    return (::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u));
}

ChatModel::ChatModel(FFI* owner) : ChangeNotifier(nullptr), owner_(owner)
{
    if (owner) {
        sessionId_ = owner->sessionId();
    }
    // The id is random and new for each model, so it does not identify the user across models or
    // runs.
    ownUser_.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ownUser_.firstName = QStringLiteral("Me");
    if (owner && owner->engine()) {
        if (auto translation = owner->engine()->registry().find<Translation>()) {
            ownUser_.firstName = translation->translate(ownUser_.firstName);
        }
    }
}

QDateTime ChatModel::now() const
{
    return now_ ? now_() : QDateTime::currentDateTime();
}

MessageBody* ChatModel::find(const MessageKey& key)
{
    // The pointer returned leads into messages_, so it must be used before a conversation is added
    // or removed.
    for (auto& [k, body] : messages_) {
        if (k == key) {
            return &body;
        }
    }
    return nullptr;
}

const MessageBody* ChatModel::conversation(const MessageKey& key) const
{
    return const_cast<ChatModel*>(this)->find(key);
}

std::optional<ChatUser> ChatModel::currentUser() const
{
    const MessageBody* body = conversation(activeKey_);
    return body ? std::optional<ChatUser>(body->chatUser) : std::nullopt;
}

QString ChatModel::selectedTabKey() const
{
    if (!owner_) {
        return {};
    }
    DesktopTabController& tabs = owner_->serverModel().clientTabs();
    const int i = tabs.selectedIndex();
    // The index is checked against the tab count before use; without a valid selection the key is
    // empty.
    return i >= 0 && i < tabs.length() ? tabs.tabs()[i].key : QString();
}

void ChatModel::sendInput()
{
    ChatMessage message;
    message.text = inputText_.text();
    message.user = ownUser_;
    message.createdAt = now();
    // Blank input ends here, before the field is cleared.
    if (message.text.trimmed().isEmpty()) {
        return;
    }
    send(message);
    inputText_.setText(QString());
}

void ChatModel::send(ChatMessage message)
{
    message.text = message.text.trimmed();
    if (message.text.isEmpty()) {
        return;
    }
    // A message goes only where it can be delivered: nowhere before a
    // conversation is chosen, and not to a session that has gone.
    const bool toSession = activeKey_.connId == clientModeID;
    if (activeKey_.peerId.isEmpty() || activeKey_.connId == -2 || (toSession && (!owner_ || owner_->closed()))) {
        return;
    }
    // The message is stored before the core is called, so it stays in the conversation even when
    // sending throws.
    insertMessage(activeKey_, message);
    if (owner_ && owner_->engine()) {
        auto& core = coreOf(*owner_->engine());
        try {
            if (toSession) {
                core.sessionSendChat(sessionId_, message.text);
            } else {
                core.cmSendChat(activeKey_.connId, message.text);
            }
        } catch (const std::exception& e) {
            // The failure goes no further than the log, so listeners are still told and the input
            // still gets the focus.
            qCWarning(lcModels).noquote() << QStringLiteral("sending a chat message failed: ") +
                                                 QString::fromUtf8(e.what());
        }
    }
    notifyListeners();
    if (input_) {
        input_->requestFocus();
    }
}

void ChatModel::insertMessage(const MessageKey& key, const ChatMessage& message)
{
    // This may erase and append entries, so it has to come before find, whose pointer it could
    // invalidate.
    updateConnIdOfKey(key);
    MessageBody* body = find(key);
    if (!body) {
        messages_.emplace_back(key, MessageBody{message.user, {}});
        body = &messages_.back().second;
    }
    // The newest message comes first in the list.
    body->chatMessages.prepend(message);
}

void ChatModel::updateConnIdOfKey(const MessageKey& key)
{
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        // The key is equal but the connection is another one, as when a peer held under id 3 now
        // arrives with id 7: the conversation moves under the new key, at the end of the list,
        // with its messages kept. The erase invalidates the iterator, so the loop must stop after
        // it.
        if (it->first == key && it->first.connId != key.connId) {
            MessageBody body = std::move(it->second);
            messages_.erase(it);
            messages_.emplace_back(key, std::move(body));
            break;
        }
    }
    // The active key takes over the new connection id, because send addresses the core by it. When
    // no conversation is chosen yet, this one becomes active.
    if (activeKey_ == key || activeKey_.peerId.isEmpty()) {
        activeKey_ = key;
    }
}

QString ChatModel::nameFor(const MessageKey& key) const
{
    if (!owner_) {
        return {};
    }
    if (key.connId == clientModeID) {
        return owner_->ffiModel().pi().username;
    }
    // Clients are matched by peer, not by connection, so with several connections from one peer
    // the first in the list gives the name.
    for (const Client& c : owner_->serverModel().clients()) {
        if (c.peerId == key.peerId) {
            return c.name;
        }
    }
    return {};
}

void ChatModel::changeCurrentKey(const MessageKey& key)
{
    updateConnIdOfKey(key);
    const QString name = nameFor(key);
    if (MessageBody* body = find(key)) {
        // An empty name does not overwrite one learned earlier.
        if (!name.isEmpty()) {
            body->chatUser.firstName = name;
        }
    } else {
        messages_.emplace_back(key, MessageBody{ChatUser{key.peerId, name}, {}});
    }
    activeKey_ = key;
    notifyListeners();
}

QFuture<void> ChatModel::receive(int id, QString text)
{
    if (!owner_) {
        qCDebug(lcModels) << "Failed to receive msg, session state is null";
        co_return;
    }
    if (text.isEmpty()) {
        co_return;
    }
    // The window is brought up before the sender is known, so this happens even if the message is
    // then dropped for want of a peer id.
    CmWindowOps* window = owner_->serverModel().windowOps();
    if (inConnectionManager_ && window) {
        window->showCm();
    }
    QString peerId;
    std::optional<Client> client;
    if (id == clientModeID) {
        peerId = owner_->id();
    } else if ((client = owner_->serverModel().clientOf(id))) {
        peerId = client->peerId;
    }
    if (peerId.isEmpty()) {
        qCDebug(lcModels) << "Failed to receive msg, peerId is null";
        co_return;
    }
    const MessageKey key(peerId, id);
    co_await showChatPage(key);
    ChatUser sender;
    if (id == clientModeID) {
        sender = ChatUser{peerId, owner_->ffiModel().pi().username};
        if (QPointer<engine::Engine> engine = owner_->engine()) {
            auto tabs = engine->registry().find<DesktopTabController>();
            // An index of -1 means the peer has no tab here; the message then counts as not hidden
            // and no badge changes.
            const int index = tabs ? tabs->indexOf(peerId) : -1;
            const bool hidden = index >= 0 && index != tabs->selectedIndex();
            // A minimised window comes forward with the peer's tab; an open
            // one only counts the message on a tab the user is not looking at.
            MultiWindowRequests* windows = engine->registry().get<ConnectRequests>().multiWindow();
            const qint64 windowId = engine->registry().get<StateGlobal>().windowId();
            bool minimized = false;
            if (windows) {
                // The coroutine does not keep the model alive, so after the wait this guard must
                // be tested before a member is touched.
                QPointer<ChatModel> self(this);
                QFuture<bool> asked = windows->isMinimized(windowId);
                // A failed query counts as not minimised, so the message is still stored.
                minimized = co_await asked.onFailed([](const std::exception&) { return false; });
                if (!self) {
                    co_return;
                }
            }
            if (!engine || !tabs) {
                // The window went meanwhile; nothing to count or show.
            } else if (minimized) {
                // The interface is asked for again because the pointer taken before the wait may
                // no longer hold.
                if (MultiWindowRequests* still = engine->registry().get<ConnectRequests>().multiWindow()) {
                    still->windowOnTop(windowId);
                }
                // Tabs may have been closed or moved during the wait, so the earlier index is not
                // reused.
                const int now = tabs->indexOf(peerId);
                if (now >= 0 && now != tabs->selectedIndex()) {
                    tabs->jumpTo(now);
                }
            } else if (hidden) {
                if (auto* unread = UnreadChatCountState::find(*engine, peerId)) {
                    unread->setValue(unread->value() + 1);
                }
            }
        }
    } else {
        // The client may have gone while the window was shown.
        client = owner_->serverModel().clientOf(id);
        if (!client) {
            qCDebug(lcModels) << "Failed to receive msg, client is null";
            co_return;
        }
        if (window) {
            window->cmToFront();
        }
        // The sender's tab is selected unless the chat input has the focus while another client's
        // tab is open.
        if (selectedTabKey() == QString::number(id) || !input_ || !input_->hasFocus()) {
            owner_->serverModel().jumpTo(id);
        } else {
            // The user is typing to another client: the tab stays, the badge counts.
            client->unreadChatMessageCount->setValue(client->unreadChatMessageCount->value() + 1);
        }
        sender = ChatUser{client->peerId, client->name};
    }
    insertMessage(key, ChatMessage{text, sender, now()});
    // A message from the session's peer takes over the active conversation, while one in the
    // connection manager leaves a chosen conversation in place.
    if (id == clientModeID || activeKey_.peerId.isEmpty()) {
        activeKey_ = key;
    }
    notifyListeners();
}

QFuture<void> ChatModel::showChatPage(MessageKey key)
{
    // The toggles run only while the page or window is closed, so a further message does not close
    // what an earlier one opened.
    if (inConnectionManager_) {
        if (!showCMSidePage_) {
            co_await toggleCMChatPage(key);
        }
    } else if (!chatWindow_) {
        toggleChatOverlay();
    }
}

QFuture<void> ChatModel::toggleCMChatPage(MessageKey key)
{
    ChatModel* global = this;
    if (owner_ && owner_->engine()) {
        // The conversation is switched on the chat model of the FFI in the engine's registry,
        // which may be another object than this one; the side page toggled below is this model's
        // own.
        global = &owner_->engine()->registry().get<FFI>().chatModel();
    }
    if (!(global->activeKey_ == key)) {
        global->changeCurrentKey(key);
    }
    co_await toggleCMSidePage();
}

QFuture<void> ChatModel::toggleCMFilePage()
{
    co_await toggleCMSidePage();
}

void ChatModel::clearSelectedUnread()
{
    if (!owner_) {
        return;
    }
    bool ok = false;
    // Tab keys here are client ids written as decimal numbers, as receive compares them. An empty
    // or other key fails the conversion and nothing is cleared.
    const int id = selectedTabKey().toInt(&ok);
    if (ok) {
        if (auto c = owner_->serverModel().clientOf(id)) {
            c->unreadChatMessageCount->setValue(0);
        }
    }
}

QFuture<void> ChatModel::toggleCMSidePage()
{
    // A toggle that arrives while another waits for the window is dropped; both would otherwise
    // act on the same half-changed state.
    if (sidePageBusy_) {
        co_return;
    }
    sidePageBusy_ = true;
    CmWindowOps* window = owner_ ? owner_->serverModel().windowOps() : nullptr;
    try {
        if (showCMSidePage_) {
            // When closing, the page is hidden before the window shrinks; when opening, the window
            // widens before the page shows. Either way the page is not shown at the narrow width.
            showCMSidePage_ = false;
            notifyListeners();
            if (window) {
                co_await window->showCmAtTopRight(kNarrowWidth);
            }
        } else {
            clearSelectedUnread();
            requestChatInputFocus();
            if (window) {
                co_await window->showCmAtTopRight(kWideWidth);
            }
            showCMSidePage_ = true;
            notifyListeners();
        }
    } catch (...) {
        // Without this reset a failed resize would make every later toggle return at once.
        sidePageBusy_ = false;
        throw;
    }
    sidePageBusy_ = false;
}

void ChatModel::requestChatInputFocus()
{
    QPointer<ChatModel> self(this);
    // The input is looked up when the timer fires, so one that is set during the delay still gets
    // the focus. The timer is dropped if the model goes first.
    QTimer::singleShot(kFocusDelayMs, this, [self] {
        if (self && self->input_) {
            self->input_->requestFocus();
        }
    });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos)
{
    if (!chatWindow_) {
        showChatWindowOverlay(chatInitPos);
    } else {
        hideChatWindowOverlay();
    }
}

void ChatModel::setOverlayState(BlockableOverlayState& overlay)
{
    // Setting the same overlay again must not add a second listener.
    if (overlay_ == &overlay) {
        return;
    }
    overlay_ = &overlay;
    overlay.addMiddleBlockedListener(this, [this, state = QPointer<BlockableOverlayState>(&overlay)](bool blocked) {
        // The listener on a replaced overlay stays connected, so changes from an overlay that is
        // no longer the current one are ignored here.
        if (overlay_ == state) {
            onMiddleBlockedChanged(blocked);
        }
    });
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> position)
{
    if (chatWindow_) {
        return;
    }
    windowFocused_.setValue(true);
    if (!overlay_) {
        return;
    }
    overlay_->setMiddleBlocked(true);
    if (!overlay_->target() || !owner_ || !owner_->engine()) {
        return;
    }
    auto builder = owner_->engine()->registry().find<ChatWindowBuilder>();
    if (!builder || !builder->build) {
        return;
    }
    // A position given by the caller wins over the one last stored by setChatWindowPosition.
    chatWindow_ = builder->build(*this, position.value_or(windowPosition_));
    if (chatWindow_) {
        overlay_->insertFloating(chatWindow_);
        requestChatInputFocus();
    }
}

void ChatModel::hideChatWindowOverlay()
{
    if (!chatWindow_) {
        return;
    }
    if (overlay_) {
        // Clearing the block also resets windowFocused_, through the listener and
        // onMiddleBlockedChanged.
        overlay_->setMiddleBlocked(false);
        overlay_->removeFloating(chatWindow_);
    }
    // Deletion waits for the event loop, so a handler inside the window may close it without
    // destroying it in mid-call. The pointer is cleared at once, which lets a new window be built
    // straight away.
    chatWindow_->deleteLater();
    chatWindow_ = nullptr;
}

void ChatModel::onMiddleBlockedChanged(bool blocked)
{
    // Only the release is handled, because the methods that set the block set the focus flag
    // themselves beforehand.
    if (!blocked) {
        windowFocused_.setValue(false);
    }
}

void ChatModel::onChatWindowPressed()
{
    // After a click on the middle layer has released the focus, a press on the chat window takes
    // it back; further presses change nothing.
    if (!windowFocused_.value()) {
        windowFocused_.setValue(true);
        if (overlay_) {
            overlay_->setMiddleBlocked(true);
        }
    }
}

void ChatModel::setChatWindowPosition(QPointF position)
{
    windowPosition_ = position;
    notifyListeners();
}

void ChatModel::onVoiceCallIncoming()
{
    // Outside the connection manager an incoming call leaves the status as it is.
    if (inConnectionManager_) {
        setVoiceCallStatus(VoiceCallStatus::incoming);
    }
}

void ChatModel::setVoiceCallStatus(VoiceCallStatus status)
{
    if (callStatus_ != status) {
        callStatus_ = status;
        notifyListeners();
    }
}

void ChatModel::resetClientMode()
{
    for (auto& [key, body] : messages_) {
        if (key.connId == clientModeID) {
            // Only the messages go: the conversation and its user stay, and those of the
            // connection manager's clients are untouched.
            body.chatMessages.clear();
        }
    }
    notifyListeners();
}

void ChatModel::close()
{
    hideChatWindowOverlay();
    notifyListeners();
}

} // namespace app
