// The install side of the stand-in: the offered folder and options, and an
// installation that makes the folder and the menu and desktop entries.

#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using core_test::Mailbox;
using core_test::syncText;

std::string readFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

TEST_F(InstallTest, InstallingWritesTheAskedEntriesAndMarksTheApplicationInstalled)
{
    core_test::writeAnswers(R"({"main": {"installed": false}})");
    fs::create_directories(home() / ".config");
    std::ofstream(home() / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    const fs::path target = home() / "my apps" / "Pellora";
    ASSERT_EQ(syncText(wire_main_is_installed()), "false");

    EXPECT_EQ(installMe(" startmenu printer", target.string()), "[0, null]");
    EXPECT_TRUE(fs::is_directory(target));
    const std::string entry = readFile(home() / ".local/share/applications/pellora.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (target / "Harrowin").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_FALSE(fs::exists(home() / "Schreibtisch/pellora.desktop")) << "the desktop icon was not asked for";
    EXPECT_EQ(syncText(wire_main_is_installed()), "true");

    EXPECT_EQ(installMe(" desktopicon", target.string()), "[0, null]");
    EXPECT_TRUE(fs::exists(home() / "Schreibtisch/pellora.desktop")) << "the folder xdg-user-dirs names";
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
    for (const auto& row : rows) {
        const fs::path target = home() / row.folder;
        ASSERT_EQ(installMe(" startmenu", target.string()), "[0, null]") << row.folder;
        const std::string entry = readFile(home() / ".local/share/applications/pellora.desktop");
        const std::string expected = std::string("Exec=") + row.exec;
        // The rows hold the part after HOME.
        std::string withHome = expected;
        const size_t slash = withHome.find('/');
        withHome.insert(slash, home().string());
        EXPECT_NE(entry.find(withHome + "\n"), std::string::npos) << row.folder << "\n" << entry;
    }
}

} // namespace
