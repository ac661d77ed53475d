/*
 * Carries byte messages between two joined sides and builds method calls on top of them.
 * invokeMethod encodes a call and send hands it to the peer's deliver, which queues the handler on
 * the peer's loop; the answer comes back through MethodResult, ReplyOnce and a second queued step
 * onto the caller's loop. Sides must be paired before they can reach each other. ReplyOnce and
 * MethodResult::State both answer from their destructors, so a call that gets lost on the way
 * still ends in an error.
 */
#include "engine/method_channel.h"

#include <QMetaObject>

#include <atomic>

namespace engine {

BinaryMessenger::BinaryMessenger(QObject* context) : context_(context) {}

// The sides hold plain pointers and neither owns the other, so a side must not send after its peer
// was destroyed.
void BinaryMessenger::pair(BinaryMessenger& a, BinaryMessenger& b)
{
    a.peer_ = &b;
    b.peer_ = &a;
}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler)
{
    if (handler) {
        handlers_.insert(channel, std::move(handler));
    } else {
        handlers_.remove(channel);
    }
}

bool BinaryMessenger::hasMessageHandler(const QString& channel) const
{
    return handlers_.contains(channel);
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply reply)
{
    // The reply goes back onto this side's loop, whatever thread answers.
    Reply queuedReply;
    if (reply) {
        // Guards against the caller's context going before the answer comes; the answer is then
        // discarded.
        QPointer<QObject> home = context_;
        queuedReply = [home, reply = std::move(reply)](const QByteArray& bytes) {
            if (!home) {
                return;
            }
            QMetaObject::invokeMethod(
                home.data(), [home, reply, bytes] { reply(bytes); }, Qt::QueuedConnection);
        };
    } else {
        queuedReply = [](const QByteArray&) {};
    }
    // Without a living receiver the caller gets the empty reply, which a MethodChannel reads as
    // NotImplemented. It is queued like a real answer, so the callback does not run inside send.
    if (!peer_ || !peer_->context_) {
        queuedReply({});
        return;
    }
    peer_->deliver(channel, message, std::move(queuedReply));
}

namespace {

// Answers a message exactly once. When the receiving engine goes before its
// handler ran (its queued delivery is discarded with it), the sender hears so
// instead of waiting forever.
struct ReplyOnce {
    explicit ReplyOnce(BinaryMessenger::Reply r) : reply(std::move(r)) {}
    ~ReplyOnce()
    {
        // exchange hands back the earlier value, so just one of several competing threads sees
        // false and answers.
        if (!done.exchange(true) && reply) {
            reply(codec::encodeReply(MethodReply::error(QStringLiteral("engine_gone"),
                                                        QStringLiteral("the receiving window has closed"))));
        }
    }
    void operator()(const QByteArray& bytes)
    {
        if (!done.exchange(true) && reply) {
            reply(bytes);
        }
    }
    BinaryMessenger::Reply reply;
    std::atomic<bool> done{false};
};

} // namespace

// The queued step holds the sole reference to `once`. If the context is destroyed first, Qt
// discards the step, and the destructor of ReplyOnce tells the sender.
void BinaryMessenger::deliver(const QString& channel, const QByteArray& message, Reply callerReply)
{
    QPointer<QObject> context = context_;
    auto once = std::make_shared<ReplyOnce>(std::move(callerReply));
    QMetaObject::invokeMethod(
        context.data(),
        [this, context, channel, message, once = std::move(once)]() mutable {
            const Reply reply = [once](const QByteArray& bytes) { (*once)(bytes); };
            // From here `reply` and its copies alone keep the ReplyOnce alive, so it ends with the
            // last of them.
            once.reset();
            if (!context) {
                return;
            }
            // Looked up at delivery, so a handler set after the send still answers.
            const auto it = handlers_.constFind(channel);
            if (it == handlers_.cend()) {
                reply({});
                return;
            }
            // Copied, because the handler may replace or remove its own entry while it runs.
            const Handler handler = it.value();
            handler(message, reply);
        },
        Qt::QueuedConnection);
}

// Shared by the copies of one MethodResult. When the last copy goes unanswered, the destructor
// sends "no_reply" before it releases `reply`, so this error comes ahead of "engine_gone" from
// ReplyOnce.
struct MethodResult::State {
    explicit State(BinaryMessenger::Reply r) : reply(std::move(r)) {}
    ~State()
    {
        if (!done.exchange(true) && reply) {
            reply(codec::encodeReply(MethodReply::error(QStringLiteral("no_reply"),
                                                        QStringLiteral("the handler dropped the call"))));
        }
    }
    BinaryMessenger::Reply reply;
    std::atomic<bool> done{false};
};

MethodResult::MethodResult(BinaryMessenger::Reply reply)
    : state_(std::make_shared<State>(std::move(reply)))
{
}

void MethodResult::reply(const MethodReply& r) const
{
    // The call is claimed before the answer is sent, so answered() can be true slightly before the
    // reply has left.
    if (state_->done.exchange(true)) {
        return;
    }
    if (state_->reply) {
        state_->reply(codec::encodeReply(r));
    }
}

void MethodResult::success(const QVariant& value) const
{
    reply(MethodReply::success(value));
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) const
{
    reply(MethodReply::error(code, message, details));
}

void MethodResult::notImplemented() const
{
    reply(MethodReply::notImplemented());
}

bool MethodResult::answered() const
{
    return state_->done.load();
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : messenger_(messenger), name_(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    // Captures the handler but not this channel object, so a temporary MethodChannel is enough to
    // set it.
    messenger_.setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray& message, BinaryMessenger::Reply reply) {
            // Made before decoding, so that an undecodable call can be answered too.
            MethodResult result(std::move(reply));
            const std::optional<MethodCall> call = codec::decodeCall(message);
            if (!call) {
                result.error(QStringLiteral("bad_message"), QStringLiteral("undecodable method call"));
                return;
            }
            handler(*call, result);
        });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, ReplyHandler onReply)
{
    // Stays empty when no answer is wanted; send then puts in a reply that does nothing.
    BinaryMessenger::Reply reply;
    if (onReply) {
        reply = [onReply = std::move(onReply)](const QByteArray& bytes) {
            const std::optional<MethodReply> decoded = codec::decodeReply(bytes);
            onReply(decoded ? *decoded
                            : MethodReply::error(QStringLiteral("bad_reply"),
                                                 QStringLiteral("undecodable reply")));
        };
    }
    messenger_.send(name_, codec::encodeCall({method, arguments}), std::move(reply));
}

} // namespace engine
