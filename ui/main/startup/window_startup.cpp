/*
 * Holds the part of the start-up that the window kinds share. start() registers the services, lets
 * the kind prepare its window, starts the core binding and then hands over to the kind's
 * environmentReady(). Control passes on through the `ready` callback, so an override of
 * prepareWindow() that never runs it stops the start-up there. A core that did not come up does
 * not end the sequence; bound() tells the later steps which calls they can make.
 */
#include "main/startup/window_startup.h"

#include "services/theme/my_theme.h"
#include "engine/engine.h"
#include "main/app_window.h"
#include "main/platform_look.h"
#include "services/windows/window_ops.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/connect_requests.h"
#include "models/shell/service_control.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "widgets/plugin/native_ui_handler.h"

#include <QPointer>

namespace app {
namespace {

// Runs a step whose failure must not stop the start-up: a std::exception is logged under `what`
// and swallowed, while other exception types pass through.
template <class F>
void logFailure(const char* what, F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                          QString::fromUtf8(e.what());
    }
}

} // namespace

void registerShellServices(engine::Engine& engine)
{
    // Each after what it uses, so that the registry lets it go first.
    engine::ObjectRegistry& registry = engine.registry();
    registry.get<PlatformFFI>();
    registry.get<WindowRole>();
    registry.get<AppOptions>();
    registry.get<Theme>();
    registry.get<Translation>();
    registry.get<ConnectRequests>();
    registry.get<ServiceControl>();
}

QString defaultAppName()
{
    return QStringLiteral("Pellora");
}

// kind() dereferences decision_.kind without a check, so the decision must carry a kind; app::main
// returns before creating a start-up when it has none.
WindowStartUp::WindowStartUp(engine::Engine& engine, RoleDecision decision)
    : engine_(engine), decision_(std::move(decision))
{
}

WindowStartUp::~WindowStartUp() = default;

bool WindowStartUp::bound() const
{
    return engine_.registry().get<PlatformFFI>().hasBinding();
}

QString WindowStartUp::appName() const
{
    if (!bound()) {
        return defaultAppName();
    }
    QString name;
    // If the call throws, `name` stays empty and the default name is returned, just as for an
    // empty answer.
    logFailure("main_get_app_name_sync", [&] { name = engine_.registry().get<AppOptions>().appName(); });
    return name.isEmpty() ? defaultAppName() : name;
}

void WindowStartUp::start()
{
    registerShellServices(engine_);
    // The environment waits for `ready`, so a kind can finish asynchronous window work before the
    // core binding starts.
    prepareWindow([this] { setUpEnvironment(); });
}

void WindowStartUp::prepareWindow(std::function<void()> ready)
{
    ready();
}

void WindowStartUp::ensureWindowInitialized(std::function<void()> ready)
{
    // `ready` is copied into the reply handler because the reply may come after this method has
    // returned. The reply's value is not looked at.
    WindowOps(engine_).invoke(QStringLiteral("ensureInitialized"), {}, [ready](const QVariant&) { ready(); });
}

void WindowStartUp::setUpEnvironment()
{
    const int windowId = static_cast<int>(decision_.windowId);
    // The binding's start-up prints its own failures and always completes.
    after(engine_.registry().get<PlatformFFI>().init(kind().appType, windowId), [this](QFuture<void>) {
        Theme& theme = engine_.registry().get<Theme>();
        // Checked only after init() has finished, since that is what brings the binding up.
        if (bound()) {
            theme.registerEventHandlers();
            engine_.registry().get<Translation>().registerEventHandlers();
            NativeUiHandler::registerEventHandler(engine_);
            // The two theme steps are guarded separately, so a failed read of the preference still
            // lets the system window theme be updated.
            logFailure("reading the theme", [&theme] { theme.setThemeModeQuietly(theme.themeModePreference()); });
            logFailure("updateSystemWindowTheme", [&theme] { theme.updateSystemWindowTheme(); });
        }
        // Set without a core too, and before environmentReady(), so the kind's page is built with
        // the platform's brightness already known.
        theme.setPlatformIsLight(platformIsLight());
        environmentReady();
    });
}

QWidget* WindowStartUp::buildPage(const QString& title)
{
    return buildAppWindow(engine_, decision_, title);
}

} // namespace app
