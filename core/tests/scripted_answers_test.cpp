// The scripted-answers file and the test peer it scripts, driven through the
// core's C interface as the user interface drives it.

#include "core/stand_in.h"
#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <optional>

extern "C" {
// The user interface's texture renderer, which the core finds by name.
int pixelpost_on_rgba(void* texture, const uint8_t* data, size_t length, int width, int height, int stride);
}

namespace {

using core_test::Mailbox;
using core_test::syncText;
using core_test::text;
using core_test::uuid;

// A texture as the renderer would hold it: the last frame it was given.
struct RecordingTexture {
    // The renderer callback holds this for its whole write and the test holds it while checking,
    // so the checked fields belong to one frame even if another arrives meanwhile.
    std::mutex mutex;
    int frames = 0;
    // At most four bytes, copied so that the check does not depend on the frame buffer outliving
    // the call. Empty until a frame arrives.
    std::vector<uint8_t> firstPixel;
    size_t length = 0;
    int width = 0;
    int height = 0;
    // Bytes per row, not pixels: a frame 6 pixels wide at 4 bytes a pixel has a stride of 24.
    int stride = 0;
};

} // namespace

// C linkage keeps the name unmangled and default visibility keeps the symbol exported, both of
// which a lookup by name needs. It stores what it is given in the RecordingTexture and draws
// nothing.
extern "C" __attribute__((visibility("default"))) int pixelpost_on_rgba(void* texture, const uint8_t* data,
                                                                        size_t length, int width, int height, int stride)
{
    // The pointer is the address a test registered with wire_session_register_pixelbuffer_texture,
    // so anything registered there must be a live RecordingTexture.
    auto* t = static_cast<RecordingTexture*>(texture);
    std::lock_guard lock(t->mutex);
    ++t->frames;
    // The minimum keeps the copy inside a short buffer: 384 bytes give 4, a buffer of 2 would give
    // 2.
    t->firstPixel.assign(data, data + std::min<size_t>(length, 4));
    t->length = length;
    t->width = width;
    t->height = height;
    t->stride = stride;
    return 1;
}

namespace {

using core_test::sessionId;

// The sort of session to add. With no flag set it is a remote desktop session; the tests set at
// most one.
struct Kind {
    bool fileTransfer = false;
    bool camera = false;
    bool portForward = false;
    bool terminal = false;
};

// Wraps the core's C calls so that a test reads as a sequence: add makes the session, start opens
// its event stream, close ends it. Answers come back as text, and stream items are looked up in
// the Mailbox by the port that start returns.
class ScriptedAnswersTest : public test_support::TempHomeTest {
protected:
    // Must come before the first stream or asynchronous call, because their items reach the
    // Mailbox through this hook.
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // session_add_sync's answer: "" when the session was made.
    static std::string add(const std::string& session, const std::string& peer = "555000111", Kind kind = {},
                           const std::string& password = "")
    {
        // A script with "add_error" makes this call answer with that text and make no session. The
        // answers file is looked at during this call, so a test writes it first.
        return syncText(wire_session_add_sync(uuid(session), text(peer), kind.fileTransfer, kind.camera,
                                              kind.portForward, false, kind.terminal, text(""), false,
                                              text(password), false, nullptr));
    }

    // Returns at once with a fresh port; nothing has necessarily been sent yet, so callers wait
    // for a text on it. Starting a session a second time moves its items to the newer port.
    static int64_t start(const std::string& session, const std::string& peer = "555000111")
    {
        const int64_t stream = core_test::newPort();
        wire_session_start(stream, uuid(session), text(peer));
        return stream;
    }

    // Turns a call that answers on a port into one that returns the answer as text. Success reads
    // "[0, value]", while a failure starts with "[1" and carries the error, as in "[1, SESSION, no
    // session ..., null]".
    template <class F>
    static std::string async(F call)
    {
        return core_test::answerOf(call);
    }

    // With `remote` true this is the platform the script gives the peer, otherwise that of the
    // machine running the core.
    static std::string platform(const std::string& session, bool remote)
    {
        return async([&](int64_t p) { wire_session_get_platform(p, uuid(session), remote); });
    }

