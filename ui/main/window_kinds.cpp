#include "main/window_kinds.h"

#include "widgets/base/placeholder_page.h"
#include "pages/cm/server_page.h"
#include "pages/home/desktop_tab_page.h"
#include "pages/install/install_page.h"
#include "pages/session/remote_tab_page.h"
#include "pages/terminal/terminal_tab_page.h"
#include "pages/tools/tool_tab_page.h"
#include "pages/peers/peer_tab_page.h"
#include "main/startup/cm_startup.h"
#include "main/startup/install_startup.h"
#include "main/startup/main_window_startup.h"
#include "main/startup/session_window_startup.h"
#include "models/shell/shell_env.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

template <class StartUp>
std::shared_ptr<WindowStartUp> startUpOf(engine::Engine& engine, const RoleDecision& decision)
{
    return std::make_shared<StartUp>(engine, decision);
}

// A session page still to be built, captioned with the peer's ID.
WindowKind::PageFactory peerPlaceholder(const QString& pageName)
{
    return [pageName](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
        return new PlaceholderPage(pageName, env.translate(decision.argument.value(QStringLiteral("id")).toString()));
    };
}

// The window's screen root, named after its kind.
WindowKind::PageFactory namedScreen(const QString& name, WindowKind::PageFactory factory)
{
    return [name, factory](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
        QWidget* screen = factory(env, decision);
        screen->setObjectName(name);
        return screen;
    };
}

WindowKind sessionKind(WindowType type, DesktopType role, const char* appType, const char* titlePrefix,
                       const char* page, bool floatingWindows, WindowKind::PageFactory pageFactory = {})
{
    return WindowKind{type,
                      role,
                      QString::fromLatin1(appType),
                      QString::fromLatin1(titlePrefix),
                      floatingWindows,
                      pageFactory ? namedScreen(QString::fromLatin1(page), std::move(pageFactory))
                                  : peerPlaceholder(QString::fromLatin1(page)),
                      &startUpOf<SessionWindowStartUp>};
}

// A remote-desktop or camera window: its tabs, each with a session.
WindowKind::PageFactory remoteTabsScreen(RemoteTabsKind (*kind)())
{
    return [kind](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
        return buildRemoteTabsScreen(env.engine(), kind(), decision.argument);
    };
}

// A file-transfer or port-forward window: a tab per peer.
WindowKind::PageFactory toolTabsScreen(ToolTabsKind (*kind)())
{
    return [kind](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
        return buildToolTabsScreen(env.engine(), kind(), decision.argument);
    };
}

std::vector<WindowKind> makeKinds()
{
    using T = WindowType;
    using R = DesktopType;
    return {
        {T::Main, R::main, QStringLiteral("main"), QString(), false,
         [](ShellEnv& env, const RoleDecision&) -> QWidget* { return new DesktopTabPage(env.engine()); },
         &startUpOf<MainWindowStartUp>},
        {T::Main, R::cm, QStringLiteral("cm"), std::nullopt, false,
         [](ShellEnv& env, const RoleDecision&) -> QWidget* { return new DesktopServerPage(env.engine()); },
         &startUpOf<ConnectionManagerStartUp>},
        {T::Main, std::nullopt, QStringLiteral("main"), std::nullopt, false,
         [](ShellEnv& env, const RoleDecision&) -> QWidget* { return new InstallPage(env.engine()); },
         &startUpOf<InstallPageStartUp>},
        sessionKind(T::RemoteDesktop, R::remote, "remote", "Remote Desktop - ", "DesktopRemoteScreen", true,
                    remoteTabsScreen(&remoteDesktopTabs)),
        sessionKind(T::FileTransfer, R::fileTransfer, "file transfer", "File Transfer - ", "DesktopFileTransferScreen",
                    false, toolTabsScreen(&fileTransferTabs)),
        sessionKind(T::ViewCamera, R::viewCamera, "view camera", "View Camera - ", "DesktopViewCameraScreen", true,
                    remoteTabsScreen(&viewCameraTabs)),
        sessionKind(T::PortForward, R::portForward, "port forward", "Port Forward - ", "DesktopPortForwardScreen",
                    false, toolTabsScreen(&portForwardTabs)),
        sessionKind(T::Terminal, R::terminal, "terminal", "", "DesktopTerminalScreen", false,
                    [](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
                        return buildTerminalTabsScreen(env.engine(), decision.argument);
                    }),
    };
}

const WindowKind& kindWhere(const std::function<bool(const WindowKind&)>& matches)
{
    const auto& kinds = windowKinds();
    return *std::find_if(kinds.begin(), kinds.end(), matches);
}

} // namespace

QString WindowKind::title(const QString& appName) const
{
    return titlePrefix ? *titlePrefix + appName : QString();
}

const std::vector<WindowKind>& windowKinds()
{
    static const std::vector<WindowKind> kinds = makeKinds();
    return kinds;
}

const WindowKind* sessionWindowKind(WindowType type)
{
    const auto& kinds = windowKinds();
    const auto it = std::find_if(kinds.begin(), kinds.end(),
                                 [type](const WindowKind& k) { return k.isSessionWindow() && k.type == type; });
    return it == kinds.end() ? nullptr : &*it;
}

RoleDecision decideRole(const QStringList& arguments)
{
    RoleDecision d;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("multi_window")) {
        bool ok = false;
        d.windowId = arguments.value(1).toLongLong(&ok);
        if (!ok) {
            d.windowId = 0;
        }
        const QString json = arguments.value(2);
        QJsonObject object;
        if (!json.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
            // A request that is no JSON object starts nothing rather than guessing.
            if (!doc.isObject()) {
                return d;
            }
            object = doc.object();
        }
        const QJsonValue type = object.value(QStringLiteral("type"));
        const long long typeNumber = type.isDouble() && type.toDouble() == std::floor(type.toDouble())
                                         ? static_cast<long long>(type.toDouble())
                                         : -1;
        object.insert(QStringLiteral("windowId"), static_cast<double>(d.windowId));
        d.argument = object.toVariantMap();
        d.kind = sessionWindowKind(windowTypeFromInt(typeNumber));
        return d;
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--cm")) {
        d.kind = &kindWhere([](const WindowKind& k) { return k.role == DesktopType::cm; });
    } else if (arguments.contains(QStringLiteral("--install"))) {
        d.kind = &kindWhere([](const WindowKind& k) { return !k.role; });
    } else {
        d.kind = &kindWhere([](const WindowKind& k) { return k.role == DesktopType::main; });
    }
    return d;
}

} // namespace app
