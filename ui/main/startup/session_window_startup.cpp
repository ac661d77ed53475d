#include "main/startup/session_window_startup.h"

#include "widgets/session/draggable_chat_window.h"
#include "widgets/session/draggable_positions.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/shell/connect_requests.h"
#include "models/state_model/state_global.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_helpers.h"

namespace app {

void SessionWindowStartUp::prepareWindow(std::function<void()> ready)
{
    engine().registry().get<StateGlobal>().setWindowId(decision().windowId);
    // A session window reaches the main window (a "connect" from a peer
    // card or a link) through its own manager.
    engine().registry().get<ConnectRequests>().setMultiWindow(&engine().registry().get<PelloraMultiWindowManager>());
    ready();
}

void SessionWindowStartUp::buildSessionPage()
{
    WindowController::fromWindowId(engine(), decision().windowId).setPreventClose(true);
    disableWindowMovable(engine(), decision().windowId);
    if (kind().floatingWindows) {
        // The chat window and the action bar of the screen start where they were left.
        engine().registry().get<DraggablePositions>().load();
        registerChatWindow(engine());
    }
    // The title stays the one the manager gave the window, with the peer in it.
    buildPage(QString());
    restoreFrame();
}

void SessionWindowStartUp::restoreFrame()
{
    const QVariantMap& request = decision().argument;
    QFuture<bool> restored;
    if (!kind().floatingWindows) {
        restored = restoreWindowPosition(engine(), kind().type, decision().windowId);
    } else if (request.contains(QStringLiteral("screen_rect"))) {
        // A window opened for a given screen is placed on that screen instead.
        restored = QtFuture::makeReadyFuture(false);
    } else {
        // These windows keep a frame per peer and per display.
        const QVariant peer = request.value(QStringLiteral("id"));
        const QVariant display = request.value(QStringLiteral("display"));
        bool displayOk = false;
        const int displayIndex = display.toInt(&displayOk);
        restored = restoreWindowPosition(
            engine(), kind().type, decision().windowId,
            peer.isNull() ? std::nullopt : std::optional<QString>(peer.toString()),
            display.isNull() || !displayOk ? std::nullopt : std::optional<int>(displayIndex));
    }
    after(restored, [this](QFuture<bool> done) {
        try {
            done.waitForFinished(); // finished: rethrows its failure
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("restoring the window's frame failed: ") +
                                                  coro::errorText(e);
        } catch (...) {
            qCWarning(lcWindows).noquote() << QStringLiteral("restoring the window's frame failed: unknown error");
        }
        show();
    });
}

void SessionWindowStartUp::show()
{
    WindowController::fromWindowId(engine(), decision().windowId).show();
}

} // namespace app