    // The answer is dropped unchecked, so this may also be called for an id whose add was refused
    // and which therefore has no session.
    static void close(const std::string& session)
    {
        async([&](int64_t p) { wire_session_close(p, uuid(session)); });
    }
};

// The index of the first message containing `needle`, or the count.
size_t indexOf(const std::vector<std::string>& msgs, const std::string& needle)
{
    // With three messages and no match the result is 3, so `< msgs.size()` means "was sent" and
    // `== msgs.size()` means "was not". A comparison of two indexes also passes when the later
    // message is missing, so ordering checks need a separate check that the last one exists.
    return static_cast<size_t>(std::find_if(msgs.begin(), msgs.end(),
                                            [&](const std::string& m) { return m.find(needle) != std::string::npos; }) -
                               msgs.begin());
}

// Each row writes one file and adds two sessions. The add answer tells whether the usable part was
// applied ("busy") or the defaults held (""), and stderr tells which faults were reported.
TEST_F(ScriptedAnswersTest, EachFileIsReadWithEveryUsableKeyAndOneWarningPerFault)
{
    struct Row {
        const char* name;
        // No value means that no file is written, which is no fault. An empty string writes an
        // empty file, which is reported as invalid JSON.
        std::optional<std::string> file;
        std::string addAnswer;
        // One fragment per expected stderr line, in the order the lines are printed.
        std::vector<std::string> warnings;
    };
    // The faults differ in reach. A file that does not parse, nests too deeply or has the wrong
    // top level is dropped whole, so even a good "add_error" in it is lost; a bad area or key
    // loses just itself. The deep row nests 200 arrays against a limit of 128 and gets that one
    // warning, with none for its unknown area "deep".
    const Row rows[] = {
        {"missing file", std::nullopt, "", {}},
        {"good file", R"({"peer": {"add_error": "busy"}})", "busy", {}},
        {"malformed JSON", R"({"peer": {"add_error": "busy"})", "", {"not valid JSON"}},
        {"empty file", "", "", {"not valid JSON"}},
        {"top level not an object", R"([{"peer": {"add_error": "busy"}}])", "", {"top level is not a JSON object"}},
        {"unknown area", R"({"nope": {}, "peer": {"add_error": "busy"}})", "busy", {R"(unknown area "nope")"}},
        {"area not an object", R"({"peer": ["add_error"]})", "", {R"(area "peer" is not an object)"}},
        {"unknown key", R"({"peer": {"add_eror": "busy"}})", "", {R"(unknown key "peer.add_eror")"}},
        {"key of the wrong type", R"({"peer": {"add_error": 7}})", "", {R"(key "peer.add_error" has the wrong type)"}},
        {"bad item keeps the whole key's default, other keys apply",
         R"({"peer": {"displays": [{"width": "wide", "height": 9}], "add_error": "busy"}})",
         "busy",
         {R"(key "peer.displays" has the wrong type)"}},
        {"unknown ask", R"({"peer": {"asks": ["password", "telepathy"], "add_error": "busy"}})", "busy",
         {R"(key "peer.asks" has the wrong type)"}},
        {"nested too deeply, beside a usable key",
         R"({"peer": {"add_error": "busy"}, "deep": )" + std::string(200, '[') + std::string(200, ']') + "}",
         "",
         {"nested deeper than 128 levels"}},
        {"display too large", R"({"peer": {"displays": [{"width": 100000, "height": 9}]}})", "",
         {R"(key "peer.displays" has the wrong type)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A home for this row alone, so the file and the reading of the previous row cannot supply
        // the answer; the "missing file" row depends on it.
        test_support::TempHome home;
        if (row.file) {
            core_test::writeAnswers(*row.file);
        }
        // Started before the first add, since that call reads the file and prints the warnings,
        // and kept through the second add to show that nothing is printed again.
        core_test::StderrCapture err;
        EXPECT_EQ(add(sessionId('\x01')), row.addAnswer);
        const auto lines = err.lines();
        // Stops the test on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(lines.size(), row.warnings.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // A warning names the full path of the file as well as the fault, so the reader knows
            // which file to mend.
            EXPECT_NE(lines[i].find((core::stateDirectory() / "test_answers.json").string()), std::string::npos)
                << lines[i];
            EXPECT_NE(lines[i].find(row.warnings[i]), std::string::npos) << lines[i];
        }
        // Read again, unchanged: the same answer, no warning again.
        EXPECT_EQ(add(sessionId('\x02')), row.addAnswer);
        EXPECT_EQ(err.lines().size(), lines.size());
        // Both ids are used again by the next row, so neither session may stay behind.
        close(sessionId('\x01'));
        close(sessionId('\x02'));
    }
}

// Follows one file through good, broken, rewritten and removed. The same id can be added again and
// again because "add_error" keeps a session from being made; the add after the removal is the
// first to make one.
TEST_F(ScriptedAnswersTest, AChangedFileAppliesToTheNextAnswerAndABrokenOneKeepsThePreviousReading)
{
    core_test::writeAnswers(R"({"peer": {"add_error": "first"}})");
    EXPECT_EQ(add(sessionId('\x01')), "first");
    EXPECT_EQ(platform(sessionId('\x01'), true), "[1, SESSION, no session 01010101-0101-0101-0101-010101010101, null]")
        << "no session is made";

    core_test::StderrCapture err;
    // Cut off in the middle of a value. With an earlier good reading to fall back on, the answer
    // stays "first"; the same kind of fault with no earlier reading gives the defaults.
    core_test::writeAnswers(R"({"peer": {"add_error": )");
    EXPECT_EQ(add(sessionId('\x01')), "first");
    EXPECT_EQ(add(sessionId('\x01')), "first");
    EXPECT_EQ(err.lines().size(), 1u) << "one warning for the change, none for the second reading";

    // Rewrites of the same file and size right after a reading still count.
    core_test::writeAnswersInPlace(R"({"peer": {"add_error": "AAAA"}})");
    EXPECT_EQ(add(sessionId('\x01')), "AAAA");
    // As long as the text before it and written over the same file, so neither the size nor the
    // file's identity shows the change.
    core_test::writeAnswersInPlace(R"({"peer": {"add_error": "BBBB"}})");
    EXPECT_EQ(add(sessionId('\x01')), "BBBB");

    // Removal is not treated like a broken file: the last reading is forgotten instead of kept,
    // and no warning is added, so the count below is still 1.
    std::filesystem::remove(core::stateDirectory() / "test_answers.json");
    EXPECT_EQ(add(sessionId('\x01')), "") << "no file: all defaults";
    EXPECT_EQ(err.lines().size(), 1u);
    close(sessionId('\x01'));
}

// Neither session is started here, which shows that the peer's answers are fixed by the add and
// not by a later start.
TEST_F(ScriptedAnswersTest, ASessionKeepsThePeerAnswersItStartedWith)
{
    core_test::writeAnswers(R"({"peer": {"platform": "Windows", "toggles": {"view-only": true}}})");
    const std::string first = sessionId('\x01');
    ASSERT_EQ(add(first), "");
    // Written while the first session exists. It names no toggles, so "view-only" is false for the
    // second session: a new reading replaces the old one and is not merged into it.
    core_test::writeAnswers(R"({"peer": {"platform": "Mac OS"}})");
    const std::string second = sessionId('\x02');
    ASSERT_EQ(add(second), "");

    EXPECT_EQ(platform(first, true), "[0, Windows]");
    EXPECT_EQ(syncText(wire_session_get_toggle_option_sync(uuid(first), text("view-only"))), "true");
    EXPECT_EQ(platform(second, true), "[0, Mac OS]");
    EXPECT_EQ(syncText(wire_session_get_toggle_option_sync(uuid(second), text("view-only"))), "false");
    EXPECT_EQ(platform(first, false), "[0, Linux]") << "this machine";
    close(first);
    close(second);
}

TEST_F(ScriptedAnswersTest, ToggleOptionsStartFromTheUsersDefaults)
{
    // Nothing has created the directory in this fresh home yet, and opening an ofstream in a
    // missing directory fails without an exception.
    std::filesystem::create_directories(core::stateDirectory());
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the core reads it.
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"user_default_options": {"show_quality_monitor": "Y", "zoom-cursor": "Y"}})";
    core_test::writeAnswers(R"({"peer": {"toggles": {"view-only": true}}})");
    const std::string id = sessionId('\x03');
    ASSERT_EQ(add(id), "");
    // The first two come from the user's defaults and the third from the script. The file spells
    // "show_quality_monitor" with underscores while the option is asked for with hyphens; both
    // spellings must lead to the same default.
    for (const char* on : {"show-quality-monitor", "zoom-cursor", "view-only"}) {
        EXPECT_EQ(syncText(wire_session_get_toggle_option_sync(uuid(id), text(on))), "true") << on;
    }
    // Named by neither the defaults nor the script.
    EXPECT_EQ(syncText(wire_session_get_toggle_option_sync(uuid(id), text("show-remote-cursor"))), "false");
    close(id);
}

