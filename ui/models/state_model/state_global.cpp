#include "models/state_model/state_global.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"
#include "models/shell/shell_env.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <memory>

namespace app {

void StateGlobal::setUpdateUrl(const QString& url)
{
    if (updateUrl_ != url) {
        updateUrl_ = url;
        emit updateUrlChanged(url);
    }
}

void StateGlobal::setFailure(ObservableText& error, const QString& what, const QString& failure)
{
    if (!failure.isEmpty()) {
        qCWarning(lcShell).noquote() << what + QStringLiteral(" failed: ") + failure;
    }
    error.setValue(failure);
}

void StateGlobal::checkForUpdate(int delayMs)
{
    const QString what = QStringLiteral("checking for an update");
    try {
        if (engine_.registry().get<ShellEnv>().isCustomClient()) {
            return;
        }
        engine_.registry().get<PlatformFFI>().registerEventHandler(
            QStringLiteral("check_software_update_finish"), QStringLiteral("check_software_update_finish"),
            [self = QPointer<StateGlobal>(this)](const QVariantMap& event) {
                const QVariant url = event.value(QStringLiteral("url"));
                if (self && url.typeId() == QMetaType::QString) {
                    self->setUpdateUrl(url.toString());
                }
                return model_async::ready();
            });
    } catch (...) {
        setFailure(updateCheckError_, what, model_async::errorText(std::current_exception()));
        return;
    }
    QTimer::singleShot(delayMs, this, [this, what] {
        QFuture<void> asked;
        try {
            asked = engine_.registry().get<PlatformFFI>().ffiBind().mainGetSoftwareUpdateUrl();
        } catch (...) {
            setFailure(updateCheckError_, what, model_async::errorText(std::current_exception()));
            return;
        }
        model_async::onFinished(this, asked, [this, what](QFuture<void> f) {
            setFailure(updateCheckError_, what, model_async::failureOf(f));
        });
    });
}

QFuture<void> StateGlobal::checkConnectStatus()
{
    const QString what = QStringLiteral("main_check_connect_status");
    QFuture<void> asked;
    try {
        asked = engine_.registry().get<PlatformFFI>().ffiBind().mainCheckConnectStatus();
    } catch (...) {
        setFailure(connectStatusError_, what, model_async::errorText(std::current_exception()));
        return model_async::ready();
    }
    auto recorded = std::make_shared<QPromise<void>>();
    recorded->start();
    model_async::onFinished(this, asked, [this, what, recorded](QFuture<void> f) {
        setFailure(connectStatusError_, what, model_async::failureOf(f));
        recorded->finish();
    });
    return recorded->future();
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
