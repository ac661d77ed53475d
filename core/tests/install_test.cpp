// The install side of the stand-in: the offered folder and options, an
// installation that makes the folder and the menu and desktop entries, and
// its end: the installed program starts and the installing process goes.

#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/files.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core_test::Mailbox;
using core_test::syncText;

using test_support::readFile;

class InstallTest : public test_support::TempHomeTest {
protected:
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    static std::string installMe(const std::string& options, const std::string& path)
    {
        return core_test::answerOf(
            [&](int64_t p) { wire_install_install_me(p, core_test::text(options), core_test::text(path)); });
    }
};

TEST_F(InstallTest, TheOfferedFolderAndOptionsAreTheScriptedOnesOrTheDefaults)
{
    EXPECT_EQ(syncText(wire_install_install_path()), (home() / ".local/opt/Pellora").string());
    EXPECT_EQ(syncText(wire_install_install_options()), "{}");
    EXPECT_EQ(syncText(wire_install_show_run_without_install()), "true");

    core_test::writeAnswers(R"({"install": {"path": "/opt/x", "options": {"PRINTER": "0"},
        "show_run_without_install": false}})");
    EXPECT_EQ(syncText(wire_install_install_path()), "/opt/x");
    EXPECT_EQ(syncText(wire_install_install_options()), R"({"PRINTER":"0"})");
    EXPECT_EQ(syncText(wire_install_show_run_without_install()), "false");
}

// A program that cannot be started: an installation in this process keeps
// the process and answers why.
constexpr const char* kNoProgram = R"({"main": {"installed": false}, "install": {"relaunch": "/nonexistent/Harrowin"}})";

TEST_F(InstallTest, WhenTheInstalledProgramCannotStartTheInstallationStaysAndTheCallSaysWhy)
{
    core_test::writeAnswers(kNoProgram);
    fs::create_directories(home() / ".config");
    std::ofstream(home() / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    const fs::path target = home() / "my apps" / "Pellora";
    ASSERT_EQ(syncText(wire_main_is_installed()), "false");

    const std::string answer = installMe(" desktopicon", target.string());
    EXPECT_EQ(answer.rfind("[1, INSTALL, Installed, but /nonexistent/Harrowin could not be started: ", 0), 0u)
        << answer;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::exists(home() / "Schreibtisch/pellora.desktop")) << "the folder xdg-user-dirs names";
    EXPECT_FALSE(fs::exists(home() / ".local/share/applications/pellora.desktop")) << "no menu entry was asked for";
    EXPECT_EQ(syncText(wire_main_is_installed()), "true");
}

TEST_F(InstallTest, APathThatCannotBeAFolderOfOursFailsWithItsReason)
{
    std::ofstream(home() / "a-file") << "x";
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } rows[] = {
        {"relative", "opt/Pellora", "must be absolute"},
        {"empty", "", "must be absolute"},
        {"NUL", (home() / "a").string() + std::string("\0b", 2), "line break or a NUL"},
        {"newline", (home() / "a\nb").string(), "line break or a NUL"},
        {"under a file", (home() / "a-file/Pellora").string(), "Cannot write to"},
    };
    for (const auto& row : rows) {
        const std::string answer = installMe(" startmenu desktopicon", row.path);
        EXPECT_EQ(answer.rfind("[1, INSTALL, ", 0), 0u) << row.name << ": " << answer;
        EXPECT_NE(answer.find(row.reason), std::string::npos) << row.name << ": " << answer;
    }
    EXPECT_FALSE(fs::exists(home() / ".local/share/applications/pellora.desktop"));
    core_test::writeAnswers(R"({"main": {"installed": false}})");
    EXPECT_EQ(syncText(wire_main_is_installed()), "false");
}

TEST_F(InstallTest, TheMenuEntryQuotesThePathByTheDesktopEntryRules)
{
    // Inside quotes '"', '`', '$' and '\' take a backslash, '%' is doubled,
    // and the file's own string escape doubles every backslash.
    const struct {
        const char* folder;
        const char* exec;
    } rows[] = {
        {"plain", "/plain/Harrowin"},
        {"my apps", "\"/my apps/Harrowin\""},
        {"a\"b", "\"/a\\\\\"b/Harrowin\""},
        {"a$HOME`x`", "\"/a\\\\$HOME\\\\`x\\\\`/Harrowin\""},
        {"a\\b", "\"/a\\\\\\\\b/Harrowin\""},
        {"100%", "/100%%/Harrowin"},
    };
    // The hand-over fails, so every installation runs in this process.
    core_test::writeAnswers(kNoProgram);
    for (const auto& row : rows) {
        const fs::path target = home() / row.folder;
        ASSERT_EQ(installMe(" startmenu", target.string()).rfind("[1, INSTALL, Installed, but ", 0), 0u) << row.folder;
        const std::string entry = readFile(home() / ".local/share/applications/pellora.desktop");
        const std::string expected = std::string("Exec=") + row.exec;
        // The rows hold the part after HOME.
        std::string withHome = expected;
        const size_t slash = withHome.find('/');
        withHome.insert(slash, home().string());
        EXPECT_NE(entry.find(withHome + "\n"), std::string::npos) << row.folder << "\n" << entry;
    }
}

