/*
 * Wraps callback-style calls to the platform side in futures, so that coroutines can wait for
 * them. pluginCall addresses a named channel and turns failed replies into exceptions, while
 * firstWindowCall goes through WindowOps and only ever resolves.
 */
#include "services/windows/plugin_call.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "services/windows/window_ops.h"
#include "models/base/future_coroutine.h"

namespace app {

QFuture<QVariant> pluginCall(engine::Engine& engine, const QString& channel, const QString& method,
                             const QVariant& arguments)
{
    return coro::fromCallback<QVariant>(&engine, [&](auto resolve, auto fail) {
        // The callback copies resolve and fail because the reply can arrive after this function
        // has returned. Each kind of reply settles the future, so no waiting coroutine is left
        // hanging.
        engine::MethodChannel(engine.messenger(), channel)
            .invokeMethod(method, arguments, [resolve, fail](const engine::MethodReply& reply) {
                switch (reply.kind) {
                case engine::MethodReply::Kind::Success:
                    resolve(reply.value);
                    break;
                case engine::MethodReply::Kind::Error:
                    fail(std::make_exception_ptr(PluginCallError(reply.code, reply.message)));
                    break;
                case engine::MethodReply::Kind::NotImplemented:
                    fail(std::make_exception_ptr(
                        PluginCallError(QStringLiteral("not_implemented"), QStringLiteral("no handler took the call"))));
                    break;
                }
            });
    });
}

QFuture<QVariant> firstWindowCall(engine::Engine& engine, const QString& method, const QVariantMap& arguments)
{
    // The failure callback is left unnamed: whatever WindowOps hands back becomes the result.
    return coro::fromCallback<QVariant>(&engine, [&](auto resolve, auto) {
        WindowOps(engine).invoke(method, arguments, [resolve](const QVariant& answer) { resolve(answer); });
    });
}

} // namespace app
