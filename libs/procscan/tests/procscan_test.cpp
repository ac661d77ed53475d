/*
 * Tests the process table against real child processes, against a prepared folder tree and with
 * bare path strings. The children are renamed copies of the sleep program, because the table takes
 * names from the executable file and a copy can carry whatever name a test needs. Tests start
 * their children first and then take a snapshot, since a table shows only what ran at its last
 * refresh.
 */
#include "procscan/procscan.h"

#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

// Passed to posix_spawn so that children inherit the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A real child process that runs until the fixture ends it.
class Child {
public:
    // Starts exe with an argv[0] of the test's choice. With cwd given, the child changes folder
    // before it runs the program, so a relative exe is looked up there. The one argument makes
    // sleep end by itself after 30 seconds, even if the test dies early.
    Child(const fs::path& exe, const char* argv0, const fs::path& cwd = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!cwd.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        }
        std::string arg0 = argv0;
        std::string seconds = "30";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // The pid is unspecified after a failed spawn; -1 lets tests notice the failure and
            // keeps stop() from signalling anything.
            pid_ = -1;
        }
    }
    ~Child() { stop(); }
    // A copy would hold the same pid, and its destructor would signal a process that was already
    // reaped.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void stop()
    {
        // Waiting after the kill reaps the child, so no zombie keeps its entry under /proc.
        // Resetting the pid makes a second call, such as the one from the destructor, do nothing.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Copies the file instead of linking to it, because the kernel's exe link shows the resolved path
// and would name the original program.
fs::path copy_sleep(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    const fs::path target = folder / name;
    fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

procscan::ProcessTable fresh_table()
{
    auto table = procscan::system_info_new();
    procscan::refresh_processes(table);
    return table;
}

TEST(ProcessTable, HoldsOwnProcessUnderItsExecutableFileName)
{
    const auto table = fresh_table();
    const auto self = table.process(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(self.has_value());
    // The name of the test binary itself; renaming the build target means changing it here.
    EXPECT_EQ(self->name, "procscan_tests");
    EXPECT_EQ(fs::path(self->exe_path), fs::read_symlink("/proc/self/exe"));
}

TEST(ProcessTable, SameFileNameInTwoFoldersGivesTheSameProgram)
{
    test_support::TempDir dir;
    const auto first = copy_sleep(dir.path() / "a", "service");
    const auto second = copy_sleep(dir.path() / "b", "service");
    const auto other = copy_sleep(dir.path() / "c", "other-tool");
    Child by_full_path(first, first.c_str());
    // Started by a relative path from its own folder, like "./service".
    Child by_relative_path("./service", "./service", dir.path() / "b");
    Child different(other, "service");  // argv[0] must not fool the check
    ASSERT_GT(by_full_path.pid(), 0);
    ASSERT_GT(by_relative_path.pid(), 0);
    ASSERT_GT(different.pid(), 0);

    const auto table = fresh_table();
    const auto a = table.process(by_full_path.pid());
    const auto b = table.process(by_relative_path.pid());
    const auto c = table.process(different.pid());
    // Checked before the entries are dereferenced below.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->name, "service");
    EXPECT_EQ(b->name, "service");
    // The child was started by a relative path, yet the table must hold the absolute one with
    // symbolic links resolved.
    EXPECT_EQ(fs::path(b->exe_path), fs::canonical(second));
    EXPECT_TRUE(procscan::same_program(*a, *b));
    EXPECT_EQ(c->name, "other-tool");
    EXPECT_FALSE(procscan::same_program(*a, *c));
}

TEST(ProcessTable, ExecutableRemovedWhileRunningKeepsItsName)
{
    test_support::TempDir dir;
    const auto exe = copy_sleep(dir.path(), "service");
    Child child(exe, "service");
    ASSERT_GT(child.pid(), 0);
    // The child keeps running without its file, and the kernel now marks its exe link as deleted.
    fs::remove(exe);

    const auto entry = fresh_table().process(child.pid());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(fs::path(entry->exe_path), fs::canonical(dir.path()) / "service");
    EXPECT_EQ(entry->name, "service");
}

TEST(ProcessTable, EndedProcessIsNotInTheTable)
{
    test_support::TempDir dir;
    Child child(copy_sleep(dir.path(), "service"), "service");
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    // Kills and reaps the child before the snapshot; the copied pid is needed because stop()
    // resets the one in child.
    child.stop();

    const auto table = fresh_table();
    EXPECT_FALSE(table.process(pid).has_value());
    EXPECT_FALSE(table.process(0).has_value());
    EXPECT_FALSE(table.process(-1).has_value());
}

TEST(ProcessTable, PreparedTreeSkipsUnreadableAndOddEntries)
{
    test_support::TempDir root;
    // The links point at files that need not exist, since only the link text is read.
    const auto add = [&](const std::string& dir, const std::string& target) {
        fs::create_directories(root.path() / dir);
        fs::create_symlink(target, root.path() / dir / "exe");
    };
    add("100", "/usr/bin/tool (deleted)");
    add("101", std::string("/opt/\xff\xfe"));
    add("102", std::string("/opt/\xc3\xa9t\xc3\xa9"));
    add("self", "/usr/bin/ignored");
    fs::create_directories(root.path() / "2");  // a kernel thread has no executable
    fs::create_directories(root.path() / "103");
    std::ofstream(root.path() / "103" / "exe") << "not a link";

    procscan::ProcessTable table(root.path().string());
    table.refresh_processes();

    // Only 100, 101 and 102 remain: "self" is not a number, 2 has no exe entry and the one in 103
    // is not a link.
    ASSERT_EQ(table.processes().size(), 3U);
    EXPECT_EQ(table.process(100)->exe_path, "/usr/bin/tool");
    EXPECT_EQ(table.process(100)->name, "tool");
    // A path that is not UTF-8 still gives an entry, only without a name.
    EXPECT_EQ(table.process(101)->name, "");
    EXPECT_EQ(table.process(102)->name, "\xc3\xa9t\xc3\xa9");
    EXPECT_FALSE(table.process(2).has_value());
    EXPECT_FALSE(table.process(103).has_value());

    // Two names that could not be read are not the same program.
    EXPECT_FALSE(procscan::same_program(*table.process(101), *table.process(101)));
}

TEST(ProcessTable, MissingProcRootLeavesTheTableEmpty)
{
    procscan::ProcessTable table("/nonexistent-proc-root");
    // A root that cannot be opened is no error for the caller, who just finds no processes.
    table.refresh_processes();
    EXPECT_TRUE(table.processes().empty());
}

TEST(ProcessName, TakesTheLastComponent)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Covers trailing slashes, paths without a usable last component, and byte sequences that look
    // like UTF-8 but are not valid.
    const Case cases[] = {
        {"/usr/local/bin/tool", "tool"},
        {"tool", "tool"},
        {"./service", "service"},
        {"/usr/bin/", "bin"},
        {"/", ""},
        {"", ""},
        {"/a/..", ""},
        {"/a/bad\xc0\xaf", ""},       // overlong encoding
        {"/a/\xed\xa0\x80x", ""},     // surrogate
        {"/a/caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(procscan::process_name_from_path(c.path), c.name) << c.path;
    }
}

} // namespace
