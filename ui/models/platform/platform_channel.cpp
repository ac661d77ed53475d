/*
 * Sends the user interface's requests to the host shell as method calls, on a channel object built
 * anew for each call over the engine's messenger.
 */
#include "models/platform/platform_channel.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/future_coroutine.h"

namespace app {

QFuture<void> PePlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme)
{
    // Any reply ends the wait: the host's answer carries nothing.
    return coro::fromCallback<void>(&engine_, [this, theme](auto answered, auto) {
        engine::MethodChannel(engine_.messenger(), engine::channels::hostChannel())
            .invokeMethod(QStringLiteral("setWindowTheme"),
                          QVariantMap{{QStringLiteral("themeName"), systemWindowThemeName(theme)}},
                          [answered](const engine::MethodReply&) { answered(); });
    });
}

void PePlatformChannel::terminate()
{
    // No reply callback is passed, so the caller learns nothing about the outcome and has no
    // future to wait on.
    engine::MethodChannel(engine_.messenger(), engine::channels::hostChannel()).invokeMethod(QStringLiteral("terminate"));
}

} // namespace app
