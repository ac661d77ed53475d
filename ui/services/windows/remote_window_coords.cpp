#include "services/windows/remote_window_coords.h"

#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/session/ffi.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_helpers.h"

#include <QPointer>
#include <QPromise>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace app {

QList<RemoteWindowCoords> readRemoteWindowCoordsList(const QString& answer)
{
    const nlohmann::json list = nlohmann::json::parse(answer.toStdString(), nullptr, false);
    if (!list.is_array()) {
        throw std::runtime_error("remote_window_coords: the main window's answer is no list");
    }
    QList<RemoteWindowCoords> coords;
    for (const nlohmann::json& text : list) {
        if (!text.is_string()) {
            throw std::runtime_error("remote_window_coords: a window's coordinates are no text");
        }
        coords.append(RemoteWindowCoords::fromJson(QString::fromStdString(text.get<std::string>())));
    }
    return coords;
}

QFuture<QList<RemoteWindowCoords>> SessionRemoteWindows::getOtherRemoteWindowCoordsFromMain()
{
    // The texts themselves, not the manager's objects: a whole number has to
    // keep its fraction to read back.
    QFuture<QVariant> reply;
    try {
        reply = engine_.registry().get<PelloraMultiWindowManager>().callWindow(
            0, QStringLiteral("remote_window_coords"), QString::number(engine_.windowId()));
    } catch (...) {
        return QtFuture::makeExceptionalFuture<QList<RemoteWindowCoords>>(std::current_exception());
    }
    auto promise = std::make_shared<QPromise<QList<RemoteWindowCoords>>>();
    promise->start();
    model_async::whenFinished(reply, [promise](QFuture<QVariant> f, std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
            promise->addResult(readRemoteWindowCoordsList(f.result().toString()));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return promise->future();
}

QFuture<QRectF> SessionRemoteWindows::getFrame()
{
    return WindowController::fromWindowId(engine_, engine_.windowId()).getFrame();
}

QFuture<QList<QRectF>> SessionRemoteWindows::getScreenRectList()
{
    return app::getScreenRectList(engine_);
}

QFuture<void> SessionRemoteWindows::tryMoveToScreenAndSetFullscreen(const QRectF& screen)
{
    return app::tryMoveToScreenAndSetFullscreen(engine_, screen);
}

void SessionRemoteWindows::openMonitorInNewTabOrWindow(int display, const QString& peerId, int displayCount,
                                                       std::optional<QRectF> screenRect)
{
    app::openMonitorInNewTabOrWindow(engine_, display, peerId, displayCount, screenRect);
}

QFuture<QVariant> answerRemoteWindowCoords(engine::Engine& engine, FFI* session)
{
    if (!session || !session->ffiModel().rect()) {
        return QtFuture::makeReadyFuture(QVariant());
    }
    const qint64 windowId = engine.windowId();
    QPointer<FFI> live(session);
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    model_async::whenFinished(WindowController::fromWindowId(engine, windowId).getFrame(),
                              [live, promise, windowId](QFuture<QRectF> frame, std::exception_ptr failed) {
                                  if (failed) {
                                      qCInfo(lcWindows).noquote()
                                          << QStringLiteral("Failed to get frame of window %1, it may be hidden")
                                                 .arg(windowId);
                                  }
                                  const auto coords =
                                      failed || !live ? std::nullopt
                                                      : RemoteWindowCoords::ofSession(*live, frame.result());
                                  promise->addResult(coords ? QVariant(coords->toJson()) : QVariant());
                                  promise->finish();
                              });
    return promise->future();
}

} // namespace app
