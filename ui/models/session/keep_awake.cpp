/*
 * Counts holders and calls the keep-awake channel's toggle method only when the count leaves zero
 * or returns to it.
 */
#include "models/session/keep_awake.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/channel_call.h"
#include "models/base/future_coroutine.h"

namespace app {

void KeepAwake::hold()
{
    if (++holders_ == 1) {
        toggle(true);
    }
}

void KeepAwake::release()
{
    // A release without a hold is ignored, so the count can't go negative and the next hold still
    // sees the step from 0 to 1.
    if (holders_ > 0 && --holders_ == 0) {
        toggle(false);
    }
}

void KeepAwake::toggle(bool enable)
{
    // A window without the plugin (a test's, the gallery's) stays as it is.
    coro::onResult(
        this,
        callChannel(&engine_, engine::channels::keepAwake(), QStringLiteral("toggle"),
                    QVariantMap{{QStringLiteral("enable"), enable}}),
        [](const QVariant&) {},
        [enable](const QString& failure) {
            qCInfo(lcModels).noquote() << "keep-awake" << (enable ? "on" : "off") << "failed:" << failure;
        });
}

} // namespace app
