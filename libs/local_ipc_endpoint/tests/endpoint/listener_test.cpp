/*
 * Runs IpcListener through its life: claiming folder, socket and pid file, accepting clients,
 * turning some away and taking over from an ended instance. The io_context runs only in short
 * turns that the test asks for, mostly through run_until, so connections wait in the kernel's
 * queue until then. The start callback moves each accepted descriptor and its slot into vectors; a
 * place stays counted while its slot is held, so tests free one by dropping the slot. Probe
 * processes supply crashes, other users and simultaneous starts.
 */
#include "local_ipc_endpoint/listener.h"

#include "ipc_fixture.h"
#include "local_ipc_endpoint/connector.h"
#include "local_ipc_endpoint/pid_file.h"

#include <boost/asio/io_context.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

using namespace local_ipc_endpoint;
using namespace ipc_test;
using namespace std::chrono_literals;

// Turns the event loop in slices of 5 ms until pred holds or the limit passes. pred is asked
// before the first turn, so one that is already true returns without running a handler.
template <class Pred>
bool run_until(boost::asio::io_context& io, Pred pred, std::chrono::milliseconds limit = 3000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A run that finds no work leaves the context stopped, and later runs would then return at
        // once without handling anything.
        io.restart();
        io.run_for(5ms);
    }
    return true;
}