// One whole session, scripted by the file alone.
TEST_F(ScriptedAnswersTest, AWholeSessionPlaysItsScript)
{
    // Two lists are deliberately out of order: "accept" stands before "password", and the close at
    // 700 ms before the message box at 400 ms. A current display of -1 shows both displays, so
    // frames of 0 and 1 are expected.
    core_test::writeAnswers(R"({"peer": {
        "platform": "Windows", "version": "1.3.0", "username": "ann", "hostname": "box",
        "displays": [{"x": 0, "y": 0, "width": 32, "height": 16},
                     {"x": 32, "y": 0, "width": 8, "height": 4, "scale": 150}],
        "current_display": -1, "resolutions": [{"width": 1920, "height": 1080}],
        "platform_additions": {"is_installed": true}, "privacy_mode": true,
        "secure": false, "direct": false, "asks": ["accept", "password"], "first_frame_ms": 300,
        "events": [{"at_ms": 700, "event": "close"},
                   {"at_ms": 400, "event": {"name": "msgbox", "type": "error", "title": "Scripted",
                                            "text": "boom", "link": "", "hasRetry": ""}}]}})");
    const std::string session = sessionId('\x07');
    ASSERT_EQ(add(session), "");
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();

    // The password first, whatever order the script lists its asks in.
    ASSERT_TRUE(box.waitForText(stream, R"("type":"input-password")"));
    // A wrong password does not end the session: the peer asks again on the same stream, and the
    // next login can still succeed.
    async([&](int64_t p) { wire_session_login(p, uuid(session), text(""), text(""), text("wrong"), false); });
    ASSERT_TRUE(box.waitForText(stream, R"("type":"re-input-password")"));
    // "peer_info" follows this login, so the scripted times also count from
    // here at the earliest. The times messages arrived can only bound them
    // from this side: on a loaded machine "peer_info" itself can arrive late.
    const auto loggedIn = std::chrono::steady_clock::now();
    async([&](int64_t p) { wire_session_login(p, uuid(session), text(""), text(""), text("test-peer"), false); });
    ASSERT_TRUE(box.waitForText(stream, R"("type":"wait-remote-accept-nook")"));

    // "[2]" is the stream's last item, so once it is here the copy taken below holds the whole
    // session. The longer wait leaves room for the scripted 700 ms on a loaded machine.
    ASSERT_TRUE(box.waitForText(stream, "[2]", std::chrono::seconds(10)));
    const auto received = box.received(stream);
    std::vector<std::string> msgs;
    for (const auto& r : received) {
        msgs.push_back(r.text);
    }
    const size_t accept = indexOf(msgs, "wait-remote-accept-nook");
    const size_t ready = indexOf(msgs, R"("name":"connection_ready")");
    const size_t permission = indexOf(msgs, R"("name":"permission")");
    const size_t info = indexOf(msgs, R"("name":"peer_info")");
    const size_t waiting = indexOf(msgs, "Connected, waiting for image...");
    const size_t frame0 = indexOf(msgs, "[1, 0]");
    const size_t frame1 = indexOf(msgs, "[1, 1]");
    const size_t scripted = indexOf(msgs, R"("title":"Scripted")");
    // Needed before `scripted` is used as an index into both lists below.
    ASSERT_LT(scripted, msgs.size());
    EXPECT_LT(accept, ready);
    EXPECT_LT(ready, permission);
    EXPECT_LT(permission, info);
    EXPECT_LT(info, waiting);
    // The two displays may send their first frames in either order, so the earlier one is compared
    // here and the later one is checked for existence below. That check also bounds the whole
    // chain of comparisons above.
    EXPECT_LT(waiting, std::min(frame0, frame1));
    ASSERT_LT(std::max(frame0, frame1), msgs.size()) << "frames of both displays";

    // The scripted times count from "peer_info".
    using std::chrono::milliseconds;
    // Just a lower bound: "first_frame_ms" is 300, and a frame that arrives at 900 ms on a slow
    // machine is still right.
    EXPECT_GE(received[std::min(frame0, frame1)].at - loggedIn, milliseconds(300));
    EXPECT_GE(received[scripted].at - loggedIn, milliseconds(400));

    // The hello carries the script.
    const auto ev = [&](size_t i) { return nlohmann::json::parse(msgs[i].substr(8, msgs[i].size() - 10)); };
    // `ev` cuts the event out of its envelope: 8 characters of "[0, [0, " in front and the 2 of
    // "]]" behind, hence the size less 10. It fits event items alone, not frames such as "[1, 0]".
    // Inside the event, booleans travel as the texts "true" and "false".
    EXPECT_EQ(ev(ready), nlohmann::json::parse(
                             R"({"name":"connection_ready","secure":"false","direct":"false","stream_type":""})"));
    EXPECT_EQ(ev(permission).value("keyboard", ""), "true");
    const auto peerInfo = ev(info);
    EXPECT_EQ(peerInfo["platform"], "Windows");
    EXPECT_EQ(peerInfo["version"], "1.3.0");
    EXPECT_EQ(peerInfo["username"], "ann");
    EXPECT_EQ(peerInfo["hostname"], "box");
    EXPECT_EQ(peerInfo["current_display"], "-1");
    // The list is itself JSON text within a string field, so it is parsed a second time, which
    // also makes key order irrelevant. The first display shows the default scale of 100; the
    // second shows that a scale of 150 leaves the original size at 8 x 4.
    EXPECT_EQ(nlohmann::json::parse(peerInfo["displays"].get<std::string>()),
              nlohmann::json::parse(R"([
                  {"x":0,"y":0,"width":32,"height":16,"scale":100,"cursor_embedded":0,
                   "original_width":32,"original_height":16},
                  {"x":32,"y":0,"width":8,"height":4,"scale":150,"cursor_embedded":0,
                   "original_width":8,"original_height":4}])"));
    EXPECT_EQ(nlohmann::json::parse(peerInfo["resolutions"].get<std::string>()),
              nlohmann::json::parse(R"([{"width":1920,"height":1080}])"));
    EXPECT_EQ(peerInfo["features"], R"({"privacy_mode":true})");
    EXPECT_EQ(peerInfo["platform_additions"], R"({"is_installed":true})");
    // Sent as written, key order included.
    EXPECT_EQ(msgs[scripted],
              R"([0, [0, {"name":"msgbox","type":"error","title":"Scripted","text":"boom","link":"","hasRetry":""}]])");

    // The scripted close ends the stream, and closing later sends nothing more.
    EXPECT_EQ(msgs[msgs.size() - 2], "[0, [0, close]]");
    EXPECT_EQ(msgs.back(), "[2]");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "[0, [0, close]]"), 1);
    // 8 x 4 pixels at 4 bytes each make 128. The frame was never released, so it can still be
    // asked for after the stream has ended.
    EXPECT_EQ(syncText(wire_session_get_rgba_size(uuid(session), 1)), "128") << "the lent frame of display 1, 8 x 4";
    close(session);
    // The script has already closed the stream, so the message count must not grow.
    EXPECT_EQ(box.messages(stream).size(), msgs.size());

    // The peer's names are kept as its info.
    const auto stored = nlohmann::json::parse(syncText(wire_main_get_peer_sync(text("555000111"))));
    EXPECT_EQ(stored["username"], "ann");
    EXPECT_EQ(stored["hostname"], "box");
    EXPECT_EQ(stored["platform"], "Windows");
    // The three names are stored twice, as fields of the peer and together under "info"; the
    // version is not part of "info".
    EXPECT_EQ(stored["info"], nlohmann::json::parse(R"({"username":"ann","hostname":"box","platform":"Windows"})"));
}

