/*
 * Checks the client side of the endpoint against real sockets in a folder of its own per test.
 * Bare listeners and probe processes stand in for servers that are gone, stuck or run by another
 * user, so each failure reaches connect_local or ipc_connect from the system itself. The later
 * tests cover what builds on connecting: removing a socket file by its owner, and deciding from a
 * pid file and a trial connection whether an instance is serving.
 */
#include "local_ipc_endpoint/connector.h"

#include "ipc_fixture.h"
#include "local_ipc_endpoint/instance.h"
#include "local_ipc_endpoint/listener.h"

#include <boost/asio/io_context.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

namespace {

using namespace local_ipc_endpoint;
using namespace ipc_test;
using namespace std::chrono_literals;

// A listening socket without IpcListener: no pid file is written and nothing accepts, so
// connections stay in the kernel's queue. Returns an empty UniqueFd when bind or listen fails,
// which callers must assert on. Closing it leaves the socket file behind.
UniqueFd raw_listener(const std::string& path, int backlog)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return UniqueFd();
    }
    return fd;
}

class ConnectorTest : public IpcFolderTest {};

TEST_F(ConnectorTest, ErrorsOfTheOperatingSystemComeBackAsTheyAre)
{
    // The folder has to exist without a socket in it, so that the missing file is the socket
    // alone.
    ASSERT_TRUE(prepare_ipc_path(app(), "").ok());
    auto missing = connect_local(socket_path(""), 1000ms, no_console());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, vesk_common::ErrorKind::NotFound);

    {
        auto gone = raw_listener(socket_path(""), 4);
        ASSERT_TRUE(gone);
    }  // the file stays, nobody listens
    auto refused = connect_local(socket_path(""), 1000ms, no_console());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, vesk_common::ErrorKind::ConnectionRefused);
}

TEST_F(ConnectorTest, AServerThatNeverTakesTheConnectionTimesOut)
{
    ASSERT_TRUE(prepare_ipc_path(app(), "_full").ok());
    // Even with a backlog of 0 the kernel queues a connection, so the loop below connects until
    // one attempt fails.
    auto server = raw_listener(socket_path("_full"), 0);
    ASSERT_TRUE(server);
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 16; ++i) {  // fill the backlog
        // Non-blocking, so that the attempt that meets a full queue fails at once and ends the
        // loop; a blocking one would hang the test here.
        UniqueFd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path("_full").c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(c.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            break;
        }
        fillers.push_back(std::move(c));
    }
    const auto start = std::chrono::steady_clock::now();
    auto late = connect_local(socket_path("_full"), 150ms, no_console());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind, vesk_common::ErrorKind::TimedOut);
    EXPECT_EQ(late.error().text, "deadline has elapsed");
    // The lower bound shows that the call waited out its limit and did not simply pass on the
    // immediate error of a full queue.
    EXPECT_GE(took, 150ms);
}

TEST_F(ConnectorTest, OnlyServersOfOurUserTheConsoleUserOrRootAreTrusted)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "a server of another user needs root to start";
    }
    ASSERT_TRUE(prepare_ipc_path(app(), "").ok());
    Probe server({"listen", socket_path(""), "--uid", std::to_string(nobody_uid)});
    ASSERT_EQ(server.line(), "listening");

    auto stranger = ipc_connect(app(), "", 1000ms, no_console());
    ASSERT_FALSE(stranger.ok());
    EXPECT_EQ(stranger.error().kind, vesk_common::ErrorKind::PermissionDenied);
    EXPECT_NE(stranger.error().text.find("runs as another user (uid 65534)"), std::string::npos);

    // The same server and the same user as before; only the console uid differs, so it alone turns
    // the refusal into a success.
    PeerPolicy console_nobody{::geteuid(), [] { return std::optional<uid_t>{nobody_uid}; }};
    EXPECT_TRUE(ipc_connect(app(), "", 1000ms, console_nobody).ok());

    // A root server is trusted by a client of any user.
    PeerPolicy as_other_user{1234, [] { return std::optional<uid_t>{}; }};
    // The test runs as root at this point, so this socket's peer uid is 0. The policy's own uid is
    // 1234 and it knows no console user, which leaves the root rule of server_allowed as the only
    // way in.
    auto own = raw_listener(socket_path("_root"), 4);
    ASSERT_TRUE(own);
    EXPECT_TRUE(connect_local(socket_path("_root"), 1000ms, as_other_user).ok());
}