// Whether the server has closed a client connection (readable with EOF).
bool closed_by_server(int fd)
{
    // A zero timeout makes this a snapshot: "nothing to read yet" counts as open, so a close that
    // is still to come has to be awaited through run_until.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    char byte = 0;
    // Zero is an orderly close and a negative result an error. A byte that was waiting is consumed
    // and counts as open.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Whether a client's connection still carries bytes from the end the server
// was handed.
bool still_open(int client, int served)
{
    // Needs the matching pair of ends. The byte written here is read back below, so the stream is
    // left empty for a later check.
    if (::write(served, "x", 1) != 1) {
        return false;
    }
    pollfd p{client, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 10000) == 1 && ::recv(client, &byte, 1, 0) == 1 && byte == 'x';
}

// Uses lstat, so a symlink would show its own mode and not its target's. If the path is missing
// the zeroed struct gives 0, which matches none of the modes expected here.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected pid also
// catches a missing file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the loop and what the listener hands over. Listeners are locals of the test bodies, so
// they are destroyed before these members, which their callbacks refer to.
class ListenerTest : public IpcFolderTest {
protected:
    ListenerOptions options(const std::string& postfix = "_service") const
    {
        ListenerOptions o;
        o.app_name = app();
        o.postfix = postfix;
        o.policy = no_console();
        return o;
    }

    // Creates and starts a listener that stores its clients in the fixture. A failed create is
    // recorded with its error text and gives nullptr, so the caller must assert on the result
    // before using it.
    std::unique_ptr<IpcListener> serve(ListenerOptions o)
    {
        auto listener = IpcListener::create(io_, std::move(o));
        EXPECT_TRUE(listener.ok()) << (listener.ok() ? "" : listener.error().text);
        if (!listener) {
            return nullptr;
        }
        auto l = std::move(listener.value());
        l->start([this](UniqueFd fd, ClientSlot slot) {
            served_.push_back(std::move(fd));
            slots_.push_back(std::move(slot));
        });
        return l;
    }

    boost::asio::io_context io_;
    std::vector<UniqueFd> served_;
    std::vector<ClientSlot> slots_;
};

TEST_F(ListenerTest, ClaimsFolderSocketAndPidFileAndServesClients)
{
    // Set up before the listener is created, because the line about the start is logged during
    // that call.
    LogCapture log("libpellora::ipc");
    auto listener = serve(options());
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->path(), socket_path());
    // With a umask of 022, mkdir alone would leave 0755; prepare_ipc_path sets the mode again on
    // the folder it has just made.
    EXPECT_EQ(mode_of(dir()), 0777U);
    EXPECT_EQ(mode_of(socket_path()), 0777U);
    EXPECT_EQ(mode_of(socket_path() + ".pid"), 0777U);
    EXPECT_EQ(read_file(socket_path() + ".pid"), std::to_string(::getpid()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info|Started ipc_service server at path: " + socket_path()});

    auto a = connect_local(socket_path(), 1000ms, no_console());
    auto b = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 2; }));
    EXPECT_EQ(listener->client_count(), 2U);
    // Only the slot goes, while its descriptor stays open in served_: the count follows the slots,
    // not the connections.
    slots_.pop_back();
    EXPECT_EQ(listener->client_count(), 1U);

    // The handed-over descriptor is the client's connection.
    ASSERT_EQ(::write(a.value().get(), "x", 1), 1);
    char byte = 0;
    pollfd p{served_[0].get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::read(served_[0].get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    // Close-on-exec keeps a program started later from inheriting the client's connection and
    // holding it open.
    EXPECT_NE(::fcntl(served_[0].get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(ListenerTest, ExistingFolderKeepsItsMode)
{
    ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
    ::chmod(dir().c_str(), 0700);
    // mkdir reports EEXIST in prepare_ipc_path, so created stays false and the step that widens
    // the mode is skipped.
    auto listener = serve(options());
    ASSERT_TRUE(listener);
    EXPECT_EQ(mode_of(dir()), 0700U);
}

TEST_F(ListenerTest, FolderOfAnotherUserOrASymlinkIsRefused)
{
    test_support::TempDir elsewhere;
    ::chmod(elsewhere.path().c_str(), 0700);
    // For mkdir an existing link is just an existing name, so the refusal comes from opening the
    // folder with O_NOFOLLOW.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir().c_str()), 0);
    LogCapture log("libpellora::ipc");
    auto linked = IpcListener::create(io_, options());
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().kind, vesk_common::ErrorKind::PermissionDenied);
    EXPECT_NE(linked.error().text.find("symlink"), std::string::npos);
    // The folder behind the link must be untouched, in its mode as well as in its content.
    EXPECT_EQ(mode_of(elsewhere.path().string()), 0700U);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    ASSERT_EQ(log.lines().size(), 1U);
    // rfind with position 0 tests for a prefix: it returns 0 only if the line starts with this
    // text. The reason after the colon is left open.
    EXPECT_EQ(log.lines()[0].rfind("error|Failed to start ipc_service server at path " + socket_path() + ": ", 0), 0U);
    ::unlink(dir().c_str());

    if (!running_as_root()) {
        GTEST_SKIP() << "a folder of another user needs root to set up";
    }
    ASSERT_EQ(::mkdir(dir().c_str(), 0777), 0);
    // Root can still open this folder, so it is the owner check on the open descriptor that
    // refuses it.
    ASSERT_EQ(::chown(dir().c_str(), nobody_uid, nobody_uid), 0);
    auto foreign = IpcListener::create(io_, options());
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().kind, vesk_common::ErrorKind::PermissionDenied);
    EXPECT_NE(foreign.error().text.find("owned by another user (uid 65534)"), std::string::npos);
    EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(ListenerTest, SecondStartFindsTheServingInstanceAndLeavesItAlone)
{
    auto first = serve(options());
    ASSERT_TRUE(first);
    // The inode is noted because a socket that was removed and bound again would have the same
    // path but usually another inode.
    struct stat before {};
    ::lstat(socket_path().c_str(), &before);
    const auto pid_text = read_file(socket_path() + ".pid");

    LogCapture log("libpellora::ipc");
    auto second = IpcListener::create(io_, options());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, vesk_common::ErrorKind::AddrInUse);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("error|Failed to start ipc_service server at path " + socket_path() +
                                       ": another instance serves this socket: Address already in use (os error 98)",
                                   0),
              0U);

    struct stat after {};
    ::lstat(socket_path().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file(socket_path() + ".pid"), pid_text);
    // The trial connection came and went; the first instance still serves.
    auto client = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(client.ok());
    // Two connections are expected: the trial of the failed start is still in the queue, ahead of
    // this client, because the loop did not run in between.
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 2; }));
}

TEST_F(ListenerTest, StaleSocketAndPidFileOfAnEndedInstanceAreReplaced)
{
    {
        auto old_instance = serve(options());
        ASSERT_TRUE(old_instance);
    }  // ends like a crash: socket and pid file stay
    ASSERT_TRUE(fs::exists(socket_path()));
    // The ended instance lived in this very process, so its pid file names a process that is still
    // alive. An id that nobody runs under makes the file stale.
    std::ofstream(socket_path() + ".pid", std::ios::trunc) << "999999999";

    auto fresh = serve(options());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(read_file(socket_path() + ".pid"), std::to_string(::getpid()));
    auto client = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 1; }));
}