// Runs one script for five kinds of session. Every kind gets the hello, but the waiting box and
// the frames depend on whether the session shows a screen.
TEST_F(ScriptedAnswersTest, OnlyRemoteDesktopAndCameraSessionsGetTheWaitingBoxAndFrames)
{
    // An event shortly after the hello marks the point by which the first
    // frame, due at once, would have come.
    core_test::writeAnswers(R"({"peer": {"asks": [], "events": [{"at_ms": 50, "event": {"name": "marker"}}]}})");
    struct Row {
        const char* name;
        Kind kind;
        // Whether both the waiting box and a frame of display 0 are expected.
        bool screens;
    };
    for (const Row& row : {Row{"remote desktop", {}, true}, Row{"camera", {.camera = true}, true},
                           Row{"file transfer", {.fileTransfer = true}, false},
                           Row{"port forward", {.portForward = true}, false},
                           Row{"terminal", {.terminal = true}, false}}) {
        SCOPED_TRACE(row.name);
        const std::string session = sessionId('\x05');
        ASSERT_EQ(add(session, "555000111", row.kind), "");
        const int64_t stream = start(session);
        ASSERT_TRUE(Mailbox::instance().waitForText(stream, R"("name":"marker")"));
        const auto msgs = Mailbox::instance().messages(stream);
        EXPECT_LT(indexOf(msgs, R"("name":"peer_info")"), msgs.size());
        EXPECT_EQ(indexOf(msgs, "input-password"), msgs.size()) << "no asks";
        // Compares presence with expectation, so a row fails both when the box is missing and when
        // it appears uninvited.
        EXPECT_EQ(indexOf(msgs, "Connected, waiting for image...") < msgs.size(), row.screens);
        EXPECT_EQ(indexOf(msgs, "[1, 0]") < msgs.size(), row.screens);
        // The next row adds the same id with another kind.
        close(session);
    }
}

