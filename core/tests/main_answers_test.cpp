// What the main window polls: the "main" and "update" areas of the answers
// file, through the core's C interface as the user interface calls it.

#include "core/stand_in.h"
#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using core_test::Mailbox;
using core_test::syncText;

// Each test writes an answers file under a temporary home, calls the wire_main_ exports and
// compares the text that comes back. Synchronous exports are read through syncText, while those
// that take a port go through async, which returns the message posted there, such as "[0, value]".
// SetUp installs the hook behind those posts, so it has to run before any such call. An answers
// file written in the middle of a test changes what the calls after it return, with no restart in
// between.
class MainAnswersTest : public test_support::TempHomeTest {
protected:
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // The callable gets the port its answer is to be posted to. The returned text keeps the
    // leading code, so an empty error reads "[0, ]" here, where a synchronous export would give
    // "".
    template <class F>
    static std::string async(F call)
    {
        return core_test::answerOf(call);
    }

    // The order matters to the caller: entry 0 is searched for fragments, and entries 1 to 6 are
    // compared as one list. A new entry needs a matching value in both expected lists.
    static std::vector<std::string> answers()
    {
        return {
            async([](int64_t p) { wire_main_get_connect_status(p); }),
            async([](int64_t p) { wire_main_get_error(p); }),
            syncText(wire_main_is_installed()),
            syncText(wire_main_is_can_screen_recording(false)),
            syncText(wire_main_is_process_trusted(false)),
            syncText(wire_main_is_can_input_monitoring(false)),
            syncText(wire_main_get_new_version()),
        };
    }
};

TEST_F(MainAnswersTest, TheMainAndUpdateAreasScriptWhatTheMainWindowPolls)
{
    // Taken before this test writes an answers file, so these are the values used when nothing is
    // scripted.
    const auto defaults = answers();
    EXPECT_NE(defaults[0].find(R"("status_num":1)"), std::string::npos) << defaults[0];
    EXPECT_NE(defaults[0].find(R"("video_conn_count":0)"), std::string::npos) << defaults[0];
    // Entry 0 is skipped because its JSON is matched by fragments above, which leaves its other
    // keys and their order free.
    EXPECT_EQ(std::vector<std::string>(defaults.begin() + 1, defaults.end()),
              (std::vector<std::string>{"[0, ]", "true", "true", "true", "true", ""}));

    // Of the permissions only accessibility is turned off. It shows up in
    // wire_main_is_process_trusted, the fourth entry, while screen recording and input monitoring
    // stay "true".
    core_test::writeAnswers(R"({"main": {"status_num": -1, "video_conn_count": 3, "error": "Broken pipe",
        "installed": false, "permissions": {"accessibility": false}}, "update": {"new_version": "9.9.9"}})");
    const auto scripted = answers();
    EXPECT_NE(scripted[0].find(R"("status_num":-1)"), std::string::npos) << scripted[0];
    EXPECT_NE(scripted[0].find(R"("video_conn_count":3)"), std::string::npos) << scripted[0];
    EXPECT_EQ(std::vector<std::string>(scripted.begin() + 1, scripted.end()),
              (std::vector<std::string>{"[0, Broken pipe]", "false", "true", "false", "true", "9.9.9"}))
        << "an unlisted permission stays granted";
}

// Each answer reads the answers file of the HOME of that moment: a change of
// HOME (another user's start, the next test) finds that HOME's file.
TEST_F(MainAnswersTest, AnswersComeFromTheFileOfTheCurrentHome)
{
    core_test::writeAnswers(R"({"update": {"new_version": "1.1.1"}})");
    EXPECT_EQ(syncText(wire_main_get_new_version()), "1.1.1");
    {
        // From here to the end of the block HOME points to another directory; the end of the block
        // brings the first one back, which the last two checks rely on.
        test_support::TempHome other;
        EXPECT_EQ(core::stateDirectory(), other.path() / ".local" / "share" / "Pellora" / "core");
        EXPECT_EQ(syncText(wire_main_is_installed()), "true") << "no file there: the defaults";
        EXPECT_EQ(syncText(wire_main_get_new_version()), "");
        core_test::writeAnswers(R"({"update": {"new_version": "2.2.2"}})");
        EXPECT_EQ(syncText(wire_main_get_new_version()), "2.2.2");
    }
    EXPECT_EQ(core::stateDirectory(), home() / ".local" / "share" / "Pellora" / "core");
    // Still 1.1.1 and not 2.2.2: the write inside the block went to the other home's file and left
    // this one alone.
    EXPECT_EQ(syncText(wire_main_get_new_version()), "1.1.1");
}

TEST_F(MainAnswersTest, TheDaemonIsInstalledWhenAServiceAnswersUnlessScripted)
{
    // No service listens in this test's private /tmp.
    EXPECT_EQ(syncText(wire_main_is_installed_daemon(false)), "false");
    // Nothing about the service changes between the two checks, so the second result can come only
    // from the script.
    core_test::writeAnswers(R"({"main": {"daemon_installed": true}})");
    EXPECT_EQ(syncText(wire_main_is_installed_daemon(false)), "true");
}

TEST_F(MainAnswersTest, RemoteInputMakesTheMouseTimeTheTimeOfTheLastCheck)
{
    // Wall-clock milliseconds since the epoch, the same scale as the mouse time it is compared
    // with below.
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The check comes first on purpose: it shows that a check without remote input leaves the time
    // at zero.
    async([](int64_t p) { wire_main_check_mouse_time(p); });
    EXPECT_EQ(async([](int64_t p) { wire_main_get_mouse_time(p); }), "[0, 0.000000]") << "no remote input by default";

    core_test::writeAnswers(R"({"main": {"remote_input": true}})");
    // The two clock readings enclose the check, so the recorded time must lie between them,
    // whatever the speed of the machine.
    const auto before = nowMs();
    async([](int64_t p) { wire_main_check_mouse_time(p); });
    const auto after = nowMs();
    const std::string answer = async([](int64_t p) { wire_main_get_mouse_time(p); });
    // In an answer such as "[0, 1500.000000]" the number starts after the only space, and stod
    // stops at the closing bracket, giving 1500.
    const double at = std::stod(answer.substr(answer.find(' ') + 1));
    EXPECT_GE(at, static_cast<double>(before)) << answer;
    EXPECT_LE(at, static_cast<double>(after)) << answer;
}

TEST_F(MainAnswersTest, TwoInputSourcesAndTheKeyboardLayoutTypeKeptInTheStoredState)
{
    EXPECT_EQ(syncText(wire_main_supported_input_source()),
              R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
    EXPECT_EQ(syncText(wire_get_local_kb_layout_type()), "") << "none chosen yet";
    // Waiting for the answer puts the change before the reads below, both the one through the
    // export and the one of the file.
    async([](int64_t p) { wire_set_local_kb_layout_type(p, core_test::text("Not ISO")); });
    EXPECT_EQ(syncText(wire_get_local_kb_layout_type()), "Not ISO");
    std::ostringstream stored;
    // If the file cannot be opened, nothing is copied and the text stays empty, so the search
    // below fails instead of passing by accident.
    stored << std::ifstream(core::stateDirectory() / "state.json").rdbuf();
    EXPECT_NE(stored.str().find("Not ISO"), std::string::npos) << stored.str();
}

} // namespace
