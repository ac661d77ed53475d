// Which session window each launch flag and link host asks for, read from
// the table of window kinds, and the window request it comes to.

#include "models/shell/connect_logic.h"
#include "models/shell/launch_links.h"

#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::S;

struct FlagRow {
    const char* flag;
    WindowType kind;
    bool isRdp;
    bool terminalAdmin;
};

// Every flag other programs and links hand over today.
const FlagRow kFlags[] = {
    {"--connect", WindowType::RemoteDesktop, false, false},
    {"--play", WindowType::RemoteDesktop, false, false},
    {"--file-transfer", WindowType::FileTransfer, false, false},
    {"--view-camera", WindowType::ViewCamera, false, false},
    {"--port-forward", WindowType::PortForward, false, false},
    {"--rdp", WindowType::PortForward, true, false},
    {"--terminal", WindowType::Terminal, false, false},
    {"--terminal-admin", WindowType::Terminal, false, true},
};

TEST(LaunchKinds, EachFlagAsksForItsKind)
{
    for (const FlagRow& row : kFlags) {
        const auto request = parseLaunchArgs({S(row.flag), S("123"), S("--switch_uuid"), S("u")});
        ASSERT_TRUE(request) << row.flag;
        EXPECT_EQ(request->kind, row.kind) << row.flag;
        EXPECT_EQ(request->isRdp, row.isRdp) << row.flag;
        EXPECT_EQ(request->terminalAdmin, row.terminalAdmin) << row.flag;
        EXPECT_EQ(request->peerId, S("123")) << row.flag;

        const SessionWindowRequest window = sessionRequestFromLaunch(*request);
        EXPECT_EQ(window.kind, row.kind) << row.flag;
        EXPECT_EQ(window.isRDP, row.isRdp) << row.flag;
        EXPECT_EQ(window.terminalAdmin, row.terminalAdmin) << row.flag;
        EXPECT_EQ(window.peerId, S("123")) << row.flag;
        // Only a remote desktop takes over another window's session.
        EXPECT_EQ(window.switchUuid.has_value(), row.kind == WindowType::RemoteDesktop) << row.flag;
    }
}

TEST(LaunchKinds, EachFlagIsALinkHost)
{
    for (const FlagRow& row : kFlags) {
        const QString host = S(row.flag).mid(2);
        for (const QString& written : {host, host.toUpper()}) {
            const QString link = S("pellora://") + written + S("/77");
            EXPECT_EQ(urlLinkToCmdArgs(link), (QStringList{S(row.flag), S("77")})) << link.toStdString();
        }
    }
    // Neither a flag's dashes nor a name of a window kind makes a host.
    for (const char* host : {"--connect", "-connect", "RemoteDesktop"}) {
        const QString link = S("pellora://") + S(host);
        EXPECT_EQ(urlLinkToCmdArgs(link), (QStringList{S("--connect"), S(host)})) << host << " is a bare peer ID";
    }
}

TEST(LaunchKinds, AWordThatIsNoFlagAsksForNothing)
{
    for (const char* word : {"--Connect", "--install", "--cm", "--", "connect", "--terminal-admin2"}) {
        EXPECT_EQ(parseLaunchArgs({S(word), S("123")}), std::nullopt) << word;
    }
}

} // namespace
} // namespace app