// The script makes display 0 current, but the stream is started for display 1, and the stream's
// list wins.
TEST_F(ScriptedAnswersTest, TheDisplaysAStreamNamesAreShownInsteadOfTheCurrentOne)
{
    core_test::writeAnswers(R"({"peer": {"asks": [], "current_display": 0,
        "displays": [{"width": 4, "height": 2}, {"x": 4, "width": 6, "height": 3}],
        "events": [{"at_ms": 50, "event": {"name": "marker"}}]}})");
    const std::string session = sessionId('\x0a');
    ASSERT_EQ(add(session), "");
    // A list of one, filled in place and handed to the start call; the test does not free it.
    wire_int_32_list* displays = new_int_32_list_0(1);
    displays->ptr[0] = 1;
    const int64_t stream = core_test::newPort();
    wire_session_start_with_displays(stream, uuid(session), text("555000111"), displays);
    ASSERT_TRUE(Mailbox::instance().waitForText(stream, R"("name":"marker")"));
    const auto msgs = Mailbox::instance().messages(stream);
    // "[1, n]" announces a lent frame of display n. The marker has arrived by now, so the absence
    // of "[1, 0]" means it was not sent, not that it is late.
    EXPECT_LT(indexOf(msgs, "[1, 1]"), msgs.size());
    EXPECT_EQ(indexOf(msgs, "[1, 0]"), msgs.size());
    close(session);
}

