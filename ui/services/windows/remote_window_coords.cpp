/*
 * Lets a session window learn where the other remote windows stand, and answers the same question
 * about itself. SessionRemoteWindows asks the main window, which returns a list of JSON texts that
 * coordsOfTexts turns into records. In the other direction answerRemoteWindowCoords joins the
 * session's state with the window's current frame. The remaining members forward to the window
 * controller and helpers, using an engine held by reference that has to outlive the object.
 */
#include "services/windows/remote_window_coords.h"

#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_helpers.h"

#include <QPointer>

#include <memory>
#include <stdexcept>

namespace app {
namespace {

// Keeps the order of the texts. An exception from one record leaves the loop, so the caller gets
// either the whole list or none of it.
QList<RemoteWindowCoords> coordsOfTexts(const QStringList& texts)
{
    QList<RemoteWindowCoords> coords;
    for (const QString& text : texts) {
        coords.append(RemoteWindowCoords::fromJson(text));
    }
    return coords;
}

// The coordinates of the other remote-desktop windows, asked of the main
// window; the engine owns the wait.
QFuture<QList<RemoteWindowCoords>> otherRemoteWindowCoords(engine::Engine& engine)
{
    const std::optional<QStringList> texts = co_await calls::callWindow<calls::OthersWindowCoords>(
        engine, engine.registry().get<PelloraMultiWindowManager>(), calls::WindowTarget::window(0),
        calls::AskingWindow{engine.windowId()});
    // A null answer counts as no other windows and gives an empty list.
    co_return coordsOfTexts(texts.value_or(QStringList()));
}

} // namespace

QList<RemoteWindowCoords> readRemoteWindowCoordsList(const QString& answer)
{
    return coordsOfTexts(calls::fromWire<std::optional<QStringList>>(answer).value_or(QStringList()));
}

QFuture<QList<RemoteWindowCoords>> SessionRemoteWindows::getOtherRemoteWindowCoordsFromMain()
{
    // The texts themselves, not the manager's objects: a whole number has to
    // keep its fraction to read back.
    return otherRemoteWindowCoords(engine_);
}

QFuture<QRectF> SessionRemoteWindows::getFrame()
{
    return WindowController::fromWindowId(engine_, engine_.windowId()).getFrame();
}

QFuture<QList<QRectF>> SessionRemoteWindows::getScreenRectList()
{
    // The app:: prefix is needed here and in the two members below: without it the name finds the
    // member itself, which hides the free function.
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
        co_return QVariant();
    }
    const qint64 windowId = engine.windowId();
    // The session can be deleted while the frame is awaited. The QPointer turns null then, and the
    // check after the wait answers null instead of using a dead object.
    QPointer<FFI> live(session);
    std::optional<QRectF> frame;
    try {
        frame = co_await WindowController::fromWindowId(engine, windowId).getFrame();
    } catch (const std::exception&) {
        // A frame that cannot be read is an expected case, so it is logged and frame stays empty;
        // the asker gets null and not an error.
        qCInfo(lcWindows).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId);
    }
    const auto coords = !frame || !live ? std::nullopt : RemoteWindowCoords::ofSession(*live, *frame);
    co_return coords ? QVariant(coords->toJson()) : QVariant();
}

} // namespace app
