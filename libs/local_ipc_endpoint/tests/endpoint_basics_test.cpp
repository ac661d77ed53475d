/*
 * Checks the parsing, policy and path rules that local socket endpoints rest on, without opening a
 * socket. Tables of inputs run through the pid text, seat file and path functions, and a result of
 * nullopt or an error stands for refused input. The file readers work on files made in a temporary
 * folder, while the peer policy and the accept backoff are driven directly with fixed values. The
 * last test changes an environment variable of the whole process and puts it back at its end.
 */
#include "local_ipc_endpoint/listener.h"
#include "local_ipc_endpoint/paths.h"
#include "local_ipc_endpoint/peer_credentials.h"
#include "local_ipc_endpoint/pid_file.h"

#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using namespace local_ipc_endpoint;
namespace fs = std::filesystem;

TEST(PidText, AcceptsDigitsWithOptionalPlusAndSurroundingBlanks)
{
    // An empty pid means the text must be refused. Zero is refused too, however many digits spell
    // it.
    struct Case {
        std::string text;
        std::optional<pid_t> pid;
    };
    const Case cases[] = {
        {"1234", 1234},
        {"+1234", 1234},
        {"1234\n", 1234},
        {" 1234 \r\n", 1234},
        {"\t+42\n", 42},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-12", std::nullopt},
        {"++12", std::nullopt},
        {"12 34", std::nullopt},
        {"12a", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"18446744073709551615", std::nullopt},  // low 32 bits are all ones: not a pid
        {"18446744073709551616", std::nullopt},  // over 64 bits
        {"4294967297", 1},                       // the low 32 bits are taken
    };
    // The text is quoted in the failure message so that blanks and an empty text stay visible.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_pid_text(c.text), c.pid) << '"' << c.text << '"';
    }
}

TEST(PidText, FileIsReadWithoutFollowingSymlinks)
{
    test_support::TempDir dir;
    const auto real = dir.path() / "real.pid";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(real) << "777\n";
    fs::create_symlink(real, dir.path() / "link.pid");
    std::ofstream(dir.path() / "big.pid") << std::string(100, '1');

    EXPECT_EQ(read_pid_file(real.string()), 777);
    // The link points at a file that has just been read as 777, so only the link itself can cause
    // the refusal.
    EXPECT_EQ(read_pid_file((dir.path() / "link.pid").string()), std::nullopt);
    EXPECT_EQ(read_pid_file((dir.path() / "missing.pid").string()), std::nullopt);
    EXPECT_EQ(read_pid_file((dir.path() / "big.pid").string()), std::nullopt);
}