TEST_F(ListenerTest, AfterACrashTheNextStartTakesOver)
{
    {
        Probe crashed({"serve", app(), "_service", "30000"});
        // Waiting for this line makes sure the socket and the pid file exist before the probe is
        // killed. Its destructor also reaps it, so the process is gone when the next start looks
        // for it.
        ASSERT_EQ(crashed.line(), "serving");
        EXPECT_EQ(read_file(socket_path() + ".pid"), std::to_string(crashed.pid()));
    }  // killed with SIGKILL: nothing cleaned up
    ASSERT_TRUE(fs::exists(socket_path()));

    auto fresh = serve(options());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(read_file(socket_path() + ".pid"), std::to_string(::getpid()));
    auto client = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 1; }));
}

TEST_F(ListenerTest, ALiveInstanceKeepsItsSocketEvenWithoutItsPidFile)
{
    auto first = serve(options());
    ASSERT_TRUE(first);
    ASSERT_EQ(::unlink((socket_path() + ".pid").c_str()), 0);
    struct stat before {};
    ::lstat(socket_path().c_str(), &before);

    LogCapture log("libpellora::ipc");
    auto second = IpcListener::create(io_, options());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, vesk_common::ErrorKind::AddrInUse);
    // Unlike in the test with a pid file, the text does not say that another instance serves the
    // socket: without that file the refusal comes from a different check.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error|Failed to start ipc_service server at path " +
                                                    socket_path() + ": Address already in use (os error 98)"});
    struct stat after {};
    ::lstat(socket_path().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    auto client = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 2; }));
}

TEST_F(ListenerTest, PidFileSymlinkIsNeverWrittenThrough)
{
    test_support::TempDir elsewhere;
    const auto target = elsewhere.path() / "victim";
    std::ofstream(target) << "keep me";
    // The listener would make the folder itself, but the link has to be in place before it starts.
    fs::create_directories(dir());
    fs::create_symlink(target, socket_path() + ".pid");

    auto listener = serve(options());
    ASSERT_TRUE(listener);
    EXPECT_EQ(read_file(target.string()), "keep me");
    // The link must have been replaced by a file of its own. Writing through it would have put the
    // pid into the target.
    EXPECT_FALSE(fs::is_symlink(socket_path() + ".pid"));
    EXPECT_EQ(read_file(socket_path() + ".pid"), std::to_string(::getpid()));
}

TEST_F(ListenerTest, OneClientOverTheCapIsClosedAtOnce)
{
    auto o = options();
    o.max_clients = 3;
    auto listener = serve(std::move(o));
    ASSERT_TRUE(listener);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        auto c = connect_local(socket_path(), 1000ms, no_console());
        ASSERT_TRUE(c.ok());
        clients.push_back(std::move(c.value()));
    }
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 3; }));
    auto over = connect_local(socket_path(), 1000ms, no_console());
    // Connecting succeeds even over the cap, because the kernel completes it before the listener
    // accepts. The client learns of the refusal only from the close that follows.
    ASSERT_TRUE(over.ok());
    EXPECT_TRUE(run_until(io_, [&] { return closed_by_server(over.value().get()); }));
    EXPECT_EQ(served_.size(), 3U);
    EXPECT_TRUE(still_open(clients[0].get(), served_[0].get()));

    // A place that frees up is taken by the next client.
    slots_.erase(slots_.begin());
    auto next = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 4; }));
    EXPECT_EQ(listener->client_count(), 3U);
}

