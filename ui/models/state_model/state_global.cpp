#include "models/state_model/state_global.h"

#include "engine/engine.h"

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

} // namespace app
