#include "models/state_model/state_global.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform_model/platform_ffi.h"

namespace app {

void StateGlobal::setUpdateUrl(const QString& url)
{
    if (updateUrl_ != url) {
        updateUrl_ = url;
        emit updateUrlChanged(url);
    }
}

QString StateGlobal::getInputSource(bool force)
{
    if (force || inputSource_.isEmpty()) {
        inputSource_ = engine_.registry().get<PlatformFFI>().ffiBind().mainGetInputSource();
    }
    return inputSource_;
}

bool isInputSourceGui(engine::Engine& engine)
{
    return engine.registry().get<StateGlobal>().getInputSource() == QLatin1String("Input source 2");
}

} // namespace app
