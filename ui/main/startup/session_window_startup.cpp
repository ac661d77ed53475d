#include "main/startup/session_window_startup.h"

#include "common/widgets/overlay/draggable_positions.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/state_model/state_global.h"
#include "utils/window_frame.h"

namespace app {
namespace {

engine::MethodChannel fleetOf(engine::Engine& engine)
{
    return engine::MethodChannel(engine.messenger(), engine::channels::windowfleetWindow());
}

} // namespace

void SessionWindowStartUp::prepareWindow(std::function<void()> ready)
{
    engine().registry().get<StateGlobal>().setWindowId(decision().windowId);
    ready();
}

void SessionWindowStartUp::buildSessionPage()
{
    const qint64 id = decision().windowId;
    const QString title = kind().title(appName());
    engine::MethodChannel fleet = fleetOf(engine());
    fleet.invokeMethod(QStringLiteral("setPreventClose"),
                       QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("setPreventClose"), true}});
    fleet.invokeMethod(QStringLiteral("setMovable"),
                       QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("movable"), false}});
    if (kind().floatingWindows) {
        // The chat window and the action bar of the screen start where they were left.
        engine().registry().get<DraggablePositions>().load();
    }
    buildPage(title);
    fleet.invokeMethod(QStringLiteral("setTitle"),
                       QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("title"), title}});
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
    after(restored, [this](QFuture<bool>) { show(); });
}

void SessionWindowStartUp::show()
{
    fleetOf(engine()).invokeMethod(QStringLiteral("show"), decision().windowId);
}

} // namespace app
