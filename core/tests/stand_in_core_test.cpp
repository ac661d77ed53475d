/*
 * Calls the core through its exported C functions and checks the replies, the state file and the
 * call log. Synchronous results are read at once with syncText, while asynchronous ones go to a
 * port of their own, where the fixture waits in the Mailbox for the posted reply. The fixture
 * tests share the core of one process, so a fresh temporary home is what separates their files,
 * and some tests open a second home to start again from nothing. State files written by hand must
 * be in place before the first call that reads them. The last tests follow a whole session through
 * the events on its stream port.
 */
#include "core/stand_in.h"

#include "core/core_exports.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/files.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace {

using core_test::Mailbox;
using core_test::text;
using core_test::syncText;

using test_support::readFile;

// Sends everything the core posts to the Mailbox, which `async` depends on: without the hook it
// would find no reply to return.
class StandInCoreTest : public test_support::TempHomeTest {
protected:
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // Runs an async call and answers its reply as text.
    template <class F>
    std::string async(F call)
    {
        // A new port for each call keeps the wait below from picking up the reply to some other
        // call.
        const int64_t port = core_test::newPort();
        call(port);
        // Waiting also orders the tests: a statement after `async` runs once the reply is there.
        // If none came, the placeholder text fails the comparison readably instead of calling
        // front() on an empty vector.
        auto msgs = Mailbox::instance().waitFor(port, 1);
        return msgs.empty() ? std::string("<no reply>") : msgs.front();
    }
};

// Looks symbols up without calling them, so it needs neither the hook nor a temporary home.
TEST(CoreApiTable, EveryFunctionOfTheTableAndEveryExtraSymbolIsExported)
{
    std::ifstream in(PELLORA_CORE_API_TABLE_PATH);
    // Ends the test here, because parsing a stream that failed to open would throw instead of
    // reporting the cause.
    ASSERT_TRUE(in) << "the API table must be readable";
    const auto table = nlohmann::json::parse(in);
    std::set<std::string> names;
    std::vector<std::string> missing;
    for (const auto& fn : table) {
        const std::string name = fn.at("name").get<std::string>();
        // insert() answers false in `second` for a name already in the set, so a duplicate is
        // reported and the loop still goes on to the other entries.
        EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
        // The search covers the symbols the running program exposes dynamically, so being compiled
        // in is not enough. An entry named main_get_options is looked up as wire_main_get_options.
        if (!::dlsym(RTLD_DEFAULT, ("wire_" + name).c_str())) {
            missing.push_back("wire_" + name);
        }
    }
    // These names are looked up exactly as written, without the wire_ prefix that the table's
    // entries get.
    for (const char* extra : {"new_uint_8_list_0", "new_int_32_list_0", "new_StringList_0", "free_WireSyncReturn",
                              "store_post_object_hook", "session_get_rgba", "pellora_core_main",
                              "handle_applicationShouldOpenUntitledFile"}) {
        if (!::dlsym(RTLD_DEFAULT, extra)) {
            missing.push_back(extra);
        }
    }
    // The loop would pass with a shortened table, so the count is pinned as well. Adding or
    // removing a function means changing this number.
    EXPECT_EQ(table.size(), 291u) << "the core API has 291 functions";
    EXPECT_TRUE(missing.empty()) << "missing exports: " << ::testing::PrintToString(missing);
}

