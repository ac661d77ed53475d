#include "models/state_model/state_global.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform_model/platform_ffi.h"

namespace app {

StateGlobal& StateGlobal::of(engine::Engine& engine)
{
    auto* state = engine.findChild<StateGlobal*>(QString(), Qt::FindDirectChildrenOnly);
    if (!state) {
        state = new StateGlobal(&engine);
    }
    return *state;
}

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
        auto* engine = qobject_cast<engine::Engine*>(parent());
        if (!engine) {
            // A state that belongs to no window has no core to ask.
            return inputSource_;
        }
        inputSource_ = platformFFI(*engine).ffiBind().mainGetInputSource();
    }
    return inputSource_;
}

bool isInputSourceGui(engine::Engine& engine)
{
    return StateGlobal::of(engine).getInputSource() == QLatin1String("Input source 2");
}

} // namespace app
