// The table of window kinds and what an engine's arguments pick from it.

#include "main/window_kinds.h"

#include "widgets/base/placeholder_page.h"
#include "engine/engine.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

namespace app {
namespace {

using test_support::S;

// Passes argument lists through decideRole() and checks the row it picks. No engine or widget is
// built, so a failure here lies in the choice itself and not in a start-up.
TEST(WindowKinds, ArgumentsPickTheKind)
{
    // `starts` says whether decideRole() finds a kind. Where it is false the loop stops before the
    // last two fields, so their values there are fillers.
    struct Row {
        QStringList args;
        std::optional<DesktopType> role; // unset with `starts` false: nothing starts
        bool starts;
        QString appType;
        WindowType type;
    };
    // Flags count in the order given: `--cm --install` picks the connection manager and `--install
    // --cm` the install page, which has no role but still starts. `--tray` and `--connect` pick
    // nothing by themselves. The type must be a whole number from 1 to 5: 0 and 6 lie just
    // outside, and 1.5 is refused instead of being cut to 1.
    const Row rows[] = {
        {{}, DesktopType::main, true, S("main"), WindowType::Main},
        {{S("--connect"), S("123")}, DesktopType::main, true, S("main"), WindowType::Main},
        {{S("multi_window"), S("2"), S(R"({"type":1,"id":"1"})")}, DesktopType::remote, true, S("remote"),
         WindowType::RemoteDesktop},
        {{S("multi_window"), S("2"), S(R"({"type":2})")}, DesktopType::fileTransfer, true, S("file transfer"),
         WindowType::FileTransfer},
        {{S("multi_window"), S("2"), S(R"({"type":3})")}, DesktopType::viewCamera, true, S("view camera"),
         WindowType::ViewCamera},
        {{S("multi_window"), S("2"), S(R"({"type":4})")}, DesktopType::portForward, true, S("port forward"),
         WindowType::PortForward},
        {{S("multi_window"), S("2"), S(R"({"type":5})")}, DesktopType::terminal, true, S("terminal"),
         WindowType::Terminal},
        {{S("multi_window"), S("2"), S(R"({"type":0})")}, std::nullopt, false, {}, WindowType::Main},
        {{S("multi_window"), S("2"), S(R"({"type":6})")}, std::nullopt, false, {}, WindowType::Main},
        {{S("multi_window"), S("2"), S(R"({"type":1.5})")}, std::nullopt, false, {}, WindowType::Main},
        {{S("multi_window"), S("2"), S("")}, std::nullopt, false, {}, WindowType::Main},
        {{S("multi_window"), S("2"), S("not json")}, std::nullopt, false, {}, WindowType::Main},
        {{S("--cm"), S("--install")}, DesktopType::cm, true, S("cm"), WindowType::Main},
        {{S("--install"), S("--cm")}, std::nullopt, true, S("main"), WindowType::Main},
        {{S("--tray"), S("--install")}, std::nullopt, true, S("main"), WindowType::Main},
    };
    for (const Row& row : rows) {
        const RoleDecision d = decideRole(row.args);
        const std::string label = row.args.join(QLatin1Char(' ')).toStdString();
        // Fatal in both directions, so the null check below skips just the rows that are meant to
        // start nothing, and the later lines can dereference the kind.
        ASSERT_EQ(d.kind != nullptr, row.starts) << label;
        if (!d.kind) {
            continue;
        }
        EXPECT_EQ(d.kind->role, row.role) << label;
        EXPECT_EQ(d.kind->appType, row.appType) << label;
        EXPECT_EQ(d.kind->type, row.type) << label;
        EXPECT_NE(d.kind->startUp, nullptr) << label;
    }
}

TEST(WindowKinds, SessionWindowKeepsItsIdInTheRequest)
{
    // The second argument, "7", is the window's id. It comes back as a number in `windowId` and is
    // also merged into the decoded JSON, beside the keys that were sent.
    const RoleDecision d = decideRole({S("multi_window"), S("7"), S(R"({"type":1,"id":"123","screen_rect":{}})")});
    ASSERT_NE(d.kind, nullptr);
    EXPECT_EQ(d.windowId, 7);
    EXPECT_EQ(d.kind->type, WindowType::RemoteDesktop);
    // A missing key would read as 0, so comparing with 7 also proves that the id was added.
    EXPECT_EQ(d.argument.value(S("windowId")).toLongLong(), 7);
    EXPECT_EQ(d.argument.value(S("id")).toString(), S("123"));
    // The rectangle is empty, so its presence is what can be checked.
    EXPECT_TRUE(d.argument.contains(S("screen_rect")));
}

// Goes one step further than the choice: calls the picked row's title and page functions with a
// real engine.
TEST(WindowKinds, EachRowTitlesAndBuildsItsOwnPage)
{
    struct Row {
        QStringList args;
        const char* title; // null: the window keeps its own title
        const char* page;
        const char* caption; // null: the page is no placeholder
        bool floating;
    };
    // The terminal row expects the bare app name, while the other session kinds put their own name
    // before it. Floating windows are expected for remote desktop and view camera.
    const Row rows[] = {
        {{}, "App", "DesktopTabPage", nullptr, false},
        {{S("--cm")}, nullptr, "DesktopServerPage", nullptr, false},
        {{S("--install")}, nullptr, "InstallPage", nullptr, false},
        {{S("multi_window"), S("1"), S(R"({"type":1,"id":"42"})")}, "Remote Desktop - App", "DesktopRemoteScreen", nullptr,
         true},
        {{S("multi_window"), S("1"), S(R"({"type":2,"id":"42"})")}, "File Transfer - App", "DesktopFileTransferScreen",
         nullptr, false},
        {{S("multi_window"), S("1"), S(R"({"type":3,"id":"42"})")}, "View Camera - App", "DesktopViewCameraScreen",
         nullptr, true},
        {{S("multi_window"), S("1"), S(R"({"type":4,"id":"42"})")}, "Port Forward - App", "DesktopPortForwardScreen",
         nullptr, false},
        {{S("multi_window"), S("1"), S(R"({"type":5,"id":"42"})")}, "App", "DesktopTerminalScreen", nullptr,
         false},
    };
    for (const Row& row : rows) {
        // Each window is an engine of its own.
        engine::Engine engine{{}, {}};
        const RoleDecision d = decideRole(row.args);
        const std::string label = row.args.join(QLatin1Char(' ')).toStdString();
        ASSERT_NE(d.kind, nullptr) << label;
        EXPECT_EQ(d.kind->title(S("App")), row.title ? S(row.title) : QString()) << label;
        // QString compares a null string equal to an empty one, so the line above would accept ""
        // where no title is expected. This check tells the two apart.
        EXPECT_EQ(d.kind->title(S("App")).isNull(), row.title == nullptr) << label;
        EXPECT_EQ(d.kind->floatingWindows, row.floating) << label;
        // The page comes without a parent and belongs to the caller. Declared after the engine, it
        // is destroyed before the engine it was built with.
        std::unique_ptr<QWidget> page(d.kind->page(engine, d));
        ASSERT_NE(page, nullptr) << label;
        EXPECT_EQ(page->objectName(), S(row.page)) << label;
        if (!row.caption) {
            continue;
        }
        auto* caption = page->findChild<QLabel*>(S("placeholderCaption"));
        ASSERT_NE(caption, nullptr) << label;
        EXPECT_EQ(caption->text(), S(row.caption)) << label;
    }
    // Compares addresses: if two session rows shared a type, the lookup could return one of them
    // at most and the other would fail. Main, connection manager and install rows share
    // WindowType::Main, so a lookup by type could not separate them and they are left out.
    for (const WindowKindEntry& kind : windowKindEntries()) {
        if (kind.isSessionWindow()) {
            EXPECT_EQ(sessionWindowKind(kind.type), &kind) << "one row per session kind";
        }
    }
}

} // namespace
} // namespace app