// Takes each key through three states: untouched, stored and cleared. For custom_image_quality the
// answers are 50, then 75, then 50 again.
TEST_F(StandInCoreTest, AFreshHomeAnswersTheStartingUserDefaultsUntilOneIsStored)
{
    // In each row the stored value differs from the initial one, so a write that got lost shows up
    // at the second check.
    const struct {
        const char* key;
        const char* initial;
        const char* stored;
    } rows[] = {
        {"view_style", "original", "adaptive"},
        {"scroll_style", "scrollauto", "scrollbar"},
        {"image_quality", "balanced", "low"},
        {"codec-preference", "auto", "vp9"},
        {"custom_image_quality", "50", "75"},
        {"custom-fps", "30", "60"},
        {"trackpad-speed", "100", "250"},
        // The on/off defaults start off.
        {"show_remote_cursor", "", "Y"},
        {"enable-file-copy-paste", "", "N"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(syncText(wire_main_get_user_default_option(text(row.key))), row.initial);
        // The reply is awaited before the synchronous read that follows, so that read can't
        // overtake the write.
        async([&row](int64_t p) { wire_main_set_user_default_option(p, text(row.key), text(row.stored)); });
        EXPECT_EQ(syncText(wire_main_get_user_default_option(text(row.key))), row.stored);
        // Clearing a default gives its starting value back.
        async([&row](int64_t p) { wire_main_set_user_default_option(p, text(row.key), text("")); });
        EXPECT_EQ(syncText(wire_main_get_user_default_option(text(row.key))), row.initial);
    }
}

// Writes one value to each kind of store, then switches homes and back, which stands for a restart
// within a single process.
TEST_F(StandInCoreTest, EveryStoreKeepsItsValuesAcrossARestartUnderTheSameHome)
{
    // The leading 0 marks success and null is the result of a call that returns nothing. Failures
    // start with 1 instead.
    EXPECT_EQ(async([](int64_t p) { wire_main_set_local_option(p, text("theme"), text("dark")); }), "[0, null]");
    async([](int64_t p) { wire_main_set_option(p, text("allow-websocket"), text("Y")); });
    async([](int64_t p) { wire_main_set_user_default_option(p, text("view_style"), text("adaptive")); });
    async([](int64_t p) { wire_set_local_gui_option(p, text("wm_Main"), text("{\"x\":1}")); });
    // The umlaut checks that text outside ASCII survives being written to the file and read back.
    async([](int64_t p) { wire_main_set_peer_option(p, text("123456789"), text("alias"), text("büro")); });

    // Another HOME shows none of it ...
    {
        // Lives only to the end of this block. The reads after it rely on its destruction bringing
        // the first home back.
        test_support::TempHome other;
        EXPECT_EQ(syncText(wire_main_get_local_option(text("theme"))), "");
        // An option that was not set answers the empty text, which prints as nothing after the
        // comma, and not as null.
        EXPECT_EQ(async([](int64_t p) { wire_main_get_option(p, text("allow-websocket")); }), "[0, ]");
    }
    // ... and coming back reads everything from the files again.
    EXPECT_EQ(syncText(wire_main_get_local_option(text("theme"))), "dark");
    EXPECT_EQ(async([](int64_t p) { wire_main_get_option(p, text("allow-websocket")); }), "[0, Y]");
    EXPECT_EQ(syncText(wire_main_get_user_default_option(text("view_style"))), "adaptive");
    EXPECT_EQ(syncText(wire_get_local_gui_option(text("wm_Main"))), "{\"x\":1}");
    EXPECT_EQ(syncText(wire_main_get_peer_option_sync(text("123456789"), text("alias"))), "büro");

    // Setting the empty text clears the option.
    async([](int64_t p) { wire_main_set_local_option(p, text("theme"), text("")); });
    EXPECT_EQ(syncText(wire_main_get_local_option(text("theme"))), "");
}

// Tells a rewrite from a skipped write by the file's inode: storing an equal value must keep it,
// storing or clearing a different one must change it.
TEST_F(StandInCoreTest, TheStateFileIsRewrittenOnlyWhenAValueChanges)
{
    const auto stateFile = [] { return core::stateDirectory() / "state.json"; };
    // Every write replaces the file, so a new inode means a rewrite.
    const auto inode = [&] {
        struct stat st {};
        // A missing file answers 0, which the assertion after the first write rules out. Otherwise
        // two missing files would compare equal and pass for an unchanged one.
        return ::stat(stateFile().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    async([](int64_t p) { wire_main_set_local_option(p, text("lang"), text("de")); });
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    async([](int64_t p) { wire_main_set_local_option(p, text("lang"), text("de")); });
    // Clearing a key that has no value leaves the state as it was, so this must not cause a write
    // either.
    async([](int64_t p) { wire_main_set_local_option(p, text("never-set"), text("")); });
    EXPECT_EQ(inode(), first) << "nothing changed";
    async([](int64_t p) { wire_main_set_local_option(p, text("lang"), text("fr")); });
    const ino_t second = inode();
    EXPECT_NE(second, first);
    async([](int64_t p) { wire_main_set_local_option(p, text("lang"), text("")); });
    EXPECT_NE(inode(), second) << "clearing a set value is a change";
    EXPECT_EQ(syncText(wire_main_get_local_option(text("lang"))), "");
}

// Writing a stored document out again recurses once per level, and an
// indented file grows with the square of its depth: a state file nested
// beyond the bound is refused whole, and the state is written compactly.
TEST_F(StandInCoreTest, AStateFileNestedTooDeeplyIsRefusedWholeWithOneWarning)
{
    // `levels` counts every object and array, the outer object included.
    const auto nested = [](int levels) {
        // The outer object and "options" take up two levels, so 128 levels leave 126 nested arrays
        // and 129 leave 127.
        const int arrays = levels - 2;
        // "lang" sits near the top, outside the deep branch. Losing it shows that the whole file
        // was refused and not only the part nested too deeply.
        return R"({"local_options":{"lang":"de"},"options":{"a":)" + std::string(static_cast<size_t>(arrays), '[') +
               std::string(static_cast<size_t>(arrays), ']') + "}}";
    };
    const struct {
        const char* name;
        int levels;
        bool used;
    } rows[] = {
        {"at the bound", 128, true},
        {"one level more", 129, false},
        {"deep enough to overflow the stack when written", 20000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a home of its own, so that its file is loaded afresh and its warning is
        // counted apart from the other rows.
        test_support::TempHome home;
        // An ofstream creates no directories, so without this the file would silently not be
        // written.
        std::filesystem::create_directories(core::stateDirectory());
        const std::string file = nested(row.levels);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the core reads it.
        std::ofstream(core::stateDirectory() / "state.json") << file;

        // Capturing starts before the first call that loads the file, since that is where the
        // warning is expected.
        core_test::StderrCapture err;
        EXPECT_EQ(syncText(wire_main_get_local_option(text("lang"))), row.used ? "de" : "");
        const std::string options = async([](int64_t p) { wire_main_get_options(p); });
        EXPECT_EQ(options.find(R"("a":)") != std::string::npos, row.used) << "nothing of a refused file is used";
        const auto lines = err.lines();
        if (row.used) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_NE(lines[0].find((core::stateDirectory() / "state.json").string()), std::string::npos);
            EXPECT_NE(lines[0].find("nested deeper than 128 levels"), std::string::npos) << lines[0];
        }

        // Changes a value to force the state out to disk, which gives the checks below a written
        // file to measure. After a refusal this also shows that the store still accepts values.
        async([](int64_t p) { wire_main_set_local_option(p, text("theme"), text("dark")); });
        const std::string written = readFile(core::stateDirectory() / "state.json");
        // The 64 bytes leave room for the new "theme" entry. At 128 levels the file has only a few
        // hundred bytes, and line breaks with growing indents would add thousands.
        EXPECT_LT(written.size(), file.size() + 64) << "written without indentation";
        // When the written state has no "options", operator[] on this temporary inserts null and
        // contains() answers false, so a refused row needs no special case.
        EXPECT_EQ(nlohmann::json::parse(written)["options"].contains("a"), row.used);
        // The count must stay at 0 for a used file and at 1 for a refused one, even after the
        // further calls and the write.
        EXPECT_EQ(err.lines().size(), lines.size()) << "one warning, not one per use";
    }
}

// Every confidential value passed here contains the word "secret", so a single search through the
// joined log covers all of them.
TEST_F(StandInCoreTest, SecretsStayOutOfTheStateFileAndTheCallLog)
{
    async([](int64_t p) { wire_main_set_permanent_password(p, text("hunter2-secret")); });
    async([](int64_t p) { wire_main_set_option(p, text("proxy-password"), text("proxy-secret")); });
    async([](int64_t p) { wire_main_set_local_option(p, text("access_token"), text("bearer-secret")); });
    async([](int64_t p) { wire_main_set_local_option(p, text("lang"), text("de")); });
    // The key contains "password" but its value is a plain length. Hiding values by that word
    // alone would mask this one too, which a check below rules out.
    async([](int64_t p) { wire_main_set_option(p, text("temporary-password-length"), text("8")); });
    // Sixteen raw bytes form a session id. No session is added under it here, yet the calls that
    // name it are still expected in the log.
    const std::string session(16, '\x02');
    async([&](int64_t p) { wire_session_input_string(p, core_test::uuid(session), text("typed-secret")); });
    async([&](int64_t p) {
        wire_session_send_terminal_input(p, core_test::uuid(session), 1, text("sudo-secret\n"));
    });
    // Shows that the password did arrive and can be read back, so its absence from the state file
    // doesn't merely come from a lost call.
    EXPECT_EQ(async([](int64_t p) { wire_main_get_permanent_password(p); }), "[0, hunter2-secret]");

    const std::string state = readFile(core::stateDirectory() / "state.json");
    EXPECT_EQ(state.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(state.find("proxy-secret"), std::string::npos);

    const auto log = core::readCallLog();
    std::string all;
    for (const auto& line : log) {
        all += line + "\n";
    }
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    // An ordinary option is logged with its value readable. The search is for the entire entry, so
    // the order of the keys matters as well.
    EXPECT_NE(all.find(R"({"fn":"main_set_local_option","args":{"key":"lang","value":"de"}})"), std::string::npos)
        << all;
    EXPECT_NE(all.find(R"({"fn":"main_set_permanent_password","args":{"password":"***"}})"), std::string::npos)
        << all;
    EXPECT_NE(all.find(R"({"fn":"main_set_option","args":{"key":"temporary-password-length","value":"8"}})"),
              std::string::npos)
        << "a length is no secret: " << all;
    EXPECT_NE(all.find(R"("fn":"session_input_string")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("fn":"session_send_terminal_input")"), std::string::npos) << all;
    // Queries are not inputs or actions.
    EXPECT_EQ(all.find("main_get_permanent_password"), std::string::npos);
}

// Another user of the machine reads nothing from the log, and the log never
// spells what was typed: not the two-factor code, not the keys one by one.
TEST_F(StandInCoreTest, TheCallLogIsTheUsersAloneAndHidesTwoFactorCodesAndWhichKeysWerePressed)
{
    // A log left wider by an older run is narrowed when it is opened.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::callLogPath()) << "";
    // Gives group and others read access, which opening the log must take away: the check further
    // down expects 0600.
    std::filesystem::permissions(core::callLogPath(), std::filesystem::perms(0644));

    const std::string session(16, '\x04');
    // Builds a new record on every use, because the core releases the argument records it is given
    // and one can't be passed twice.
    const auto id = [&] { return core_test::uuid(session); };
    async([&](int64_t p) { wire_session_send2fa(p, id(), text("246810"), true); });
    async([&](int64_t p) { wire_session_handle_gui_key_event(p, id(), text("q"), 20, 2, true); });
    async([&](int64_t p) { wire_session_handle_gui_raw_key_event(p, id(), text("KeyW"), 25, 17, 0, false); });
    async([&](int64_t p) { wire_session_input_key(p, id(), text("VK_E"), true, true, false, true, false, false); });
    // The log is read only once the core's pending tasks are done. If they don't finish in time
    // the test stops here instead of judging a partial log.
    ASSERT_TRUE(core::drainCoreTasks(5000));

    std::string all;
    for (const auto& line : core::readCallLog()) {
        all += line + "\n";
    }
    // Sixteen bytes of 0x04 give 32 hex digits, grouped 8-4-4-4-12.
    const std::string sid = R"("sessionId":"04040404-0404-0404-0404-040404040404")";
    // Fields that would reveal the key are masked while modifiers, lock modes and direction stay
    // readable. A masked number becomes a text: the 20 passed as usbHid is logged as "***", while
    // lockModes keeps its plain 2.
    for (const std::string& line : {
             R"({"fn":"session_send2fa","args":{)" + sid + R"(,"code":"***","trustThisDevice":true}})",
             R"({"fn":"session_handle_gui_key_event","args":{)" + sid +
                 R"(,"character":"***","usbHid":"***","lockModes":2,"downOrUp":true}})",
             R"({"fn":"session_handle_gui_raw_key_event","args":{)" + sid +
                 R"(,"name":"***","platformCode":"***","positionCode":"***","lockModes":0,"downOrUp":false}})",
             R"({"fn":"session_input_key","args":{)" + sid +
                 R"(,"name":"***","down":true,"press":true,"alt":false,"ctrl":true,"shift":false,"command":false}})",
         }) {
        EXPECT_NE(all.find(line), std::string::npos) << line << "\nin\n" << all;
    }
    EXPECT_EQ(std::filesystem::status(core::callLogPath()).permissions(), std::filesystem::perms(0600));

    // A fresh log is created private too.
    test_support::TempHome home;
    // A single call under the new home must give exactly one entry, which also shows that the
    // entries above don't carry over.
    async([&](int64_t p) { wire_session_input_key(p, id(), text("VK_A"), true, true, false, false, false, false); });
    ASSERT_TRUE(core::drainCoreTasks(5000));
    ASSERT_EQ(core::readCallLog().size(), 1u);
    EXPECT_EQ(std::filesystem::status(core::callLogPath()).permissions(), std::filesystem::perms(0600));
    async([&](int64_t p) { wire_session_close(p, id()); });
}

// Each kind of argument reaches the log under its own name, in the table's
// order, as the JSON of its type.
TEST_F(StandInCoreTest, TheCallLogWritesEveryArgumentByNameAsItsType)
{
    const std::string session(16, '\x03');
    // `call` may make several calls, and `line` then holds one entry for each, separated by line
    // breaks. It is the complete log expected, not an excerpt.
    struct Row {
        const char* what;
        std::function<void()> call;
        const char* line;
    };
    const Row rows[] = {
        {"texts, a session id, flags, a secret and an absent optional text",
         [&] {
             // The last argument is a null pointer and is logged as null, which keeps an absent
             // text apart from an empty one. The password "pw" becomes "***".
             syncText(wire_session_add_sync(core_test::uuid(session), text("555"), true, false, false, false, false,
                                            text("sw"), true, text("pw"), false, nullptr));
         },
         R"({"fn":"session_add_sync","args":{"sessionId":"03030303-0303-0303-0303-030303030303","id":"555",)"
         R"("isFileTransfer":true,"isViewCamera":false,"isPortForward":false,"isRdp":false,"isTerminal":false,)"
         R"("switchUuid":"sw","forceRelay":true,"password":"***","isSharedPassword":false,"connToken":null}})"},
        {"an integer and a list of integers",
         [&] {
             // The list comes from the core's own allocator, is filled in and then handed over
             // with the call, so nothing frees it here. The -1 checks that the sign is kept.
             wire_int_32_list* displays = new_int_32_list_0(2);
             displays->ptr[0] = 0;
             displays->ptr[1] = -1;
             async([&](int64_t p) {
                 wire_session_start_with_displays(p, core_test::uuid(session), text("555"), displays);
             });
             async([&](int64_t p) { wire_session_set_trackpad_speed(p, core_test::uuid(session), -7); });
         },
         R"({"fn":"session_start_with_displays","args":{"sessionId":"03030303-0303-0303-0303-030303030303",)"
         R"("id":"555","displays":[0,-1]}})"
         "\n"
         R"({"fn":"session_set_trackpad_speed","args":{"sessionId":"03030303-0303-0303-0303-030303030303",)"
         R"("value":-7}})"},
        {"a list of texts",
         [&] {
             // Each element is a text record of its own, so both slots must be set before the list
             // is passed on.
             wire_StringList* favs = new_StringList_0(2);
             favs->ptr[0] = text("1");
             favs->ptr[1] = text("2");
             async([&](int64_t p) { wire_main_store_fav(p, favs); });
         },
         R"({"fn":"main_store_fav","args":{"favs":["1","2"]}})"},
    };
    for (const Row& row : rows) {
        // A fresh home means an empty log, which lets the comparison below cover the whole
        // content: one extra entry fails the row.
        test_support::TempHome home;
        row.call();
        ASSERT_TRUE(core::drainCoreTasks(5000));
        std::string all;
        for (const auto& line : core::readCallLog()) {
            // Puts the line break between entries and not after the last, so two entries A and B
            // give "A\nB", the form used in `line`.
            all += (all.empty() ? "" : "\n") + line;
        }
        EXPECT_EQ(all, row.line) << row.what;
    }
    async([&](int64_t p) { wire_session_close(p, core_test::uuid(session)); });
}

// A function the stand-in gives no behaviour still answers, with the
// neutral value of its result type.
TEST_F(StandInCoreTest, APeersRecordHoldsWhatASessionReportedAndItsPortForwards)
{
    // The directory and file are made before the first call under this home, so the core finds the
    // peer when it loads its state.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json") << R"({"peers":{"111":{
        "info":{"username":"ann","hostname":"box","platform":"Windows"},
        "options":{"alias":"Office"},
        "port_forwards":[[8080,"localhost",80]]}}})";
    const auto known = nlohmann::json::parse(syncText(wire_main_get_peer_sync(text("111"))));
    EXPECT_EQ(known["info"], nlohmann::json::parse(R"({"username":"ann","hostname":"box","platform":"Windows"})"));
    EXPECT_EQ(known["port_forwards"], nlohmann::json::parse(R"([[8080,"localhost",80]])"));
    // The record repeats nested values at its top level: the alias comes from "options" and the
    // hostname from "info".
    EXPECT_EQ(known["alias"], "Office");
    EXPECT_EQ(known["hostname"], "box");

    // A peer the state doesn't know still gets a complete record, with empty texts and an empty
    // list, so a reader finds the same keys either way.
    const auto unknown = nlohmann::json::parse(syncText(wire_main_get_peer_sync(text("222"))));
    EXPECT_EQ(unknown["info"], nlohmann::json::parse(R"({"username":"","hostname":"","platform":""})"))
        << "no session reached it yet";
    EXPECT_EQ(unknown["port_forwards"], nlohmann::json::array());
    EXPECT_EQ(unknown["hostname"], "test-peer") << "the keys it had keep their defaults";
    EXPECT_EQ(syncText(wire_main_get_peer_option_sync(text("222"), text("alias"))), "");
    EXPECT_EQ(syncText(wire_main_get_peer_gui_option_sync(text("222"), text("wm_RemoteDesktop"))), "");
    // The three lookups of 222 above must not have created a record for it.
    EXPECT_EQ(async([](int64_t p) { wire_main_peer_exists(p, text("222")); }), "[0, false]")
        << "asking stores nothing";
}

