#pragma once

#include "models/base/observable.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace engine {
class Engine;
}

namespace app {

// An observable number for the shared states.
class ObservableInt : public QObject {
    Q_OBJECT
public:
    explicit ObservableInt(int value = 0, QObject* parent = nullptr) : QObject(parent), value_(value) {}
    int value() const { return value_; }
    void setValue(int value)
    {
        if (value_ != value) {
            value_ = value;
            emit changed(value_);
        }
    }

signals:
    void changed(int value);

private:
    int value_;
};

inline const QString kInvalidValueStr = QStringLiteral("InvalidValueStr");

// How a session's connection runs, joined into the tab's icon name.
class ConnectionType : public QObject {
    Q_OBJECT
public:
    ObservableText secure{kInvalidValueStr};
    ObservableText direct{kInvalidValueStr};
    ObservableText streamType{kInvalidValueStr};

    void setSecure(bool value) { secure.setValue(value ? QStringLiteral("secure") : QStringLiteral("insecure")); }
    void setDirect(bool value) { direct.setValue(value ? QString() : QStringLiteral("_relay")); }
    void setStreamType(const QString& value) { streamType.setValue(value); }
    bool isValid() const
    {
        return secure.value() != kInvalidValueStr && direct.value() != kInvalidValueStr &&
               streamType.value() != kInvalidValueStr;
    }
};

// The values the views of one window share per peer: pages, toolbar, tab
// bar and the session's event handlers meet here. One per window, in its
// registry; values are kept by their tag ("<prefix><peer id>").
class SharedStates : public QObject {
    Q_OBJECT
public:
    SharedStates() = default;
    template <class T>
    T* find(const QString& tag) const
    {
        const auto it = values_.find(tag);
        return it == values_.end() ? nullptr : qobject_cast<T*>(it->second.get());
    }
    template <class T, class... Args>
    T* add(const QString& tag, Args&&... args)
    {
        auto value = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = value.get();
        values_[tag] = std::move(value);
        return raw;
    }
    bool remove(const QString& tag) { return values_.erase(tag) > 0; }
    bool contains(const QString& tag) const { return values_.count(tag) > 0; }

private:
    std::map<QString, std::unique_ptr<QObject>> values_;
};

// One kind of per-peer value: its tag and the value `init` gives it.
// `find` answers null for a peer without it: callers skip, never dereference.
template <class Value, class Traits>
struct PeerState {
    static QString tag(const QString& id) { return Traits::prefix() + id; }
    static Value* find(engine::Engine& engine, const QString& id);
    static void init(engine::Engine& engine, const QString& id);
    static void remove(engine::Engine& engine, const QString& id);
};

#define PELLORA_PEER_STATE(Name, Value, Prefix, Initial, KeepOnInit)                                                   \
    struct Name##Traits {                                                                                              \
        static QString prefix() { return QStringLiteral(Prefix); }                                                    \
        static auto initial() { return Initial; }                                                                      \
        static constexpr bool keepOnInit = KeepOnInit;                                                                 \
    };                                                                                                                 \
    using Name = PeerState<Value, Name##Traits>;

PELLORA_PEER_STATE(PrivacyModeState, ObservableText, "privacy_mode_", QString(), true)
PELLORA_PEER_STATE(BlockInputState, ObservableBool, "block_input_", false, false)
PELLORA_PEER_STATE(CurrentDisplayState, ObservableInt, "current_display_", 0, false)
PELLORA_PEER_STATE(KeyboardEnabledState, ObservableBool, "keyboard_enabled_", true, false)
PELLORA_PEER_STATE(ShowRemoteCursorState, ObservableBool, "show_remote_cursor_", false, false)
PELLORA_PEER_STATE(ShowRemoteCursorLockState, ObservableBool, "show_remote_cursor_lock_", false, false)
PELLORA_PEER_STATE(RemoteCursorMovedState, ObservableBool, "remote_cursor_moved_", false, false)
PELLORA_PEER_STATE(FingerprintState, ObservableText, "fingerprint_", QString(), false)
PELLORA_PEER_STATE(ZoomCursorState, ObservableBool, "peer_{zoom-cursor}_", false, false)
PELLORA_PEER_STATE(UnreadChatCountState, ObservableInt, "unread_chat_count_", 0, false)

#undef PELLORA_PEER_STATE

// The connection record of a peer's tab; `init` keeps an existing one.
struct ConnectionTypeState {
    static QString tag(const QString& id) { return QStringLiteral("connection_type_") + id; }
    static ConnectionType* find(engine::Engine& engine, const QString& id);
    static void init(engine::Engine& engine, const QString& id);
    static void remove(engine::Engine& engine, const QString& id);
};

// The number of remote-desktop tabs of the window.
struct RemoteCountState {
    static QString tag() { return QStringLiteral("remote_count_"); }
    static ObservableInt* find(engine::Engine& engine);
    static void init(engine::Engine& engine);
};

// The states a remote-desktop or camera page needs, registered (or reset)
// when the page is made and removed when it goes.
void initSharedStates(engine::Engine& engine, const QString& id);
void removeSharedStates(engine::Engine& engine, const QString& id);

} // namespace app
