#include "models/base/channel_call.h"

#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QPromise>

#include <memory>
#include <stdexcept>

namespace app {

QFuture<QVariant> callChannel(engine::Engine* engine, const QString& channel, const QString& method,
                              const QVariant& arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    if (!engine) {
        promise->setException(std::make_exception_ptr(std::logic_error("the window is gone")));
        promise->finish();
        return promise->future();
    }
    engine::MethodChannel(engine->messenger(), channel)
        .invokeMethod(method, arguments, [promise, method](const engine::MethodReply& reply) {
            if (reply.kind == engine::MethodReply::Kind::Success) {
                promise->addResult(reply.value);
            } else {
                const QString why = reply.kind == engine::MethodReply::Kind::Error
                                        ? reply.code + QStringLiteral(": ") + reply.message
                                        : QStringLiteral("not implemented");
                promise->setException(
                    std::make_exception_ptr(std::runtime_error((method + QStringLiteral(" failed, ") + why).toStdString())));
            }
            promise->finish();
        });
    return promise->future();
}

} // namespace app