// With every place taken, a newcomer gets the place of the client that has
// waited longest without a complete message, once it has waited the grace;
// clients that spoke keep theirs.
TEST_F(ListenerTest, AFullListenerTakesThePlaceOfTheLongestSilentClient)
{
    // A grace of 0 ms makes every silent client a candidate at once, and one of 3600 s makes none.
    // In the third row clients 1 and 2 are both silent; 1 came earlier and has waited longer, so
    // it goes.
    const struct {
        const char* name;
        std::chrono::milliseconds grace;
        std::vector<bool> spoke; // per client, in the order they came
        int closed;              // the client that gives up its place, or -1: the newcomer is closed
    } rows[] = {
        {"all silent: the first to come goes", 0ms, {false, false, false}, 0},
        {"the ones that spoke stay", 0ms, {true, true, false}, 2},
        {"a silent one between speakers", 0ms, {true, false, false}, 1},
        {"all spoke: the newcomer is closed", 0ms, {true, true, true}, -1},
        {"none has waited the grace: the newcomer is closed", 3600s, {false, false, false}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, and declared outside the listener's block because its callbacks
        // refer to them.
        std::vector<UniqueFd> served;
        std::vector<ClientSlot> slots;
        std::size_t reclaimed = 0;
        {
            auto o = options();
            o.max_clients = 3;
            o.silent_client_grace = row.grace;
            auto created = IpcListener::create(io_, std::move(o));
            ASSERT_TRUE(created.ok());
            auto listener = std::move(created.value());
            listener->start([&](UniqueFd fd, ClientSlot slot) {
                // The number is taken before fd is moved away. It stays valid because served keeps
                // the descriptor open; the reclaim callback only shuts the connection down and
                // leaves the closing to its owner.
                const int raw = fd.get();
                slot.on_reclaim([raw, &reclaimed] {
                    ::shutdown(raw, SHUT_RDWR);
                    ++reclaimed;
                });
                // slots.size() is the index of the client now arriving, as its slot is added last.
                // For the newcomer it is 3, equal to the size of spoke, so the first test fails
                // and nothing is read past the end.
                if (row.spoke.size() > slots.size() && row.spoke[slots.size()]) {
                    slot.heard();
                }
                served.push_back(std::move(fd));
                slots.push_back(std::move(slot));
            });
            std::vector<UniqueFd> clients;
            for (std::size_t i = 0; i < row.spoke.size(); ++i) {
                auto c = connect_local(socket_path(), 1000ms, no_console());
                ASSERT_TRUE(c.ok());
                clients.push_back(std::move(c.value()));
                // One at a time, so they come in this order.
                ASSERT_TRUE(run_until(io_, [&] { return served.size() == i + 1; }));
            }
            auto newcomer = connect_local(socket_path(), 1000ms, no_console());
            ASSERT_TRUE(newcomer.ok());
            if (row.closed < 0) {
                EXPECT_TRUE(run_until(io_, [&] { return closed_by_server(newcomer.value().get()); }));
                EXPECT_EQ(served.size(), row.spoke.size());
            } else {
                // Four descriptors with a cap of 3: served also keeps the one whose connection was
                // shut down.
                ASSERT_TRUE(run_until(io_, [&] { return served.size() == row.spoke.size() + 1; }));
                EXPECT_TRUE(closed_by_server(clients[static_cast<std::size_t>(row.closed)].get()));
                EXPECT_TRUE(still_open(newcomer.value().get(), served.back().get()));
            }
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (static_cast<int>(i) != row.closed) {
                    EXPECT_TRUE(still_open(clients[i].get(), served[i].get())) << "client " << i;
                }
            }
            EXPECT_EQ(reclaimed, row.closed < 0 ? 0u : 1u);
            // After a reclaim slots holds four slots, yet the count stays 3: the client that was
            // shut down has lost its place although its slot still exists.
            EXPECT_EQ(listener->client_count(), 3U);
            listener->stop();
            slots.clear();
        }
        // Gives handlers still queued from the stopped listener a turn before the next row claims
        // the same path.
        io_.restart();
        io_.run_for(5ms);
    }
}

TEST_F(ListenerTest, AcceptFailuresBackOffAndServingResumes)
{
    auto o = options();
    o.backoff_first = 5ms;
    // Above the 40 ms of the fourth wait, so the upper limit does not shorten the waits that are
    // measured below.
    o.backoff_longest = 100ms;
    auto listener = serve(std::move(o));
    ASSERT_TRUE(listener);
    std::vector<UniqueFd> clients;
    // Connected before the limit is lowered, because each client needs a descriptor of its own in
    // this process.
    for (int i = 0; i < 3; ++i) {
        auto c = connect_local(socket_path(), 1000ms, no_console());
        ASSERT_TRUE(c.ok());
        clients.push_back(std::move(c.value()));
    }

    // No descriptor left for accept: the pending clients stay queued and the
    // listener keeps finding the socket readable.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, and a descriptor must be below the limit. If 0 to 9 are
    // in use it gives 10, and a limit of 10 then leaves no number for accept.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    LogCapture log("libpellora::ipc");
    const auto failures = [&] {
        return log.count_starting_with("error|Couldn't get client: kind Other, Too many open files (os error 24)");
    };
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto start = std::chrono::steady_clock::now();
    const bool failed_five_times = run_until(io_, [&] { return failures() >= 5; }, 10000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // Restored before the result is asserted: a failing ASSERT leaves the test at once and would
    // keep the whole process short of descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // Waits of 5, 10, 20 and 40 ms lie between the first failure and the
    // fifth: the listener backs off instead of trying again at every turn.
    ASSERT_TRUE(failed_five_times);
    EXPECT_GE(took, 75ms);
    EXPECT_TRUE(served_.empty());
    // All three clients arrive, so the failed accepts took none of them out of the queue.
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 3; }));
}

