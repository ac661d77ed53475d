/*
 * Holds the state a window's pages share, keeps derived values in step with it and passes a few
 * requests to the core. The update check has two halves: the request tells whether the core could
 * be asked, and the URL comes back later through an event handler. Failures of the update and
 * connection requests end in setFailure, where views can read them. Full screen and maximized both
 * decide the resize edge, so their setters recompute it after changing their flag.
 */
#include "models/state_model/state_global.h"

#include "bridge/pellora_impl.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"

#include <QPointer>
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

// An empty `failure` means success: nothing is logged, and the text left by an earlier attempt is
// cleared.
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
        if (engine_.registry().get<AppOptions>().isCustomClient()) {
            return;
        }
        // Registered before the request is scheduled, so the answer finds its handler in place.
        // The QPointer lets the handler outlive this object; an event without a string "url"
        // leaves the known URL as it is.
        engine_.registry().get<PlatformFFI>().registerEventHandler(
            QStringLiteral("check_software_update_finish"), QStringLiteral("check_software_update_finish"),
            [self = QPointer<StateGlobal>(this)](const QVariantMap& event) {
                const QVariant url = event.value(QStringLiteral("url"));
                if (self && url.typeId() == QMetaType::QString) {
                    self->setUpdateUrl(url.toString());
                }
                return coro::ready();
            });
    } catch (...) {
        setFailure(updateCheckError_, what, coro::errorText(std::current_exception()));
        return;
    }
    // With `this` as context, a shot still pending when the object is destroyed does not run.
    QTimer::singleShot(delayMs, this, [this, what] {
        QFuture<void> asked;
        // The call may throw before it returns a future; later failures come through onResult
        // below.
        try {
            asked = coreOf(engine_).mainGetSoftwareUpdateUrl();
        } catch (...) {
            setFailure(updateCheckError_, what, coro::errorText(std::current_exception()));
            return;
        }
        coro::onResult(
            this, asked, [this, what] { setFailure(updateCheckError_, what, QString()); },
            [this, what](const QString& failure) { setFailure(updateCheckError_, what, failure); });
    });
}

QFuture<void> StateGlobal::checkConnectStatus()
{
    // Never fails: a failure is recorded for the views.
    QString failure;
    try {
        co_await coreOf(engine_).mainCheckConnectStatus();
    } catch (...) {
        failure = coro::errorText(std::current_exception());
    }
    setFailure(connectStatusError_, QStringLiteral("main_check_connect_status"), failure);
}

QString StateGlobal::getInputSource(bool force)
{
    if (force || inputSource_.isEmpty()) {
        inputSource_ = coreOf(engine_).mainGetInputSource();
    }
    return inputSource_;
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments. The
// source is read back after the store has finished; a store that throws skips this, and the cache
// keeps its former value.
QFuture<void> StateGlobal::setInputSource(QUuid sessionId, QString value)
{
    co_await coreOf(engine_).mainSetInputSource(sessionId, value);
    getInputSource(true);
}

void StateGlobal::setFullscreen(bool value, bool procWnd)
{
    if (fullscreen.value() == value) {
        return;
    }
    // Set before procFullscreenNative, which reads the flag for the edge, the border and the
    // native call.
    fullscreen.setValue(value);
    showTabBar.setValue(!value);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd)
{
    refreshResizeEdgeSize();
    qCDebug(lcWindows).noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                                        .arg(fullscreen.value() ? QStringLiteral("true") : QStringLiteral("false"))
                                        .arg(resizeEdgeSize);
    windowBorderWidth = fullscreen.value() ? 0 : 1;
    if (procWnd) {
        engine::MethodChannel(engine_.messenger(), engine::channels::windowfleetWindow())
            .invokeMethod(QStringLiteral("setFullscreen"),
                          QVariantMap{{QStringLiteral("windowId"), windowId_},
                                      {QStringLiteral("fullscreen"), fullscreen.value()}});
    }
}

double StateGlobal::refreshResizeEdgeSize()
{
    // The condition groups as (full screen or maximized): either one gives 0, otherwise the edge
    // is 5.
    resizeEdgeSize = fullscreen.value() || isMaximized.value() ? 0 : 5;
    return resizeEdgeSize;
}

// Ignored in full screen, so the flag keeps its value from before. A window maximized before full
// screen still has isMaximized true on leaving, and its resize edge stays 0.
void StateGlobal::setMaximized(bool value)
{
    if (fullscreen.value()) {
        return;
    }
    if (isMaximized.value() != value) {
        isMaximized.setValue(value);
        refreshResizeEdgeSize();
    }
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display, const std::optional<QString>& value)
{
    lastResolutionGroupValues_[peerId][display] = value;
}

// A display with no entry and one stored as nullopt read the same.
std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const
{
    const auto peer = lastResolutionGroupValues_.constFind(peerId);
    if (peer == lastResolutionGroupValues_.constEnd()) {
        return std::nullopt;
    }
    return peer->value(display, std::nullopt);
}

// Leaves an empty map under the peer, so each of its displays reads as nullopt again.
void StateGlobal::resetLastResolutionGroupValues(const QString& peerId)
{
    lastResolutionGroupValues_[peerId] = {};
}

bool isInputSourceGui(engine::Engine& engine)
{
    return engine.registry().get<StateGlobal>().getInputSource() == QLatin1String("Input source 2");
}

} // namespace app
