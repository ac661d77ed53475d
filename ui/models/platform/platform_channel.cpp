#include "models/platform/platform_channel.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QPromise>

#include <memory>

namespace app {

QFuture<void> PePlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    engine::MethodChannel(engine_.messenger(), engine::channels::hostChannel())
        .invokeMethod(QStringLiteral("setWindowTheme"),
                      QVariantMap{{QStringLiteral("themeName"), systemWindowThemeName(theme)}},
                      [promise](const engine::MethodReply&) { promise->finish(); });
    return promise->future();
}

void PePlatformChannel::terminate()
{
    engine::MethodChannel(engine_.messenger(), engine::channels::hostChannel()).invokeMethod(QStringLiteral("terminate"));
}

} // namespace app
