#include "services/windows/plugin_call.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "services/windows/window_ops.h"

#include <QPromise>

#include <memory>

namespace app {

QFuture<QVariant> pluginCall(engine::Engine& engine, const QString& channel, const QString& method,
                             const QVariant& arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    engine::MethodChannel(engine.messenger(), channel)
        .invokeMethod(method, arguments, [promise](const engine::MethodReply& reply) {
            switch (reply.kind) {
            case engine::MethodReply::Kind::Success:
                promise->addResult(reply.value);
                break;
            case engine::MethodReply::Kind::Error:
                promise->setException(std::make_exception_ptr(PluginCallError(reply.code, reply.message)));
                break;
            case engine::MethodReply::Kind::NotImplemented:
                promise->setException(std::make_exception_ptr(
                    PluginCallError(QStringLiteral("not_implemented"), QStringLiteral("no handler took the call"))));
                break;
            }
            promise->finish();
        });
    return promise->future();
}

QFuture<QVariant> firstWindowCall(engine::Engine& engine, const QString& method, const QVariantMap& arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    WindowOps(engine).invoke(method, arguments, [promise](const QVariant& answer) {
        promise->addResult(answer);
        promise->finish();
    });
    return promise->future();
}

} // namespace app
