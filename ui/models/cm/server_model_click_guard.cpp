#include "models/cm/server_model_click_guard.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/debouncer.h"
#include "models/shell/option_codec.h"

#include <QDateTime>

namespace app {
namespace {

constexpr int kRemoteClickWindowMs = 120;

} // namespace

bool clickWasLocal(qint64 localClickMs, double coreClickMs)
{
    return static_cast<double>(localClickMs) - coreClickMs > kRemoteClickWindowMs;
}

CmClickGuard::CmClickGuard(engine::Engine& engine, QObject* parent)
    : QObject(parent), engine_(&engine), scheduler_(&loopScheduler())
{
}

void CmClickGuard::setScheduler(Scheduler* scheduler)
{
    scheduler_ = scheduler ? scheduler : &loopScheduler();
}

bool CmClickGuard::allowRemoteModification() const
{
    if (!engine_ || !engine_->registry().get<PlatformFFI>().hasBinding()) {
        return false;
    }
    const QString key = QStringLiteral("allow-remote-cm-modification");
    return option2bool(key, engine_->registry().get<PlatformFFI>().ffiBind().mainGetLocalOption(key));
}

void CmClickGuard::check(int connId, std::function<void()> action)
{
    if (allowRemoteModification()) {
        action();
        return;
    }
    if (!engine_) {
        return;
    }
    const qint64 local = wallMs_ ? wallMs_() : QDateTime::currentMSecsSinceEpoch();
    auto& core = engine_->registry().get<PlatformFFI>().ffiBind();
    QPointer<CmClickGuard> self(this);
    model_async::whenDone(this, core.cmCheckClickTime(connId), [self, local, action](QFuture<void> noted) {
        if (!self || !model_async::failureOf(noted).isEmpty()) {
            return;
        }
        self->scheduler_->after(kRemoteClickWindowMs, [self, local, action] {
            if (!self || !self->engine_) {
                return;
            }
            auto& bound = self->engine_->registry().get<PlatformFFI>().ffiBind();
            model_async::whenDone(self.data(), bound.cmGetClickTime(), [local, action](QFuture<double> f) {
                const QString failure = model_async::failureOf(f);
                if (!failure.isEmpty()) {
                    qCDebug(lcModels).noquote() << QStringLiteral("cm_get_click_time failed: ") + failure;
                    return;
                }
                if (clickWasLocal(local, f.result())) {
                    action();
                }
            });
        });
    });
}

} // namespace app
