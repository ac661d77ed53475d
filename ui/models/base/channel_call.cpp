/*
 * Turns a plugin method call into a future that ends with the reply's value, with an error text,
 * or canceled when the engine goes before the reply.
 */
#include "models/base/channel_call.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/future_coroutine.h"

#include <stdexcept>

namespace app {

QFuture<QVariant> callChannel(engine::Engine* engine, const QString& channel, const QString& method,
                              const QVariant& arguments)
{
    // Without this check fromCallback would cancel the future instead, and the waiter would lose
    // the reason.
    if (!engine) {
        return QtFuture::makeExceptionalFuture<QVariant>(std::make_exception_ptr(std::logic_error("the window is gone")));
    }
    // Capturing by reference works since fromCallback runs this before returning; the reply
    // callback may run later, so it copies.
    return coro::fromCallback<QVariant>(engine, [&](auto resolve, auto fail) {
        engine::MethodChannel(engine->messenger(), channel)
            .invokeMethod(method, arguments, [resolve, fail, method](const engine::MethodReply& reply) {
                if (reply.kind == engine::MethodReply::Kind::Success) {
                    resolve(reply.value);
                    return;
                }
                // Code "busy" with message "later" for method "open" ends up as "open failed,
                // busy: later".
                const QString why = reply.kind == engine::MethodReply::Kind::Error
                                        ? reply.code + QStringLiteral(": ") + reply.message
                                        : QStringLiteral("not implemented");
                fail(std::make_exception_ptr(
                    std::runtime_error((method + QStringLiteral(" failed, ") + why).toStdString())));
            });
    });
}

} // namespace app