// A frame takes one of two ways: into the display's registered texture, or lent to the user
// interface, which must release it. The test follows display 1 through both while display 0 stays
// with lending.
TEST_F(ScriptedAnswersTest, FramesOfADisplayWithARegisteredTextureGoIntoIt)
{
    core_test::writeAnswers(R"({"peer": {"asks": [], "current_display": -1,
        "displays": [{"width": 4, "height": 2}, {"x": 4, "width": 6, "height": 16}]}})");
    const std::string session = sessionId('\x09');
    ASSERT_EQ(add(session), "");
    // Lives on the stack while the core holds its bare address, so it must outlast the
    // registration, which is withdrawn below before this scope ends.
    RecordingTexture texture;
    // Registered before the start, so that the very first frame of display 1 already goes into the
    // texture.
    syncText(wire_session_register_pixelbuffer_texture(uuid(session), 1, reinterpret_cast<uintptr_t>(&texture)));
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();

    // Announces a frame of display 1 that went into its texture. Waiting for it ensures that the
    // renderer callback has filled the fields read below.
    ASSERT_TRUE(box.waitForText(stream, "[2, 1, false]"));
    {
        std::lock_guard lock(texture.mutex);
        EXPECT_EQ(texture.width, 6);
        EXPECT_EQ(texture.height, 16);
        // 6 pixels x 4 bytes are 24 a row, and 16 such rows are 384 bytes.
        EXPECT_EQ(texture.stride, 24);
        EXPECT_EQ(texture.length, 384u);
        // The picture's top-left pixel is BGRA (0, 0, 128, 255) when lent
        // (the moving band is lower down); the renderer gets it as RGBA.
        EXPECT_EQ(texture.firstPixel, (std::vector<uint8_t>{128, 0, 0, 255}));
    }
    ASSERT_TRUE(box.waitForText(stream, "[1, 0]")) << "the other display is still lent";
    EXPECT_EQ(indexOf(box.messages(stream), "[1, 1]"), box.messages(stream).size());
    // A frame that went into a texture is not lent, so there is nothing to fetch or release.
    EXPECT_EQ(syncText(wire_session_get_rgba_size(uuid(session), 1)), "0");

    // Withdrawn: the display's next frame is lent again.
    syncText(wire_session_register_pixelbuffer_texture(uuid(session), 1, 0));
    ASSERT_TRUE(box.waitForText(stream, "[1, 1]"));
    EXPECT_EQ(syncText(wire_session_get_rgba_size(uuid(session), 1)), "384");
    // Gives back the frame that was lent after the withdrawal.
    syncText(wire_session_next_rgba(uuid(session), 1));
    close(session);
}

// Checks the counts kept in peer_stats.json, which tell a proper release from a repeated one and
// from one for a display with nothing lent.
TEST_F(ScriptedAnswersTest, PeerStatsCountEachReleaseByWhatWasLent)
{
    core_test::writeAnswers(R"({"peer": {"asks": [], "displays": [{"width": 4, "height": 2}]}})");
    const std::string session = sessionId('\x0b');
    ASSERT_EQ(add(session), "");
    const int64_t stream = start(session);
    ASSERT_TRUE(Mailbox::instance().waitForText(stream, "[1, 0]"));
    // This HOME has seen this one session.
    const auto stats = [&] {
        // Opens the file anew on each call to see the current counts. Parsing without exceptions
        // turns a missing or half-written file into a null result, so the comparison fails with a
        // readable message.
        std::ifstream in(core::stateDirectory() / "peer_stats.json");
        const auto all = nlohmann::json::parse(in, nullptr, false);
        return all.is_object() && all.size() == 1 ? all.begin().value() : nlohmann::json();
    };
    // Exactly one, since the first frame has not been released yet.
    EXPECT_EQ(stats(), nlohmann::json::parse(R"({"lent": 1, "released": 0, "released_twice": 0,
                                                 "released_unlent": 0})"));
    // Three different cases in order: the lent frame, the same frame again, and display 5, which
    // the script does not have.
    syncText(wire_session_next_rgba(uuid(session), 0));
    syncText(wire_session_next_rgba(uuid(session), 0));
    syncText(wire_session_next_rgba(uuid(session), 5));
    const auto counted = stats();
    EXPECT_EQ(counted["released"], 1);
    EXPECT_EQ(counted["released_twice"], 1) << "the same frame again";
    EXPECT_EQ(counted["released_unlent"], 1) << "a display that lent nothing";
    // Once the first frame is released the display may lend again, so this count can already be
    // above 1.
    EXPECT_GE(counted["lent"], 1);
    close(session);
}

// The value is looked for in the session's stored choice, then the user's default, then the
// built-in one. The session is never started, so none of this needs a stream.
TEST_F(ScriptedAnswersTest, ViewAndScrollStylesFallBackToTheUserDefaultThenTheirDefaults)
{
    const std::string session = sessionId('\x0c');
    ASSERT_EQ(add(session), "");
    // True asks for the view style, false for the scroll style.
    const auto get = [&](bool view) {
        return async([&](int64_t p) {
            view ? wire_session_get_view_style(p, uuid(session)) : wire_session_get_scroll_style(p, uuid(session));
        });
    };
    EXPECT_EQ(get(true), "[0, original]");
    EXPECT_EQ(get(false), "[0, scrollauto]");
    // Set after the session was added and still seen by it, so the default is looked up when asked
    // for, not copied at the add.
    async([](int64_t p) { wire_main_set_user_default_option(p, text("view_style"), text("adaptive")); });
    EXPECT_EQ(get(true), "[0, adaptive]");
    // The same word as the built-in default, chosen so that it differs from the user's "adaptive":
    // getting "original" back proves that the stored value is consulted first.
    async([&](int64_t p) { wire_session_set_view_style(p, uuid(session), text("original")); });
    async([&](int64_t p) { wire_session_set_scroll_style(p, uuid(session), text("scrollbar")); });
    EXPECT_EQ(get(true), "[0, original]") << "the stored value before the user default";
    EXPECT_EQ(get(false), "[0, scrollbar]");
    close(session);
}

// --- what the peer does on the session's requests -------------------------

