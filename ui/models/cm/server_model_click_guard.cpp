/*
 * Decides whether a click in the connection-manager window may act by comparing when the local
 * window saw it with the latest click time the core knows. With the option on, check runs the
 * action at once; otherwise it stamps the local time and hands over to checkLater, which notifies
 * the core, waits, asks for the core's time and lets clickWasLocal decide.
 */
#include "models/cm/server_model_click_guard.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/debouncer.h"
#include "models/shell/option_codec.h"
#include "models/base/future_coroutine.h"

#include <QDateTime>

namespace app {
namespace {

constexpr int kRemoteClickWindowMs = 120;

} // namespace

bool clickWasLocal(qint64 localClickMs, double coreClickMs)
{
    // The bound is strict: with the core's click at 10000, a local click at 10120 is refused and
    // one at 10121 passes.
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
    return option2bool(key, coreOf(*engine_).mainGetLocalOption(key));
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
    // Taken before any waiting: the wait alone lasts 120 ms, so a later stamp could make a remote
    // click look local.
    const qint64 local = wallMs_ ? wallMs_() : QDateTime::currentMSecsSinceEpoch();
    checkLater(connId, local, std::move(action));
}

QFuture<void> CmClickGuard::checkLater(int connId, qint64 localClickMs, std::function<void()> action)
{
    // A click the core did not take is dropped.
    co_await coreOf(*engine_).cmCheckClickTime(connId);
    co_await coro::fromCallback<void>(this, [this](auto elapsed, auto) {
        scheduler_->after(kRemoteClickWindowMs, elapsed);
    });
    if (!engine_) {
        co_return;
    }
    double coreClickMs = 0;
    try {
        coreClickMs = co_await coreOf(*engine_).cmGetClickTime();
    } catch (const std::exception& e) {
        // An unknown click time counts as a refusal: the action is not run.
        qCDebug(lcModels).noquote() << QStringLiteral("cm_get_click_time failed: ") + coro::errorText(e);
        co_return;
    }
    if (clickWasLocal(localClickMs, coreClickMs)) {
        action();
    }
}

} // namespace app
