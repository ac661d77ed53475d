// The table of window kinds: what each kind is called on the wire, in saved
// frames and by the core, and the look-ups over it.

#include "models/shell/window_kind.h"

#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

using test_support::S;

// One expected row, written out by hand so that a value changed in the real table fails here. The
// rows of kExpected fill these fields by position, so a field added or moved here has to be added
// or moved in each row as well.
struct Expected {
    WindowType type;
    // Empty in the Install row: it has the type Main like the two rows before it, but no role, so
    // no look-up by role is tried for it.
    std::optional<DesktopType> role;
    const char* name;
    const char* appType;
    const char* titlePrefix; // null: the window keeps its own title
    const char* newSessionMethod;
    bool showsItselfWhenReady;
    bool floatingWindows;
    // Empty for the rows of type Main. The session kinds use 0 to 4, not in table order:
    // ViewCamera comes third among them and holds 4.
    std::optional<int> coreConnType;
    QStringList launchFlags;
};

// The values other windows, saved frames and the core already hold.
const Expected kExpected[] = {
    {WindowType::Main, DesktopType::main, "Main", "main", "", "", false, false, std::nullopt, {}},
    {WindowType::Main, DesktopType::cm, "ConnectionManager", "cm", nullptr, "", false, false, std::nullopt, {}},
    {WindowType::Main, std::nullopt, "Install", "main", nullptr, "", false, false, std::nullopt, {}},
    {WindowType::RemoteDesktop, DesktopType::remote, "RemoteDesktop", "remote", "Remote Desktop - ",
     "new_remote_desktop", true, true, 0, {S("--connect"), S("--play")}},
    {WindowType::FileTransfer, DesktopType::fileTransfer, "FileTransfer", "file transfer", "File Transfer - ",
     "new_file_transfer", false, false, 1, {S("--file-transfer")}},
    {WindowType::ViewCamera, DesktopType::viewCamera, "ViewCamera", "view camera", "View Camera - ", "new_view_camera",
     false, true, 4, {S("--view-camera")}},
    {WindowType::PortForward, DesktopType::portForward, "PortForward", "port forward", "Port Forward - ",
     "new_port_forward", false, false, 2, {S("--port-forward")}},
    {WindowType::Terminal, DesktopType::terminal, "Terminal", "terminal", "", "new_terminal", false, false, 3,
     {S("--terminal")}},
};

TEST(WindowKindTable, EachRowHoldsTheValuesInUse)
{
    // Rows are compared by position, so the order of the table counts too. The sizes are asserted
    // first because the loop indexes kExpected with the table's length.
    const auto& kinds = windowKinds();
    ASSERT_EQ(kinds.size(), std::size(kExpected));
    ASSERT_EQ(kinds.size(), kWindowKindCount);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const WindowKind& kind = kinds[i];
        const Expected& e = kExpected[i];
        const std::string label = e.name;
        EXPECT_EQ(kind.type, e.type) << label;
        EXPECT_EQ(kind.role, e.role) << label;
        EXPECT_EQ(kind.name, S(e.name)) << label;
        EXPECT_EQ(kind.appType, S(e.appType)) << label;
        EXPECT_EQ(kind.titlePrefix.has_value(), e.titlePrefix != nullptr) << label;
        // An empty prefix is not a missing one: Main and Terminal hold "", so their title is the
        // bare "App", while a null prefix means that no title is made.
        if (e.titlePrefix) {
            EXPECT_EQ(kind.titlePrefix, S(e.titlePrefix)) << label;
            EXPECT_EQ(kind.title(S("App")), S(e.titlePrefix) + S("App")) << label;
        } else {
            // A null string, not just an empty one, is the sign that the window keeps its title,
            // hence isNull and not isEmpty.
            EXPECT_TRUE(kind.title(S("App")).isNull()) << label;
        }
        EXPECT_EQ(kind.newSessionMethod, S(e.newSessionMethod)) << label;
        EXPECT_EQ(kind.showsItselfWhenReady, e.showsItselfWhenReady) << label;
        EXPECT_EQ(kind.floatingWindows, e.floatingWindows) << label;
        EXPECT_EQ(kind.coreConnType, e.coreConnType) << label;
        EXPECT_EQ(kind.launchFlags, e.launchFlags) << label;
        EXPECT_EQ(kind.isSessionWindow(), e.type != WindowType::Main) << label;
    }
}

TEST(WindowKindTable, LookUpsFindEachRow)
{
    // A set's insert returns false in second when the value is already there, which is how a
    // duplicate name or connection type shows up below.
    std::set<QString> names;
    std::set<int> connTypes;
    QStringList flags;
    for (const WindowKind& kind : windowKinds()) {
        const std::string label = kind.name.toStdString();
        EXPECT_TRUE(names.insert(kind.name).second) << "one row per name: " << label;
        // The addresses are compared, so a look-up has to return the table's own row and not an
        // equal copy.
        EXPECT_EQ(kindNamed(kind.name), &kind) << label;
        if (kind.role) {
            EXPECT_EQ(kindOfRole(*kind.role), &kind) << label;
        }
        // Rows of type Main are left out because three of them share the type, and a look-up by
        // type can return only one.
        if (kind.isSessionWindow()) {
            EXPECT_EQ(kindOf(kind.type), &kind) << label;
            // Asserted, not just expected, because the next line reads the optional's value.
            ASSERT_TRUE(kind.coreConnType) << label;
            EXPECT_TRUE(connTypes.insert(*kind.coreConnType).second) << label;
        }
        flags += kind.launchFlags;
    }
    // removeDuplicates returns how many entries it dropped. RemoteDesktop adds two flags and each
    // other session kind one, so six different flags give 0.
    EXPECT_EQ(flags.removeDuplicates(), 0) << "a flag opens one kind";
    // The windows a process starts with answer to the request type Main as
    // the main window.
    ASSERT_NE(kindOf(WindowType::Main), nullptr);
    EXPECT_EQ(kindOf(WindowType::Main)->role, DesktopType::main);
    // A type or name without a row gives null, so callers must test the pointer before using it.
    // Names match by exact case: "remotedesktop" does not find "RemoteDesktop".
    EXPECT_EQ(kindOf(WindowType::Unknown), nullptr);
    EXPECT_EQ(kindNamed(S("Unknown")), nullptr);
    EXPECT_EQ(kindNamed(QString()), nullptr);
    EXPECT_EQ(kindNamed(S("remotedesktop")), nullptr);
}

// The names end the option keys of frames saved by earlier runs.
TEST(WindowKindTable, RequestTypesKeepTheirNames)
{
    // Numbers just outside the range, 6 above and -1 below, must both become Unknown and not a
    // cast to some undefined value.
    const std::pair<long long, const char*> rows[] = {
        {0, "Main"},       {1, "RemoteDesktop"}, {2, "FileTransfer"}, {3, "ViewCamera"},
        {4, "PortForward"}, {5, "Terminal"},      {6, "Unknown"},      {-1, "Unknown"},
    };
    for (const auto& [number, name] : rows) {
        const WindowType type = windowTypeFromInt(number);
        EXPECT_EQ(windowTypeName(type), S(name)) << number;
        // Unknown has no row, so only the real types are looked up; the assertion guards the
        // dereference after it.
        if (type != WindowType::Unknown) {
            ASSERT_NE(kindOf(type), nullptr) << number;
            EXPECT_EQ(kindOf(type)->type, type) << number;
        }
    }
}

} // namespace
} // namespace app