// The answer follows the environment at the time of each call, so the rows can change the
// variables between calls in one process.
TEST_F(StandInCoreTest, WaylandOnlyInAWaylandDesktopSession)
{
    // Put back as they were, set or not.
    const auto saved = [](const char* name) {
        const char* v = std::getenv(name);
        // Copies the value, since the pointer from getenv may not survive a later setenv. nullopt
        // keeps an unset variable apart from one set to the empty text.
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name, v->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const std::optional<std::string> type = saved("XDG_SESSION_TYPE");
    const std::optional<std::string> display = saved("WAYLAND_DISPLAY");
    // Both conditions are needed: the session type must be wayland and the display must not be
    // empty. An x11 session with wayland-0 set answers false.
    const struct {
        const char* sessionType;
        const char* waylandDisplay;
        const char* answer;
    } rows[] = {
        {"wayland", "wayland-0", "true"},
        {"x11", "wayland-0", "false"},
        {"wayland", "", "false"},
        {"", "", "false"},
    };
    for (const auto& row : rows) {
        ::setenv("XDG_SESSION_TYPE", row.sessionType, 1);
        ::setenv("WAYLAND_DISPLAY", row.waylandDisplay, 1);
        EXPECT_EQ(syncText(wire_main_current_is_wayland()), row.answer) << row.sessionType << " " << row.waylandDisplay;
    }
    // The loop uses EXPECT and not ASSERT, so a failing row doesn't skip putting the variables
    // back.
    restore("XDG_SESSION_TYPE", type);
    restore("WAYLAND_DISPLAY", display);
}

TEST_F(StandInCoreTest, FunctionsWithoutBehaviourAnswerTheNeutralValueOfTheirResult)
{
    struct Row {
        const char* result;
        std::function<std::string()> call;
        const char* answer;
    };
    // A plain text answers empty and an optional one answers null, hence "[0, ]" beside "[0,
    // null]". The "void" row is a synchronous call, so its answer has no leading status.
    const Row rows[] = {
        {"text", [&] { return async([](int64_t p) { wire_main_get_async_status(p); }); }, "[0, ]"},
        {"bool", [&] { return async([](int64_t p) { wire_main_get_proxy_status(p); }); }, "[0, false]"},
        {"usize", [&] { return async([](int64_t p) { wire_cm_get_clients_length(p); }); }, "[0, 0]"},
        {"text?", [&] { return async([](int64_t p) { wire_main_get_http_status(p, text("http://x")); }); },
         "[0, null]"},
        {"void", [] { return syncText(wire_main_init_input_source()); }, "null"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.answer) << row.result;
    }
}

// A synchronous failure clears the flag and returns the message as its text. An asynchronous one
// posts 1, the kind of error, the message and null.
TEST_F(StandInCoreTest, FailuresComeBackInTheFormOfTheirMode)
{
    const std::string unknown(16, '\x01');
    // Starts as true so that the check for false proves the call changed it. It is set again
    // before the second use for the same reason.
    bool ok = true;
    const std::string message = syncText(wire_session_get_conn_token(core_test::uuid(unknown)), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "no session 01010101-0101-0101-0101-010101010101");

    const std::string reply = async([&](int64_t p) {
        wire_session_login(p, core_test::uuid(unknown), text(""), text(""), text("x"), false);
    });
    EXPECT_EQ(reply, "[1, SESSION, no session 01010101-0101-0101-0101-010101010101, null]");

    // A session id that is not 16 bytes fails before any handler runs.
    ok = true;
    // "short" has 5 bytes. The asynchronous form reports CORE and not SESSION, because the length
    // is checked before a session is looked up.
    EXPECT_EQ(syncText(wire_session_get_conn_token(core_test::uuid("short")), &ok), "a session id must be 16 bytes");
    EXPECT_FALSE(ok);
    EXPECT_EQ(async([](int64_t p) { wire_session_close(p, core_test::uuid("short")); }),
              "[1, CORE, a session id must be 16 bytes, null]");
}

TEST_F(StandInCoreTest, EveryArgumentRecordIsReleasedByTheCoreExactlyOnce)
{
    // Lets work left from earlier finish first, so that no late release falls between the two
    // counts.
    ASSERT_TRUE(core::drainCoreTasks(5000));
    const auto before = core::recordCounts();
    syncText(wire_main_get_local_option(text("a")));
    async([](int64_t p) { wire_main_set_local_option(p, text("b"), text("")); });
    syncText(wire_main_get_app_name_sync());
    ASSERT_TRUE(core::drainCoreTasks(5000));
    const auto after = core::recordCounts();
    // One text for the read, two for the write and none for the app name make 3. The differences
    // are compared because the counters run on from earlier calls.
    EXPECT_EQ(after.allocated - before.allocated, 3);
    EXPECT_EQ(after.released - before.released, 3);
}

// Each of the first three parts has room for three digits, so 1.10.0 gives 1010000 and ranks above
// 1.2.3 with 1002003, where comparing the texts would order them the other way.
TEST_F(StandInCoreTest, VersionNumbersOrderAsReleasesDo)
{
    struct Row {
        const char* version;
        int64_t number;
    };
    for (const Row& row : {Row{"1.2.3", 1002003}, Row{"1.2", 1002000}, Row{"1.10.0", 1010000},
                           Row{"1.2.3.4", 1002007}, Row{"", 0}}) {
        EXPECT_EQ(syncText(wire_version_to_number(text(row.version))), std::to_string(row.number)) << row.version;
    }
}

TEST_F(StandInCoreTest, LocalDirectoriesAreListedForTheFilePanes)
{
    test_support::TempDir dir;
    std::ofstream(dir.path() / "a.txt") << "abc";
    std::ofstream(dir.path() / ".hidden") << "x";
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string session(16, '\x02');
    struct Row {
        bool showHidden;
        std::set<std::string> names;
    };
    // The names are compared as sets, so the order of the listing doesn't matter, but a missing or
    // additional name does.
    for (const Row& row : {Row{false, {"a.txt", "sub"}}, Row{true, {"a.txt", "sub", ".hidden"}}}) {
        const std::string reply = async([&](int64_t p) {
            wire_session_read_local_dir_sync(p, core_test::uuid(session), text(dir.path().string()), row.showHidden);
        });
        ASSERT_EQ(reply.rfind("[0, ", 0), 0u) << reply;
        // Cuts off the four characters "[0, " in front and the closing bracket behind, five in
        // all, which leaves the JSON object.
        const auto listing = nlohmann::json::parse(reply.substr(4, reply.size() - 5));
        EXPECT_EQ(listing.at("id"), 0);
        EXPECT_EQ(listing.at("path"), dir.path().string());
        std::set<std::string> names;
        for (const auto& e : listing.at("entries")) {
            names.insert(e.at("name").get<std::string>());
            if (e.at("name") == "a.txt") {
                // A plain file is reported as type 4 and a folder as type 0. The size is the 3
                // bytes of "abc" written above.
                EXPECT_EQ(e.at("entry_type"), 4);
                EXPECT_EQ(e.at("size"), 3);
            } else if (e.at("name") == "sub") {
                EXPECT_EQ(e.at("entry_type"), 0);
            }
        }
        EXPECT_EQ(names, row.names);
    }
    const std::string missing = async([&](int64_t p) {
        wire_session_read_local_dir_sync(p, core_test::uuid(session), text((dir.path() / "nope").string()), false);
    });
    // Only the beginning is compared, because the path and the reason follow it.
    EXPECT_EQ(missing.rfind("[1, IO, cannot read ", 0), 0u) << missing;
}

// The test peer, end to end through the C exports.
class TestPeerTest : public StandInCoreTest {
protected:
    // The base class installs the hook. The variables are set before a test starts its session:
    // the password decides which login succeeds and the size fixes the number of bytes in a frame.
    void SetUp() override
    {
        StandInCoreTest::SetUp();
        ::setenv("PELLORA_TEST_PEER_PASSWORD", "open-sesame", 1);
        ::setenv("PELLORA_TEST_PEER_SIZE", "32x16", 1);
        ::setenv("PELLORA_TEST_PEER_FRAME_MS", "0", 1);
    }
    // The environment belongs to the whole process, so leaving these set would affect the tests
    // that run afterwards.
    void TearDown() override
    {
        ::unsetenv("PELLORA_TEST_PEER_PASSWORD");
        ::unsetenv("PELLORA_TEST_PEER_SIZE");
        ::unsetenv("PELLORA_TEST_PEER_FRAME_MS");
    }

    // The same id in two spellings: the wire calls take the 16 raw bytes, while session_get_rgba
    // takes the text form.
    const std::string id_ = std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
    const std::string idText_ = "12345678-9abc-def0-0123-456789abcdef";
};

TEST_F(TestPeerTest, AsksForThePasswordThenSendsPeerInfoFramesAndChatUntilClosed)
{
    syncText(wire_session_add_sync(core_test::uuid(id_), text("987654321"), false, false, false, false, false,
                                   text(""), false, text(""), false, nullptr));
    // This port carries events for as long as the session lives, so it is kept by the test and
    // doesn't go through `async`, which takes a single reply.
    const int64_t stream = core_test::newPort();
    wire_session_start(stream, core_test::uuid(id_), text("987654321"));
    auto& box = Mailbox::instance();
    // Each wait holds the next step back until the peer has reached the stage it belongs to: a
    // password is sent only after it was asked for.
    ASSERT_TRUE(box.waitForText(stream, "\"type\":\"input-password\""));

    async([&](int64_t p) { wire_session_login(p, core_test::uuid(id_), text(""), text(""), text("wrong"), false); });
    ASSERT_TRUE(box.waitForText(stream, "\"type\":\"re-input-password\""));

    async([&](int64_t p) {
        wire_session_login(p, core_test::uuid(id_), text(""), text(""), text("open-sesame"), false);
    });
    ASSERT_TRUE(box.waitForText(stream, "\"name\":\"peer_info\""));
    ASSERT_TRUE(box.waitForText(stream, "[0, [1, 0]]"));

    // The frame is readable until released, and only then.
    EXPECT_EQ(syncText(wire_session_get_rgba_size(core_test::uuid(id_), 0)), std::to_string(32 * 16 * 4));
    // Each pixel has four bytes, so a 32x16 frame has 2048 and index 3 is the alpha byte of the
    // first pixel. An unknown display or session answers null.
    const uint8_t* pixels = session_get_rgba(idText_.c_str(), 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[3], 255) << "opaque";
    EXPECT_EQ(session_get_rgba(idText_.c_str(), 1), nullptr) << "the peer has one display";
    EXPECT_EQ(session_get_rgba("not-a-session", 0), nullptr);

    async([&](int64_t p) { wire_session_send_chat(p, core_test::uuid(id_), text("hello")); });
    EXPECT_TRUE(box.waitForText(stream, R"({"name":"chat_client_mode","text":"Received: hello"})"));

    // The peer lists its folders as session events.
    test_support::TempDir shared;
    std::ofstream(shared.path() / "peer-file") << "1";
    async([&](int64_t p) {
        wire_session_read_remote_dir(p, core_test::uuid(id_), text(shared.path().string()), false);
    });
    EXPECT_TRUE(box.waitForText(stream, R"("name":"file_dir")"));
    // The quotes are escaped because the file entries are JSON text held inside a string of the
    // event.
    EXPECT_TRUE(box.waitForText(stream, R"(\"name\":\"peer-file\")"));
    EXPECT_TRUE(box.waitForText(stream, R"("is_local":"false")"));

    async([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });
    // Read without another wait, so the closing events must have been posted before the close call
    // is answered.
    const auto msgs = box.messages(stream);
    // Guards the index size() - 2 below, which would wrap around for fewer than two messages.
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[msgs.size() - 2], "[0, [0, close]]");
    EXPECT_EQ(msgs.back(), "[2]");
    EXPECT_EQ(session_get_rgba(idText_.c_str(), 0), nullptr);
}