TEST_F(ConnectorTest, SocketIsRemovedOnlyWhenItBelongsToAnAllowedUser)
{
    ASSERT_TRUE(prepare_ipc_path(app(), "").ok());
    auto own = raw_listener(socket_path(""), 4);
    ASSERT_TRUE(own);
    // Owned by the right user but not a socket: ownership alone must not be enough to delete a
    // file.
    std::ofstream(socket_path("_plain")) << "not a socket";

    EXPECT_FALSE(remove_socket_if_owned(socket_path("_plain"), no_console()));
    EXPECT_TRUE(fs::exists(socket_path("_plain")));
    EXPECT_FALSE(remove_socket_if_owned(socket_path("_missing"), no_console()));
    EXPECT_TRUE(remove_socket_if_owned(socket_path(""), no_console()));
    EXPECT_FALSE(fs::exists(socket_path("")));

    if (!running_as_root()) {
        return;
    }
    Probe server({"listen", socket_path("_nobody"), "--uid", std::to_string(nobody_uid)});
    ASSERT_EQ(server.line(), "listening");
    // Root could delete this file, so the refusal has to come from the policy.
    EXPECT_FALSE(remove_socket_if_owned(socket_path("_nobody"), no_console()));
    EXPECT_TRUE(fs::exists(socket_path("_nobody")));
    PeerPolicy console_nobody{::geteuid(), [] { return std::optional<uid_t>{nobody_uid}; }};
    EXPECT_TRUE(remove_socket_if_owned(socket_path("_nobody"), console_nobody));
}

class InstanceCheckTest : public IpcFolderTest {
protected:
    // Replaces whatever the listener wrote at its start; truncating matters because a leftover
    // digit would make another id.
    void write_pid_file(const std::string& text)
    {
        std::ofstream(socket_path() + ".pid", std::ios::trunc) << text;
    }
};

TEST_F(InstanceCheckTest, LiveAnsweringInstanceOfTheSameProgram)
{
    // Never run in this test: the kernel completes a connection before anyone accepts it, so
    // queueing is enough for the instance to count as answering.
    boost::asio::io_context io;
    ListenerOptions options;
    options.app_name = app();
    options.postfix = "_service";
    options.policy = no_console();
    auto listener = IpcListener::create(io, options);
    ASSERT_TRUE(listener.ok());
    const std::string pid = std::to_string(::getpid());

    struct Case {
        std::string pid_text;
        bool serving;
    };
    // The socket answers in every row, so the pid text alone decides. Surrounding blanks and one
    // plus sign are tolerated, while a trailing letter spoils the whole text.
    const Case cases[] = {
        {pid, true},
        {pid + "\n", true},
        {" +" + pid + "\r\n", true},
        {pid + "x", false},
        {"", false},
        {"999999999", false},  // nobody runs under this id
    };
    for (const auto& c : cases) {
        write_pid_file(c.pid_text);
        EXPECT_EQ(another_instance_serving(socket_path(), no_console(), 1000ms), c.serving)
            << '"' << c.pid_text << '"';
    }

    // The socket file is gone: the instance can no longer be reached.
    write_pid_file(pid);
    ::unlink(socket_path().c_str());
    EXPECT_FALSE(another_instance_serving(socket_path(), no_console(), 1000ms));
}

TEST_F(InstanceCheckTest, LiveProcessOfAnotherProgramIsNotAnInstance)
{
    boost::asio::io_context io;
    ListenerOptions options;
    options.app_name = app();
    options.postfix = "_service";
    options.policy = no_console();
    auto listener = IpcListener::create(io, options);
    ASSERT_TRUE(listener.ok());

    // The probe runs another executable than this test program.
    Probe other({"listen", socket_path("_other")});
    ASSERT_EQ(other.line(), "listening");
    write_pid_file(std::to_string(other.pid()));
    // The pid is alive and the socket at socket_path() still answers, so only the difference
    // between the two executables can make this false.
    EXPECT_FALSE(another_instance_serving(socket_path(), no_console(), 1000ms));
}

} // namespace
