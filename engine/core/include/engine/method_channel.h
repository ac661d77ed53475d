#pragma once

#include "engine/codec.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace engine {

// One side of an engine's message pipe. The user interface holds one side and
// the plugins the other; a message sent on one side reaches the handler that
// the other side set for that channel. Handlers always run on the loop of the
// context object, queued, never inside the sender's call; replies come back
// the same way, so a reply may be sent from any thread.
class BinaryMessenger {
public:
    // An empty reply means that no handler took the message.
    using Reply = std::function<void(const QByteArray&)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    explicit BinaryMessenger(QObject* context);
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;

    // Joins two sides; each then delivers to the other.
    static void pair(BinaryMessenger& a, BinaryMessenger& b);

    // Sets (or with an empty handler, removes) the handler for messages that
    // reach this side on `channel`.
    void setMessageHandler(const QString& channel, Handler handler);
    bool hasMessageHandler(const QString& channel) const;

    // Sends to the other side. `reply` may be empty when the answer is not wanted.
    void send(const QString& channel, const QByteArray& message, Reply reply = {});

    QObject* context() const { return context_; }

private:
    void deliver(const QString& channel, const QByteArray& message, Reply reply);

    QPointer<QObject> context_;
    BinaryMessenger* peer_ = nullptr;
    QHash<QString, Handler> handlers_;
};

// Answers one method call exactly once. Copies share the call; the first
// answer wins and later ones are ignored. A call that is dropped without an
// answer is answered with the error "no_reply", so no caller waits forever.
class MethodResult {
public:
    explicit MethodResult(BinaryMessenger::Reply reply);

    void success(const QVariant& value = {}) const;
    void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
    void notImplemented() const;
    void reply(const MethodReply& reply) const;

    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A named channel of method calls over one side of a messenger.
class MethodChannel {
public:
    using CallHandler = std::function<void(const MethodCall& call, const MethodResult& result)>;
    using ReplyHandler = std::function<void(const MethodReply& reply)>;

    MethodChannel(BinaryMessenger& messenger, QString name);

    const QString& name() const { return name_; }

    void setMethodCallHandler(CallHandler handler);
    void invokeMethod(const QString& method, const QVariant& arguments = {},
                      ReplyHandler onReply = {});

private:
    BinaryMessenger& messenger_;
    QString name_;
};

} // namespace engine