TEST_F(ScriptedAnswersTest, PermissionsTheScriptDeniesAreDeniedAndTheRestGranted)
{
    // Covers three cases: denied by name, granted by name, and "clipboard", which is not mentioned
    // and so granted.
    core_test::writeAnswers(R"({"peer": {"asks": [], "permissions": {"keyboard": false, "printer": true}}})");
    const std::string session = sessionId('\x11');
    ASSERT_EQ(add(session), "");
    const int64_t stream = start(session);
    // The permission event goes out before "peer_info", so it is in the copy taken next and its
    // index is in range.
    ASSERT_TRUE(Mailbox::instance().waitForText(stream, R"("name":"peer_info")"));
    const auto msgs = Mailbox::instance().messages(stream);
    const std::string& permission = msgs[indexOf(msgs, R"("name":"permission")")];
    EXPECT_NE(permission.find(R"("keyboard":"false")"), std::string::npos) << permission;
    EXPECT_NE(permission.find(R"("clipboard":"true")"), std::string::npos) << permission;
    EXPECT_NE(permission.find(R"("printer":"true")"), std::string::npos) << permission;
    close(session);
}

// The script says nothing about a cursor or figures, so these come from the peer's own defaults.
TEST_F(ScriptedAnswersTest, AfterTheFirstFrameComeTheCursorItsPositionAndTheFigures)
{
    core_test::writeAnswers(R"({"peer": {"asks": []}})");
    const std::string session = sessionId('\x12');
    ASSERT_EQ(add(session), "");
    // The position is due a second after the first frame, which comes after
    // the start. Measured from here, not from when the cursor arrived: on a
    // loaded machine the cursor can be handed over late, the position not.
    const auto started = std::chrono::steady_clock::now();
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, R"("name":"cursor_position")"));
    ASSERT_TRUE(box.waitForText(stream, R"("name":"update_quality_status")"));
    // Taken after both waits, so it holds both events whichever of them came first.
    const auto got = box.received(stream);
    std::vector<std::string> msgs;
    for (const auto& r : got) {
        msgs.push_back(r.text);
    }
    const size_t frame = indexOf(msgs, "[1, 0]");
    const size_t data = indexOf(msgs, R"("name":"cursor_data")");
    const size_t position = indexOf(msgs, R"("name":"cursor_position")");
    EXPECT_LT(frame, data);
    EXPECT_LT(data, indexOf(msgs, R"("name":"cursor_id")"));
    EXPECT_NE(msgs[data].find(R"("width":"16")"), std::string::npos);
    EXPECT_NE(msgs[position].find(R"("x":"100")"), std::string::npos);
    EXPECT_LT(data, position);
    EXPECT_GE(got[position].at - started, std::chrono::seconds(1)) << "a second after the first frame";
    const std::string& quality = msgs[indexOf(msgs, R"("name":"update_quality_status")")];
    EXPECT_NE(quality.find(R"("codec_format":"VP9")"), std::string::npos) << quality;
    // The frame rates are JSON text inside the event's JSON, so their quotes arrive escaped:
    // {"0":10} means display 0 at 10 frames a second.
    EXPECT_NE(quality.find(R"({\"0\":10})"), std::string::npos) << "the shown display at its frame rate: " << quality;
    close(session);
}

// "on_reconnect" holds one list of events per reconnect, used in order; when the lists run out, a
// reconnect gets the full hello.
TEST_F(ScriptedAnswersTest, AReconnectPlaysItsScriptAndThenTheHelloAgain)
{
    core_test::writeAnswers(R"({"peer": {"asks": [], "on_reconnect": [
        [{"name": "msgbox", "type": "error", "title": "Connection Error", "text": "again", "link": "", "hasRetry": "true"}],
        []]}})");
    const std::string session = sessionId('\x13');
    ASSERT_EQ(add(session), "");
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, R"("name":"peer_info")"));
    // Counts instead of waiting for the text, because the first start has already left one
    // "peer_info" in the mailbox.
    const auto peerInfos = [&] {
        size_t n = 0;
        for (const auto& m : box.messages(stream)) {
            n += m.find(R"("name":"peer_info")") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    // Waits for the answer to each request, so the three reconnects reach the core one after
    // another.
    const auto reconnect = [&] { async([&](int64_t p) { wire_session_reconnect(p, uuid(session), false); }); };
    reconnect();
    ASSERT_TRUE(box.waitForText(stream, R"("text":"again")"));
    reconnect();
    reconnect();
    ASSERT_TRUE(box.waitForText(stream, R"("type":"success")"));
    EXPECT_EQ(peerInfos(), 2u) << "the empty second script sends nothing; the third reconnect says hello";
    close(session);
}

TEST_F(ScriptedAnswersTest, SwitchingDisplaysShowsTheListedOnesAndAnswersWithTexts)
{
    // The displays differ in position and width, so the answer below cannot pass with the values
    // of display 0.
    core_test::writeAnswers(R"({"peer": {"asks": [], "current_display": 0,
        "displays": [{"width": 4, "height": 2}, {"x": 4, "width": 6, "height": 3}]}})");
    const std::string session = sessionId('\x14');
    ASSERT_EQ(add(session), "");
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();
    // Makes sure display 0 is being shown before the switch, so that the later frame of display 1
    // can be put down to it.
    ASSERT_TRUE(box.waitForText(stream, "[1, 0]"));
    wire_int_32_list* displays = new_int_32_list_0(1);
    displays->ptr[0] = 1;
    async([&](int64_t p) { wire_session_switch_display(p, true, uuid(session), displays); });
    ASSERT_TRUE(box.waitForText(stream, R"("name":"switch_display")"));
    const auto msgs = box.messages(stream);
    const std::string& answer = msgs[indexOf(msgs, R"("name":"switch_display")")];
    // Numbers in this event are sent as texts, hence the quotes around 1, 4 and 6.
    EXPECT_NE(answer.find(R"("display":"1")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("x":"4")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("width":"6")"), std::string::npos) << answer;
    syncText(wire_session_next_rgba(uuid(session), 0));
    ASSERT_TRUE(box.waitForText(stream, "[1, 1]"));
    close(session);
}

