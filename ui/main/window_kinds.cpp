/*
 * Decides from the launch arguments what kind of window an engine runs, and joins each kind with
 * the code that builds its page and its start-up. The kinds come from windowKinds(); a table here
 * adds the two factories by position, and the result is built once and kept for the life of the
 * process. decideRole() returns a pointer into that list, which app::main uses to create the
 * start-up and which may be null for a session request that cannot be understood.
 */
#include "main/window_kinds.h"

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
#include "engine/engine.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <iterator>
#include <type_traits>

namespace app {
namespace {

// Turns a start-up class into a plain function, so that its address can stand in the table. The
// decision is copied into the object.
template <class StartUp>
std::shared_ptr<WindowStartUp> startUpOf(engine::Engine& engine, const RoleDecision& decision)
{
    return std::make_shared<StartUp>(engine, decision);
}

using PageFactory = WindowKindEntry::PageFactory;
using StartUpFactory = WindowKindEntry::StartUpFactory;

// The window's screen root, named after its kind.
PageFactory namedScreen(const char* name, PageFactory factory)
{
    // The name is converted to a QString held by the lambda, so it does not depend on the caller's
    // pointer. The factory must return a widget, as its name is set without a null check.
    return [name = QString::fromLatin1(name), factory](engine::Engine& engine,
                                                       const RoleDecision& decision) -> QWidget* {
        QWidget* screen = factory(engine, decision);
        screen->setObjectName(name);
        return screen;
    };
}

// A remote-desktop or camera window: its tabs, each with a session.
PageFactory remoteTabsScreen(RemoteTabsKind (*kind)())
{
    // kind() is called when the page is built, not when the table is made; the table holds only
    // the function's address.
    return [kind](engine::Engine& engine, const RoleDecision& decision) -> QWidget* {
        return buildRemoteTabsScreen(engine, kind(), decision.argument);
    };
}

// A file-transfer or port-forward window: a tab per peer.
PageFactory toolTabsScreen(ToolTabsKind (*kind)())
{
    return [kind](engine::Engine& engine, const RoleDecision& decision) -> QWidget* {
        return buildToolTabsScreen(engine, kind(), decision.argument);
    };
}

// The two factories of one kind, before they are joined with its row from windowKinds().
struct Building {
    PageFactory page;
    StartUpFactory startUp;
};

// How each kind's window is built, in the order of `windowKinds()`.
std::vector<Building> buildings()
{
    // The session kinds share one start-up class, which tells them apart by its kind().
    const StartUpFactory session = &startUpOf<SessionWindowStartUp>;
    const Building table[] = {
        {[](engine::Engine& engine, const RoleDecision&) -> QWidget* { return new DesktopTabPage(engine); },
         &startUpOf<MainWindowStartUp>},
        {[](engine::Engine& engine, const RoleDecision&) -> QWidget* { return new DesktopServerPage(engine); },
         &startUpOf<ConnectionManagerStartUp>},
        {[](engine::Engine& engine, const RoleDecision&) -> QWidget* { return new InstallPage(engine); },
         &startUpOf<InstallPageStartUp>},
        {namedScreen("DesktopRemoteScreen", remoteTabsScreen(&remoteDesktopTabs)), session},
        {namedScreen("DesktopFileTransferScreen", toolTabsScreen(&fileTransferTabs)), session},
        {namedScreen("DesktopViewCameraScreen", remoteTabsScreen(&viewCameraTabs)), session},
        {namedScreen("DesktopPortForwardScreen", toolTabsScreen(&portForwardTabs)), session},
        {namedScreen("DesktopTerminalScreen",
                     [](engine::Engine& engine, const RoleDecision& decision) -> QWidget* {
                         return buildTerminalTabsScreen(engine, decision.argument);
                     }),
         session},
    };
    // A kind without its page and start-up does not build.
    static_assert(std::extent_v<decltype(table)> == kWindowKindCount);
    // The assertion above checks only the number of rows. Swapping two rows would still compile
    // and give those kinds each other's page and start-up, so a change of order in windowKinds()
    // must be made here too.
    return {std::begin(table), std::end(table)};
}

std::vector<WindowKindEntry> makeEntries()
{
    const std::vector<Building> built = buildings();
    std::vector<WindowKindEntry> entries;
    entries.reserve(kWindowKindCount);
    for (std::size_t i = 0; i < kWindowKindCount; ++i) {
        // Row i of both lists becomes one entry, which holds its own copy of the kind's data.
        entries.push_back(WindowKindEntry{{windowKinds().at(i)}, built[i].page, built[i].startUp});
    }
    return entries;
}

// Finds an entry by the kind's position: a pointer to the third element of windowKinds() gives 2,
// the install page's entry. The pointer must point into windowKinds() itself, not at the copy
// inside an entry, or the subtraction has no meaning.
const WindowKindEntry& entryOf(const WindowKind* kind)
{
    return windowKindEntries().at(static_cast<std::size_t>(kind - windowKinds().data()));
}

} // namespace

const std::vector<WindowKindEntry>& windowKindEntries()
{
    // Built on first use and never changed afterwards, so pointers to its entries, such as
    // RoleDecision::kind, stay valid.
    static const std::vector<WindowKindEntry> entries = makeEntries();
    return entries;
}

const WindowKindEntry* sessionWindowKind(WindowType type)
{
    const WindowKind* kind = kindOf(type);
    // Null for a type without a kind and for a kind that is not a session window, so a
    // "multi_window" request cannot start the main window or another non-session kind.
    return kind && kind->isSessionWindow() ? &entryOf(kind) : nullptr;
}

// Reads "multi_window", an id and a JSON request as a session window; other arguments choose the
// connection manager, the install page or the main window. For example, "multi_window", "7",
// {"type": 2} gives windowId 7, an argument holding type 2 and windowId 7, and the session kind of
// type 2 if there is one.
RoleDecision decideRole(const QStringList& arguments)
{
    RoleDecision d;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("multi_window")) {
        bool ok = false;
        // value(1) gives an empty string when the argument is missing, which fails to convert just
        // like text that is no number; the id is then 0.
        d.windowId = arguments.value(1).toLongLong(&ok);
        if (!ok) {
            d.windowId = 0;
        }
        const QString json = arguments.value(2);
        QJsonObject object;
        // An empty or missing request is allowed and leaves an empty object; with no "type" in it,
        // the number below becomes -1.
        if (!json.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
            // A request that is no JSON object starts nothing rather than guessing.
            if (!doc.isObject()) {
                return d;
            }
            object = doc.object();
        }
        const QJsonValue type = object.value(QStringLiteral("type"));
        // Only whole JSON numbers count: 2 and 2.0 give 2, while 2.5, the string "2" and a missing
        // type give -1.
        const long long typeNumber = type.isDouble() && type.toDouble() == std::floor(type.toDouble())
                                         ? static_cast<long long>(type.toDouble())
                                         : -1;
        // Inserted after parsing, so the id from the arguments replaces a "windowId" the request
        // may carry. It is stored as a double, the form of a JSON number.
        object.insert(QStringLiteral("windowId"), static_cast<double>(d.windowId));
        d.argument = object.toVariantMap();
        // May be null, in which case app::main returns without starting anything.
        d.kind = sessionWindowKind(windowTypeFromInt(typeNumber));
        return d;
    }
    // "--cm" counts only as the first argument, while "--install" is found at any position; with
    // "--cm" first, "--install" has no effect.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--cm")) {
        d.kind = &entryOf(kindOfRole(DesktopType::cm));
    } else if (arguments.contains(QStringLiteral("--install"))) {
        d.kind = &entryOf(kindNamed(QStringLiteral("Install")));
    } else {
        // The fallback: no arguments, or ones not recognised here such as a link, open the main
        // window, which looks at them again in handleLaunch().
        d.kind = &entryOf(kindOfRole(DesktopType::main));
    }
    return d;
}

} // namespace app