TEST_F(ListenerTest, ClientsOfOtherUsersAreClosedWithoutAWord)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "a client of another user needs root to start";
    }
    auto listener = serve(options());
    ASSERT_TRUE(listener);
    auto own = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(own.ok());

    Probe stranger({"connect", socket_path(), "--uid", std::to_string(nobody_uid)});
    // Serve until the stranger reports what became of its connection.
    ASSERT_TRUE(run_until(io_, [&] { return stranger.has_output(); }, 20000ms));
    EXPECT_EQ(stranger.line(), "closed");
    // The one served is our own client; the stranger never reached the callback.
    EXPECT_EQ(served_.size(), 1U);
    EXPECT_TRUE(still_open(own.value().get(), served_[0].get()));
}

TEST_F(ListenerTest, TheConsoleUserIsServed)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "a client of another user needs root to start";
    }
    auto o = options();
    // Replaces only the console lookup; the own uid of the policy stays, so this user is let in as
    // the console user alone.
    o.policy.console_uid = [] { return std::optional<uid_t>{nobody_uid}; };
    auto listener = serve(std::move(o));
    ASSERT_TRUE(listener);
    Probe console_user({"connect", socket_path(), "--uid", std::to_string(nobody_uid)});
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 1; }, 20000ms));
    // The served connection reaches the user: a byte sent on it arrives.
    ASSERT_EQ(::write(served_[0].get(), "x", 1), 1);
    EXPECT_EQ(console_user.line(), "data");
}

TEST_F(ListenerTest, SocketPlantedByAThirdUserIsReplaced)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "a server of another user needs root to start";
    }
    ASSERT_TRUE(prepare_ipc_path(app(), "_service").ok());
    Probe planted({"listen", socket_path(), "--uid", std::to_string(nobody_uid)});
    ASSERT_EQ(planted.line(), "listening");
    // Shows that the planted socket is answering and that a client refuses it because of its
    // owner. The probe stays alive, so the listener below replaces a live socket, not a stale one.
    auto trial = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_FALSE(trial.ok());
    EXPECT_EQ(trial.error().kind, vesk_common::ErrorKind::PermissionDenied);

    auto listener = serve(options());
    ASSERT_TRUE(listener);
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    // The new file belongs to root, the user of this test, and no longer to the one who planted
    // it.
    EXPECT_EQ(st.st_uid, 0U);
    auto client = connect_local(socket_path(), 1000ms, no_console());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(run_until(io_, [&] { return served_.size() == 1; }));
}

TEST_F(ListenerTest, StartsAtTheSameMomentLeaveExactlyOneServer)
{
    // The server serves until the test ends, however late the others start.
    std::vector<std::unique_ptr<Probe>> probes;
    // All four are started before any output is read, so that their starts can overlap.
    for (int i = 0; i < 4; ++i) {
        probes.push_back(std::make_unique<Probe>(std::vector<std::string>{"serve", app(), "_service", "30000"}));
    }
    int serving = 0;
    int busy = 0;
    // A probe that prints neither word within the time limit adds to neither count, and the sums
    // below then fail.
    for (auto& probe : probes) {
        const auto line = probe->line();
        serving += line == "serving" ? 1 : 0;
        if (line == "busy") {
            ++busy;
            EXPECT_EQ(probe->wait(), 3);
        }
    }
    EXPECT_EQ(serving, 1);
    EXPECT_EQ(busy, 3);
}

} // namespace