TEST(ConsoleUser, ReadFromTheSeatFile)
{
    test_support::TempDir dir;
    struct Case {
        const char* content;
        std::optional<uid_t> uid;
    };
    // Uid 0 is a real answer and must stay distinct from nobody being active, hence the optional
    // result.
    const Case cases[] = {
        {"# comment\nACTIVE=c2\nACTIVE_UID=1000\nUIDS=1000\n", 1000},
        {"ACTIVE_UID=0\n", 0},
        {"ACTIVE=c2\nUIDS=1000 1001\n", std::nullopt},  // nobody active
        {"ACTIVE_UID=\n", std::nullopt},
        {"ACTIVE_UID=12x\n", std::nullopt},
        {"", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Numbered names, seat0 onwards, give every case a fresh file, so no content carries over
        // from the case before.
        const auto file = dir.path() / ("seat" + std::to_string(n++));
        std::ofstream(file) << c.content;
        EXPECT_EQ(read_console_uid(file.string()), c.uid) << c.content;
    }
    EXPECT_EQ(read_console_uid((dir.path() / "no-such-seat").string()), std::nullopt);
}

TEST(PeerPolicy, ClientsOfOwnAndConsoleUserServersAlsoOfRoot)
{
    // Both policies have 1000 as their own uid. The callback supplies the console user, so the
    // test needs no real seat file.
    PeerPolicy nobody_at_console{1000, [] { return std::optional<uid_t>{}; }};
    PeerPolicy console_2000{1000, [] { return std::optional<uid_t>{2000}; }};

    EXPECT_TRUE(nobody_at_console.client_allowed(1000));
    EXPECT_FALSE(nobody_at_console.client_allowed(2000));
    // Root is accepted as a server but not as a client; this pair of checks pins that difference.
    EXPECT_FALSE(nobody_at_console.client_allowed(0));
    EXPECT_TRUE(nobody_at_console.server_allowed(0));
    EXPECT_FALSE(nobody_at_console.server_allowed(2000));

    EXPECT_TRUE(console_2000.client_allowed(2000));
    EXPECT_TRUE(console_2000.server_allowed(2000));
    // Uid 3000 is neither the own user, the console user nor root, so it is refused in both roles.
    EXPECT_FALSE(console_2000.client_allowed(3000));
    EXPECT_FALSE(console_2000.server_allowed(3000));
}

TEST(AcceptBackoff, DoublesUpToTheLongestAndStartsOverAfterSuccess)
{
    using ms = std::chrono::milliseconds;
    // Waits start at 5 ms and are capped at 1000 ms. The eighth is 640; doubling it would give
    // 1280, so the ninth and tenth stay at 1000.
    AcceptBackoff backoff(ms(5), ms(1000));
    std::vector<ms> waits;
    for (int i = 0; i < 10; ++i) {
        waits.push_back(backoff.on_failure());
    }
    const std::vector<ms> expected = {ms(5), ms(10), ms(20), ms(40), ms(80),
                                      ms(160), ms(320), ms(640), ms(1000), ms(1000)};
    EXPECT_EQ(waits, expected);
    backoff.on_success();
    EXPECT_EQ(backoff.on_failure(), ms(5));
}

TEST(IpcPath, NamesThatWouldLeaveTheFolderAreRefused)
{
    // The explicit length of 3 keeps the zero byte inside the string; built from the bare literal,
    // it would end after "a" and be a valid name.
    const std::pair<std::string, std::string> bad[] = {
        {"", "_service"},        {"..", "_service"},  {".", "_service"},
        {"a/b", "_service"},     {"app", "/x"},       {std::string("a\0b", 3), ""},
        {std::string(120, 'x'), "_service"},  // too long for a socket address
    };
    for (const auto& [app, postfix] : bad) {
        const auto path = prepare_ipc_path(app, postfix);
        // ASSERT leaves the test here when a path is accepted, because the next line reads an
        // error that exists only on failure.
        ASSERT_FALSE(path.ok()) << app << postfix;
        EXPECT_EQ(path.error().kind, vesk_common::ErrorKind::InvalidInput);
    }
    EXPECT_EQ(ListenerOptions{}.max_clients, 1024U);
}

// The socket folder is /tmp/<app> unless the process names another folder in
// place of /tmp; only an absolute path counts.
TEST(IpcPath, FolderIsUnderTmpUnlessTheProcessNamesAnother)
{
    // The value is copied into a string because the setenv calls below may invalidate the pointer
    // from getenv. An empty optional records that the variable was not set, which differs from set
    // but empty.
    std::optional<std::string> saved;
    if (const char* v = std::getenv("PELLORA_TMP_DIR")) {
        saved = v;
    }
    struct Case {
        std::optional<std::string> root;
        std::string socket;
    };
    // Unset, empty and relative values all fall back to /tmp. Trailing slashes are dropped, so "/"
    // gives "/Pellora" and not "//Pellora".
    const Case cases[] = {
        {std::nullopt, "/tmp/Pellora/ipc_service"},
        {"", "/tmp/Pellora/ipc_service"},
        {"relative/dir", "/tmp/Pellora/ipc_service"},
        {"/run/t1", "/run/t1/Pellora/ipc_service"},
        {"/run/t1//", "/run/t1/Pellora/ipc_service"},
        {"/", "/Pellora/ipc_service"},
    };
    for (const auto& c : cases) {
        if (c.root) {
            ::setenv("PELLORA_TMP_DIR", c.root->c_str(), 1);
        } else {
            ::unsetenv("PELLORA_TMP_DIR");
        }
        // EXPECT rather than ASSERT lets the loop run on after a mismatch, so the restoring code
        // below is still reached.
        EXPECT_EQ(ipc_socket_path("Pellora", "_service"), c.socket) << c.root.value_or("(unset)");
        EXPECT_EQ(pid_file_path(ipc_socket_path("Pellora", "_service")), c.socket + ".pid");
    }
    if (saved) {
        ::setenv("PELLORA_TMP_DIR", saved->c_str(), 1);
    } else {
        ::unsetenv("PELLORA_TMP_DIR");
    }
}

} // namespace
