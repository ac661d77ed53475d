// Defines the functions of consts/consts.h too: one source for the folder.

#include "models/shell/window_kind.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace app {
namespace {

// Builds the row of a window that holds sessions. showsItselfWhenReady is no parameter and stays
// false here, so a kind that needs it gets it set on the finished row in makeKinds().
WindowKind sessionKind(WindowType type, DesktopType role, const char* name, const char* appType,
                       const char* titlePrefix, const char* newSessionMethod, bool floatingWindows, int coreConnType,
                       QStringList launchFlags)
{
    WindowKind kind;
    kind.type = type;
    kind.role = role;
    kind.name = QString::fromLatin1(name);
    kind.appType = QString::fromLatin1(appType);
    kind.titlePrefix = QString::fromLatin1(titlePrefix);
    kind.newSessionMethod = QString::fromLatin1(newSessionMethod);
    kind.floatingWindows = floatingWindows;
    kind.coreConnType = coreConnType;
    kind.launchFlags = std::move(launchFlags);
    return kind;
}

// Builds the row of a window a process starts with. The type keeps its default, Main, so the three
// rows made here share it and a search by type can tell them apart only by their order.
// coreConnType stays unset and newSessionMethod empty, as fits a window without sessions.
WindowKind startingKind(std::optional<DesktopType> role, const char* name, const char* appType,
                        std::optional<QString> titlePrefix)
{
    WindowKind kind;
    kind.role = role;
    kind.name = QString::fromLatin1(name);
    kind.appType = QString::fromLatin1(appType);
    kind.titlePrefix = std::move(titlePrefix);
    return kind;
}

std::vector<WindowKind> makeKinds()
{
    using T = WindowType;
    using R = DesktopType;
    // An array, so that the number of rows is known at compile time and can be checked below. The
    // order counts: the main window has to come first for kindOf(WindowType::Main) to find it, and
    // RemoteDesktop has to stay at index 3, which is written to after the list.
    WindowKind kinds[] = {
        // The main window keeps the application's name as its title.
        startingKind(R::main, "Main", "main", QString()),
        startingKind(R::cm, "ConnectionManager", "cm", std::nullopt),
        startingKind(std::nullopt, "Install", "main", std::nullopt),
        sessionKind(T::RemoteDesktop, R::remote, "RemoteDesktop", "remote", "Remote Desktop - ",
                    "new_remote_desktop", true, 0, {QStringLiteral("--connect"), QStringLiteral("--play")}),
        sessionKind(T::FileTransfer, R::fileTransfer, "FileTransfer", "file transfer", "File Transfer - ",
                    "new_file_transfer", false, 1, {QStringLiteral("--file-transfer")}),
        sessionKind(T::ViewCamera, R::viewCamera, "ViewCamera", "view camera", "View Camera - ", "new_view_camera",
                    true, 4, {QStringLiteral("--view-camera")}),
        sessionKind(T::PortForward, R::portForward, "PortForward", "port forward", "Port Forward - ",
                    "new_port_forward", false, 2, {QStringLiteral("--port-forward")}),
        sessionKind(T::Terminal, R::terminal, "Terminal", "terminal", "", "new_terminal", false, 3,
                    {QStringLiteral("--terminal")}),
    };
    // A remote-desktop window shows itself once its tab is set up.
    kinds[3].showsItselfWhenReady = true;
    // The tables kept beside this one are sized by the count.
    static_assert(std::extent_v<decltype(kinds)> == kWindowKindCount);
    return {std::begin(kinds), std::end(kinds)};
}

template <class Matches>
const WindowKind* firstKind(Matches matches)
{
    // The rows live in the static table, so the pointer returned stays valid after this call. When
    // several rows match, the first in table order wins; null means that none did.
    const auto& kinds = windowKinds();
    const auto it = std::find_if(kinds.begin(), kinds.end(), matches);
    return it == kinds.end() ? nullptr : &*it;
}

} // namespace

WindowType windowTypeFromInt(long long value)
{
    // The range is checked on the long long, before the cast, so a large number cannot be narrowed
    // into a valid type. Both -1 and 6 give Unknown, while 0 to 5 are cast as they stand, so the
    // bounds have to follow the enumerators.
    if (value < 0 || value > 5) {
        return WindowType::Unknown;
    }
    return static_cast<WindowType>(value);
}

QString windowTypeName(WindowType kind)
{
    // Unknown has no row, so it takes the fallback text; Main gives the name of the first row,
    // "Main".
    const WindowKind* row = kindOf(kind);
    return row ? row->name : QStringLiteral("Unknown");
}

const QStringList& supportedLocales()
{
    static const QStringList locales = {
        QStringLiteral("en-US"), QStringLiteral("zh-CN"), QStringLiteral("zh-TW"), QStringLiteral("zh-SG"),
        QStringLiteral("fr"),    QStringLiteral("de"),    QStringLiteral("it"),    QStringLiteral("ja"),
        QStringLiteral("cs"),    QStringLiteral("pl"),    QStringLiteral("ko"),    QStringLiteral("hu"),
        QStringLiteral("pt"),    QStringLiteral("ru"),    QStringLiteral("sk"),    QStringLiteral("id"),
        QStringLiteral("da"),    QStringLiteral("eo"),    QStringLiteral("tr"),    QStringLiteral("kz"),
        QStringLiteral("es"),    QStringLiteral("nl"),    QStringLiteral("nb"),    QStringLiteral("et"),
        QStringLiteral("eu"),    QStringLiteral("bg"),    QStringLiteral("be"),    QStringLiteral("vn"),
        QStringLiteral("uk"),    QStringLiteral("fa"),    QStringLiteral("ca"),    QStringLiteral("el"),
        QStringLiteral("sv"),    QStringLiteral("sq"),    QStringLiteral("sr"),    QStringLiteral("th"),
        QStringLiteral("sl"),    QStringLiteral("ro"),    QStringLiteral("lt"),    QStringLiteral("lv"),
        QStringLiteral("ar"),    QStringLiteral("he"),    QStringLiteral("hr")};
    return locales;
}

QString WindowKind::title(const QString& appName) const
{
    // A prefix that is set but empty differs from none. For an application named "App", the main
    // window and Terminal give "App", RemoteDesktop gives "Remote Desktop - App", and the
    // connection manager, which has no prefix, gives an empty text.
    return titlePrefix ? *titlePrefix + appName : QString();
}

const std::vector<WindowKind>& windowKinds()
{
    // Built on the first call and not changed afterwards, which is what lets the lookups below
    // hand out pointers into it.
    static const std::vector<WindowKind> kinds = makeKinds();
    return kinds;
}

const WindowKind* kindOf(WindowType type)
{
    if (type == WindowType::Unknown) {
        return nullptr;
    }
    return firstKind([type](const WindowKind& k) { return k.type == type; });
}

const WindowKind* kindOfRole(DesktopType role)
{
    // An unset role equals no value, so the install page's row is never found this way.
    return firstKind([role](const WindowKind& k) { return k.role == role; });
}

const WindowKind* kindNamed(const QString& name)
{
    // The match is exact, case included: "Terminal" finds its row, "terminal" does not.
    return firstKind([&name](const WindowKind& k) { return k.name == name; });
}

} // namespace app
