#include "services/windows/inter_window.h"

#include "engine/engine.h"
#include "services/windows/main_window_handler.h"
#include "models/shell/window_calls.h"
#include "models/shell/window_role.h"
#include "services/windows/desktop_multi_window.h"
#include "services/windows/window_reload.h"

namespace app {
namespace {

bool isSessionWindow(const WindowRole& window)
{
    return window.role() && *window.role() != DesktopType::main && *window.role() != DesktopType::cm;
}

// The answers of a window that is neither the main window nor a session
// window (the connection manager, the install page): it rebuilds, and
// answers anything else with nothing.
class OtherWindowAnswers : public QObject {
public:
    explicit OtherWindowAnswers(engine::Engine& engine) : engine_(engine) {}

    void answer(calls::Rebuild, calls::None, qint64) { reloadCurrentWindow(engine_); }
    QFuture<QVariant> unknown(const QString&, qint64) { return QtFuture::makeReadyFuture(QVariant()); }

private:
    engine::Engine& engine_;
};

} // namespace

void installInterWindowHandler(engine::Engine& engine)
{
    WindowRole& role = engine.registry().get<WindowRole>();
    DesktopMultiWindow& windows = engine.registry().get<DesktopMultiWindow>();
    if (role.isMainWindow()) {
        installMainWindowMethodHandler(engine);
        return;
    }
    // A session window's tab page answers for itself; it installed its
    // handler while it was built.
    if (isSessionWindow(role)) {
        return;
    }
    // The handler belongs to the engine's registry, so the engine is there
    // whenever it runs.
    windows.setMethodHandler([&engine](const QString& method, const QVariant& arguments, qint64 from) {
        return calls::dispatch(engine.registry().get<OtherWindowAnswers>(), calls::OtherWindowCalls{}, method,
                               arguments, from);
    });
}

} // namespace app
