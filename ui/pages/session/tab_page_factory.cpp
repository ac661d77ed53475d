/*
 * Maps a window kind to a function that makes the page of one tab. buildTabPage() looks the kind
 * up both in the factory table and through kindOf(), then runs the factory with the request.
 * File-transfer, port-forward and terminal pages receive a SessionStart made from the request,
 * while the remote and camera pages take the request itself. Pages that can be given up while
 * connecting are wired here to close their tab.
 */
#include "pages/session/tab_page_factory.h"

#include "pages/tools/file_manager_page.h"
#include "pages/tools/port_forward_page.h"
#include "pages/session/remote_page.h"
#include "pages/session/view_camera_page.h"
#include "pages/session/session_start.h"
#include "pages/terminal/terminal_page.h"
#include "models/shell/desktop_tab_controller.h"
#include "engine/engine.h"

#include <functional>
#include <map>

namespace app {
namespace {

using Factory = std::function<QWidget*(engine::Engine& engine, const WindowKind& kind, const QVariantMap& request)>;

Factory sessionPage(bool viewCamera)
{
    // The flag is captured by value when the table is built, so the two kinds share this code and
    // differ in the class created.
    return [viewCamera](engine::Engine& engine, const WindowKind&, const QVariantMap& request) -> QWidget* {
        if (viewCamera) {
            return new ViewCameraPage(engine, request);
        }
        return new RemotePage(engine, request);
    };
}

// One file-transfer page per peer; giving up while connecting closes its tab.
Factory fileManagerPage()
{
    return [](engine::Engine& engine, const WindowKind& kind, const QVariantMap& request) -> QWidget* {
        const SessionStart start = sessionStartOf(request, kind);
        auto* page = new FileManagerPage(engine, start);
        // The id is copied out because `start` ends with this call. The controller is looked up
        // when the signal arrives, as it may have left the registry by then. With the page as
        // context, the connection ends with the page.
        QObject::connect(page, &FileManagerPage::closeRequested, page, [&engine, id = start.id] {
            if (auto tabs = engine.registry().find<DesktopTabController>()) {
                tabs->closeBy(id);
            }
        });
        return page;
    };
}

// One port-forward page per peer, tunnels or RDP.
Factory portForwardPage()
{
    return [](engine::Engine& engine, const WindowKind& kind, const QVariantMap& request) -> QWidget* {
        return new PortForwardPage(engine, sessionStartOf(request, kind));
    };
}

// One terminal per tab; giving up while connecting closes the selected tab.
Factory terminalPage()
{
    return [](engine::Engine& engine, const WindowKind& kind, const QVariantMap& request) -> QWidget* {
        // A request without "terminalId" opens terminal 1; a value that is present but not numeric
        // becomes 0.
        const int terminalId = request.value(QStringLiteral("terminalId"), 1).toInt();
        auto* page = new TerminalPage(engine, sessionStartOf(request, kind), terminalId);
        QObject::connect(page, &TerminalPage::closeRequested, page, [&engine] {
            if (auto tabs = engine.registry().find<DesktopTabController>()) {
                tabs->closeBy();
            }
        });
        return page;
    };
}

const std::map<WindowType, Factory>& factories()
{
    // Built on the first call and shared afterwards. A new window kind needs a row here, or
    // buildTabPage() returns null for it.
    static const std::map<WindowType, Factory> rows = {
        {WindowType::RemoteDesktop, sessionPage(false)},
        {WindowType::ViewCamera, sessionPage(true)},
        {WindowType::FileTransfer, fileManagerPage()},
        {WindowType::PortForward, portForwardPage()},
        {WindowType::Terminal, terminalPage()},
    };
    return rows;
}

} // namespace

QWidget* buildTabPage(engine::Engine& engine, WindowType kind, const QVariantMap& request)
{
    const auto& rows = factories();
    const auto it = rows.find(kind);
    const WindowKind* row = kindOf(kind);
    // Both lookups must succeed, since the factory takes the kind's row by reference. The caller
    // gets null when either is missing.
    return it == rows.end() || !row ? nullptr : it->second(engine, *row, request);
}

} // namespace app