TEST_F(ScriptedAnswersTest, RecordingScreenshotsAndPrintJobs)
{
    // The print job is due at 0 ms, right with the hello, and its id and path are what the replies
    // below are checked against.
    core_test::writeAnswers(R"({"peer": {"asks": [], "displays": [{"width": 4, "height": 2}],
        "events": [{"at_ms": 0, "event": {"name": "printer_request", "id": 7, "path": "/jobs/a.pdf"}}]}})");
    const std::string session = sessionId('\x15');
    ASSERT_EQ(add(session), "");
    // The stream has not been started, so there is no picture yet and the request must fail with a
    // message.
    const std::string early = async([&](int64_t p) { wire_session_handle_screenshot(p, uuid(session), text("0:/x")); });
    EXPECT_NE(early.find("no screenshot"), std::string::npos) << early;
    const int64_t stream = start(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, "[1, 0]"));
    ASSERT_TRUE(box.waitForText(stream, R"("name":"printer_request")"));

    async([&](int64_t p) { wire_session_record_screen(p, uuid(session), true); });
    ASSERT_TRUE(box.waitForText(stream, R"({"name":"record_status","start":"true"})"));

    const auto screenshot = [&](const std::string& action) {
        return async([&](int64_t p) { wire_session_handle_screenshot(p, uuid(session), text(action)); });
    };
    // "[0, ]" is success with an empty text. An action of "0:" followed by a path writes the
    // picture to that file.
    EXPECT_EQ(screenshot("1"), "[0, ]");
    EXPECT_EQ(screenshot("2"), "[0, ]");
    const auto png = home() / "shot.png";
    EXPECT_EQ(screenshot("0:" + png.string()), "[0, ]");
    std::ifstream in(png, std::ios::binary);
    // Filled with zero bytes, so if the file is missing or empty the comparison with the 8-byte
    // PNG signature fails.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    // A missing parent directory is not created; the failure is told in the answer.
    EXPECT_NE(screenshot("0:" + (home() / "missing" / "shot.png").string()).find("Failed to save"),
              std::string::npos);

    // The checks look at the start of the answer alone: rfind from position 0 matches nowhere but
    // at the beginning, so "[0" is accepted and "[1" refused, whatever the message says.
    const auto print = [&](int32_t id, const std::string& path) {
        return async([&](int64_t p) { wire_session_printer_response(p, uuid(session), id, text(path), text("")); });
    };
    // The two refusals come before the good reply on purpose: they must not use up job 7, which
    // still prints afterwards and is refused the second time.
    EXPECT_EQ(print(8, "/jobs/a.pdf").rfind("[1", 0), 0u) << "a job the peer never sent";
    EXPECT_EQ(print(7, "/etc/passwd").rfind("[1", 0), 0u) << "another file than the job's";
    EXPECT_EQ(print(7, "/jobs/a.pdf").rfind("[0", 0), 0u);
    EXPECT_EQ(print(7, "/jobs/a.pdf").rfind("[1", 0), 0u) << "a job prints once";
    close(session);
}

// The session is started again without being closed, as when its view moves to another window.
TEST_F(ScriptedAnswersTest, ASecondStartMovesTheSessionsItemsToTheNewStream)
{
    core_test::writeAnswers(R"({"peer": {"asks": []}})");
    const std::string session = sessionId('\x16');
    ASSERT_EQ(add(session), "");
    const int64_t first = start(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(first, R"("name":"peer_info")"));
    const int64_t second = start(session);
    // Asks for an event after the second start, so that the stream it arrives on shows where the
    // session now sends. The wait on the second port also makes the check that the first got
    // nothing meaningful.
    async([&](int64_t p) { wire_session_record_screen(p, uuid(session), false); });
    ASSERT_TRUE(box.waitForText(second, R"("name":"record_status")"));
    EXPECT_EQ(indexOf(box.messages(first), "record_status"), box.messages(first).size());
    close(session);
}

} // namespace