TEST_F(InstallTest, WhenTheApplicationCannotStartRunningWithoutInstallSaysWhyAndInstallsNothing)
{
    core_test::writeAnswers(kNoProgram);
    const std::string answer =
        core_test::answerOf([](int64_t p) { wire_install_run_without_install(p); });
    EXPECT_EQ(answer.rfind("[1, INSTALL, Not installed: /nonexistent/Harrowin could not be started: ", 0), 0u)
        << answer;
    EXPECT_EQ(syncText(wire_main_is_installed()), "false");
}

// Installations that end the process run in a child: GoogleTest starts this
// program again for the EXPECT_EXIT, which shares the test's HOME.
class InstallHandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        store_post_object_hook(&Mailbox::post);
    }
    const fs::path& home() const { return home_.path(); }

    // The program started in place of the application writes down how many
    // arguments it got into HOME/relaunched, whole once written.
    fs::path writeRelaunchProgram() const
    {
        const fs::path program = home() / "relaunch.sh";
        std::ofstream(program) << "#!/bin/sh\necho \"$#\" > \"$HOME/relaunched.tmp\" && mv \"$HOME/relaunched.tmp\" \"$HOME/relaunched\"\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

private:
    test_support::SharedTempHome home_;
};

// In the child: installs and waits for the stand-in to end the process. An
// answer instead (or none in time) returns, which fails the EXPECT_EXIT.
void installAndWaitForTheEnd(const std::string& options, const std::string& path)
{
    const int64_t port = core_test::newPort();
    wire_install_install_me(port, core_test::text(options), core_test::text(path));
    const auto answers = Mailbox::instance().waitFor(port, 1, std::chrono::seconds(30));
    std::fprintf(stderr, "still running; the installation answered %s\n",
                 answers.empty() ? "nothing" : answers.front().c_str());
}

// In the child: asks to run without installing and waits for the end, as
// installAndWaitForTheEnd does.
void runWithoutInstallAndWaitForTheEnd()
{
    const int64_t port = core_test::newPort();
    wire_install_run_without_install(port);
    const auto answers = Mailbox::instance().waitFor(port, 1, std::chrono::seconds(30));
    std::fprintf(stderr, "still running; running without install answered %s\n",
                 answers.empty() ? "nothing" : answers.front().c_str());
}

bool installEventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(InstallHandOverTest, AnInstallationStartsTheInstalledProgramAndEndsTheProcess)
{
    const fs::path program = writeRelaunchProgram();
    const fs::path marker = home() / "relaunched";
    core_test::writeAnswers(R"({"main": {"installed": false}, "install": {"relaunch": ")" + program.string() + R"("}})");
    const fs::path target = home() / "my apps" / "Pellora";

    EXPECT_EXIT(installAndWaitForTheEnd(" startmenu printer", target.string()), ::testing::ExitedWithCode(0), "");

    ASSERT_TRUE(installEventually([&] { return fs::exists(marker); })) << "the installed program was not started";
    EXPECT_EQ(readFile(marker), "0\n") << "started without arguments";
    EXPECT_TRUE(fs::is_directory(target));
    const std::string entry = readFile(home() / ".local/share/applications/pellora.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (target / "Harrowin").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_FALSE(fs::exists(home() / "Desktop/pellora.desktop")) << "the desktop icon was not asked for";
    // What tells the next start that the application is installed was kept.
    const std::string state = readFile(home() / ".local/share/Pellora/core/state.json");
    EXPECT_NE(state.find(R"(\"path\":\")" + target.string() + R"(\")"), std::string::npos) << state;
}

TEST_F(InstallHandOverTest, RunningWithoutInstallStartsTheApplicationAndEndsTheProcessInstallingNothing)
{
    const fs::path program = writeRelaunchProgram();
    const fs::path marker = home() / "relaunched";
    core_test::writeAnswers(R"({"main": {"installed": false}, "install": {"relaunch": ")" + program.string() + R"("}})");

    EXPECT_EXIT(runWithoutInstallAndWaitForTheEnd(), ::testing::ExitedWithCode(0), "");

    ASSERT_TRUE(installEventually([&] { return fs::exists(marker); })) << "the application was not started";
    EXPECT_EQ(readFile(marker), "0\n") << "started without arguments";
    EXPECT_FALSE(fs::exists(home() / ".local/share/applications/pellora.desktop"));
    EXPECT_FALSE(fs::exists(home() / ".local/opt/Pellora"));
    // The child's store writes state.json; nothing in it may say installed.
    const fs::path state = home() / ".local/share/Pellora/core/state.json";
    EXPECT_TRUE(!fs::exists(state) || readFile(state).find(R"("install")") == std::string::npos) << readFile(state);
}

} // namespace