TEST_F(TestPeerTest, TheRightPasswordGivenUpFrontSkipsTheQuestion)
{
    syncText(wire_session_add_sync(core_test::uuid(id_), text("111"), false, false, false, false, false, text(""),
                                   false, text("open-sesame"), false, text("tok")));
    const int64_t stream = core_test::newPort();
    wire_session_start(stream, core_test::uuid(id_), text("111"));
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, "\"name\":\"peer_info\""));
    // Once peer_info is there, any question would already have been posted. The search text also
    // matches "re-input-password", so a rejected password fails here too.
    for (const auto& m : box.messages(stream)) {
        EXPECT_EQ(m.find("input-password"), std::string::npos) << m;
    }
    EXPECT_EQ(syncText(wire_session_get_conn_token(core_test::uuid(id_))), "tok");
    // The frames wait for each release: a second notice comes only after it.
    ASSERT_TRUE(box.waitForText(stream, "[0, [1, 0]]"));
    syncText(wire_session_next_rgba(core_test::uuid(id_), 0));
    // Bounds the polling, so a second frame that never comes ends in a failed check and not in an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t frames = 0;
    while (frames < 2 && std::chrono::steady_clock::now() < deadline) {
        // messages() returns everything received so far, so the count restarts on each pass.
        // Adding to the old value would count the first notice again.
        frames = 0;
        for (const auto& m : box.messages(stream)) {
            frames += m == "[0, [1, 0]]" ? 1 : 0;
        }
        std::this_thread::yield();
    }
    // Exactly two: the first notice and the one permitted by the single release. A third would
    // mean that frames don't wait.
    EXPECT_EQ(frames, 2u);
    async([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });

    // The call log has the session's actions, the password hidden.
    std::string all;
    for (const auto& line : core::readCallLog()) {
        all += line + "\n";
    }
    EXPECT_NE(all.find("\"fn\":\"session_add_sync\""), std::string::npos);
    EXPECT_EQ(all.find("open-sesame"), std::string::npos) << all;
}

} // namespace
