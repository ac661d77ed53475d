// The test peer's shells through the C exports: a real shell per terminal
// id, its output in Base64, its exit code, scripted failures, input for a
// terminal that is not open, shells a peer keeps across sessions, and a
// shell that prints without end.

#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using core_test::Mailbox;
using core_test::text;
using json = nlohmann::json;

// Standard Base64 with padding; none for any other text.
std::optional<std::string> fromBase64(const std::string& in)
{
    // The position of a character in this string is its 6-bit value.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (in.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '=') {
            // Padding may stand only in the last two places. In a text of four characters '=' is
            // refused at index 1 but accepted at index 2.
            if (i + 2 < in.size()) {
                return std::nullopt;
            }
            break;
        }
        const auto at = alphabet.find(in[i]);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<unsigned>(at);
        // Six bits come in per character and a byte goes out once eight are there. "TWE=" brings
        // 18 bits, which gives the two bytes "Ma" and leaves two bits unused.
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// One session on the test peer with its stream port. Requests get their own replies through
// `call`, while shell events gather on the stream and are searched from there. Destruction closes
// nothing, so each test ends with close().
class TerminalSession {
public:
    TerminalSession(const std::string& sessionBytes, const std::string& peer) : id_(sessionBytes), peer_(peer)
    {
        // The session must be added before it is started. The fifth flag makes it a terminal
        // session, and the password is left empty.
        core_test::syncText(wire_session_add_sync(core_test::uuid(id_), text(peer_), false, false, false, false, true,
                                                  text(""), false, text(""), false, nullptr));
        stream_ = core_test::newPort();
        wire_session_start(stream_, core_test::uuid(id_), text(peer_));
    }

    std::string call(const std::function<void(int64_t)>& f) { return core_test::answerOf(f); }
    // The reply only says that the request was taken. Whether a shell started comes later, as an
    // "opened" event on the stream.
    std::string open(int terminal, unsigned rows = 24, unsigned cols = 80)
    {
        return call([&](int64_t p) { wire_session_open_terminal(p, core_test::uuid(id_), terminal, rows, cols); });
    }
    // The data is sent as typed, so a command needs its own line break to run.
    void input(int terminal, const std::string& data)
    {
        call([&](int64_t p) { wire_session_send_terminal_input(p, core_test::uuid(id_), terminal, text(data)); });
    }
    void closeTerminal(int terminal)
    {
        call([&](int64_t p) { wire_session_close_terminal(p, core_test::uuid(id_), terminal); });
    }
    void toggle(const std::string& name)
    {
        call([&](int64_t p) { wire_session_toggle_option(p, core_test::uuid(id_), text(name)); });
    }
    void close()
    {
        call([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });
    }

    // Reads all messages again on each call and keeps the terminal events in the order they came.
    // Messages without an object, such as the closing "[2]", are passed over.
    std::vector<json> responses()
    {
        std::vector<json> out;
        for (const auto& m : Mailbox::instance().messages(stream_)) {
            const auto open = m.find('{');
            const auto close = m.rfind('}');
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            // With exceptions turned off, malformed text gives a discarded value, which
            // is_object() then rejects.
            json e = json::parse(m.substr(open, close - open + 1), nullptr, false);
            if (e.is_object() && e.value("name", "") == "terminal_response") {
                out.push_back(std::move(e));
            }
        }
        return out;
    }
    // The first response that `match` takes, waiting for it (bounded).
    json waitFor(const std::function<bool(const json&)>& match)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : responses()) {
                if (match(e)) {
                    return e;
                }
            }
            // Sleeps until one more message than now is there, but for 200 ms at most. A message
            // that slips in between the scan and the count is thus still found on the next pass.
            Mailbox::instance().waitFor(stream_, Mailbox::instance().messages(stream_).size() + 1,
                                        std::chrono::milliseconds(200));
        }
        // Null stands for running out of time, so callers check is_null() before they use the
        // fields.
        return json();
    }
    json waitType(const std::string& type, int terminal)
    {
        // The defaults "" and -1 keep an event that lacks one of these fields from matching.
        return waitFor([&](const json& e) { return e.value("type", "") == type && e.value("terminal_id", -1) == terminal; });
    }
    // Everything terminal `terminal` printed so far.
    std::string output(int terminal)
    {
        // Joins the decoded pieces, so a text that was split across two events can still be found.
        std::string all;
        for (const auto& e : responses()) {
            if (e.value("type", "") == "data" && e.value("terminal_id", -1) == terminal) {
                const auto bytes = fromBase64(e.value("data", ""));
                EXPECT_TRUE(bytes.has_value()) << e.dump();
                all += bytes.value_or("");
            }
        }
        return all;
    }
    bool waitOutput(int terminal, const std::string& needle)
    {
        // The predicate ignores the event it is given and searches all the output so far, which is
        // why a match may span events.
        return !waitFor([&](const json&) { return output(terminal).find(needle) != std::string::npos; }).is_null();
    }
    // The terminal's "data" events so far: their size once decoded, and when
    // each was posted.
    struct Data {
        size_t bytes = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Data> data(int terminal)
    {
        std::vector<Data> out;
        // Uses received() instead of messages(), since the pacing test needs the time each message
        // was posted.
        for (const auto& m : Mailbox::instance().received(stream_)) {
            const auto open = m.text.find('{');
            const auto close = m.text.rfind('}');
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            const json e = json::parse(m.text.substr(open, close - open + 1), nullptr, false);
            if (e.is_object() && e.value("name", "") == "terminal_response" && e.value("type", "") == "data"
                && e.value("terminal_id", -1) == terminal) {
                // Data that can't be decoded is counted with a size of 0 and keeps its place in
                // the sequence.
                out.push_back({fromBase64(e.value("data", "")).value_or("").size(), m.at});
            }
        }
        return out;
    }
    int64_t port() const { return stream_; }

private:
    std::string id_;
    std::string peer_;
    int64_t stream_ = 0;
};

class TerminalsTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        store_post_object_hook(&Mailbox::post);
        // The sessions here give no password and make no login call, so the peer is set up to ask
        // nothing.
        core_test::writeAnswers(R"({"peer": {"asks": []}})");
    }
};

TEST_F(TerminalsTest, ShellRunsCommandsAndReportsItsExitCode)
{
    TerminalSession s(std::string(16, '\x31'), "700100");
    EXPECT_EQ(s.open(1), "[0, null]");
    const json opened = s.waitType("opened", 1);
    ASSERT_FALSE(opened.is_null());
    EXPECT_EQ(opened["success"], true);
    EXPECT_EQ(opened["persistent_sessions"], json::array());
    // The shell's own arithmetic, so the echo of the typed line does not count.
    s.input(1, "echo out-$((40+2))\n");
    EXPECT_TRUE(s.waitOutput(1, "out-42"));
    s.input(1, "stty size\n");
    // stty prints rows before columns, so this matches the defaults of open().
    EXPECT_TRUE(s.waitOutput(1, "24 80"));
    s.input(1, "exit 3\n");
    const json closed = s.waitType("closed", 1);
    ASSERT_FALSE(closed.is_null());
    EXPECT_EQ(closed["exit_code"], 3);
    s.close();
}

TEST_F(TerminalsTest, TerminalsOfOneSessionAreSeparateShells)
{
    TerminalSession s(std::string(16, '\x32'), "700200");
    s.open(1);
    s.open(2, 30, 100);
    ASSERT_FALSE(s.waitType("opened", 2).is_null());
    s.input(2, "stty size; echo two-$((1+1))\n");
    EXPECT_TRUE(s.waitOutput(2, "30 100"));
    EXPECT_TRUE(s.waitOutput(2, "two-2"));
    // Checked only after the text has arrived on terminal 2, so its absence here means the outputs
    // are kept apart.
    EXPECT_EQ(s.output(1).find("two-2"), std::string::npos);
    s.input(2, "exit\n");
    EXPECT_EQ(s.waitType("closed", 2)["exit_code"], 0);
    // Terminal 1 must go on working after the shell of terminal 2 has ended.
    s.input(1, "echo still-$((2+3))\n");
    EXPECT_TRUE(s.waitOutput(1, "still-5"));
    s.close();
}

TEST_F(TerminalsTest, InputForATerminalThatIsNotOpenAnswersError)
{
    TerminalSession s(std::string(16, '\x33'), "700300");
    s.input(9, "ls\n");
    const json error = s.waitType("error", 9);
    ASSERT_FALSE(error.is_null());
    EXPECT_FALSE(error.value("message", "").empty());
    s.close();
}

TEST_F(TerminalsTest, ScriptedOpenFailureAnswersItsMessage)
{
    // Written before the session is made, so the scripted failure is in place when the open
    // request arrives.
    core_test::writeAnswers(R"({"peer": {"asks": []}, "terminal": {"open_error": "No shell here"}})");
    TerminalSession s(std::string(16, '\x34'), "700400");
    s.open(1);
    const json opened = s.waitType("opened", 1);
    ASSERT_FALSE(opened.is_null());
    // A failed open is also reported as "opened", so waiting for that event alone doesn't prove
    // that a shell is running.
    EXPECT_EQ(opened["success"], false);
    EXPECT_EQ(opened["message"], "No shell here");
    s.close();
}

TEST_F(TerminalsTest, SilentOpenIsNeverAnswered)
{
    core_test::writeAnswers(R"({"peer": {"asks": []}, "terminal": {"open_silent": true}})");
    TerminalSession s(std::string(16, '\x35'), "700500");
    // The request is made by hand on its own port, because s.open() would wait for the reply that
    // this test expects not to come.
    const int64_t openPort = core_test::newPort();
    wire_session_open_terminal(openPort, core_test::uuid(std::string(16, '\x35')), 1, 24, 80);
    // Calls are answered in order: once the later input is answered (with an
    // "error" event, the terminal not being open), the open never will be.
    s.input(1, "ls\n");
    ASSERT_FALSE(s.waitType("error", 1).is_null());
    EXPECT_TRUE(Mailbox::instance().messages(openPort).empty());
    // The single response is the error for the input. A late "opened" event would make it two.
    EXPECT_TRUE(s.responses().size() == 1);
    s.close();
}

TEST_F(TerminalsTest, PersistentShellsOutliveTheSessionAndAreListedToTheNext)
{
    const std::string peer = "700600";
    std::string pid;
    {
        TerminalSession first(std::string(16, '\x36'), peer);
        // Switched on before the shells are opened and the session is closed, as it decides
        // whether they are kept.
        first.toggle("terminal-persistent");
        first.open(1);
        first.open(2);
        ASSERT_FALSE(first.waitType("opened", 2).is_null());
        // The typed line's echo shows "$$", the output the number.
        first.input(2, "echo pid=$$.\n");
        std::smatch m;
        const std::regex number("pid=([0-9]+)\\.");
        // The closing dot in the pattern makes sure the number is complete, since output may
        // arrive cut in the middle of it.
        ASSERT_FALSE(first.waitFor([&](const json&) {
                              const std::string out = first.output(2);
                              return std::regex_search(out, m, number);
                          }).is_null());
        const std::string out = first.output(2);
        // Searches again because a match refers to the string it was found in, and the one inside
        // the lambda is gone by now.
        ASSERT_TRUE(std::regex_search(out, m, number));
        pid = m[1];
        first.close();
    }
    TerminalSession next(std::string(16, '\x37'), peer);
    next.open(1);
    const json opened = next.waitType("opened", 1);
    ASSERT_FALSE(opened.is_null());
    // Terminal 1 is the one being opened, so only the other kept shell, 2, is listed.
    EXPECT_EQ(opened["persistent_sessions"], json::array({2}));
    next.open(2);
    ASSERT_FALSE(next.waitType("opened", 2).is_null());
    next.input(2, "echo again=$$.\n");
    // The same process id proves that this is the old shell and not a new one under the same
    // number.
    EXPECT_TRUE(next.waitOutput(2, "again=" + pid + "."));
    // Kept shells would otherwise live, and relay, until the program ends.
    next.closeTerminal(1);
    next.closeTerminal(2);
    EXPECT_FALSE(next.waitType("closed", 1).is_null());
    EXPECT_FALSE(next.waitType("closed", 2).is_null());
    next.close();
}

TEST_F(TerminalsTest, ShellsOfASessionClosedWithoutPersistenceEnd)
{
    const std::string peer = "700700";
    {
        TerminalSession first(std::string(16, '\x38'), peer);
        first.open(3);
        ASSERT_FALSE(first.waitType("opened", 3).is_null());
        first.close();
    }
    TerminalSession next(std::string(16, '\x39'), peer);
    next.open(1);
    const json opened = next.waitType("opened", 1);
    ASSERT_FALSE(opened.is_null());
    // An empty list shows that terminal 3 ended with its session. The same peer is used, as a kept
    // shell would be listed there.
    EXPECT_EQ(opened["persistent_sessions"], json::array());
    next.close();
}

TEST_F(TerminalsTest, AFloodingShellIsSentAtMostOneBoundedChunkPerFrame)
{
    TerminalSession s(std::string(16, '\x3a'), "700800");
    s.open(1);
    ASSERT_FALSE(s.waitType("opened", 1).is_null());
    s.input(1, "yes\n");
    // Enough frames to see the pace, however slow this machine runs.
    constexpr size_t kEvents = 16;
    // Each pass waits for up to 16 further messages and fails if none came within ten seconds, so
    // a stalled shell can't hang the test.
    while (s.data(1).size() < kEvents) {
        const size_t before = Mailbox::instance().messages(s.port()).size();
        ASSERT_GT(Mailbox::instance().waitFor(s.port(), before + kEvents, std::chrono::seconds(10)).size(), before);
    }
    const auto data = s.data(1);
    // The stand-in's limits (core/README.md): one event a frame of 16 ms, each
    // at most 512 KiB, so what reaches the view grows no faster than that.
    constexpr size_t kChunk = 512 * 1024;
    constexpr auto kFrame = std::chrono::milliseconds(16);
    size_t total = 0;
    for (const auto& d : data) {
        EXPECT_LE(d.bytes, kChunk);
        total += d.bytes;
    }
    const auto span = data.back().at - data.front().at;
    // Sixteen events exactly 16 ms apart span 240 ms, or 15 frames. One more is needed to count
    // both ends, and the other allows for the part of a frame lost in the division.
    const size_t frames = static_cast<size_t>(span / kFrame) + 2;
    EXPECT_LE(data.size(), frames) << "events came faster than one a frame";
    EXPECT_LE(total, frames * kChunk);
    // Closing hangs the shell up.
    s.input(1, "\x03");
    s.close();
}

TEST_F(TerminalsTest, PacedOutputArrivesWhole)
{
    TerminalSession s(std::string(16, '\x3b'), "700900");
    s.open(1);
    ASSERT_FALSE(s.waitType("opened", 1).is_null());
    // '\161' is "q", so the typed line's echo holds none.
    s.input(1, "head -c 300000 /dev/zero | tr '\\0' '\\161'; echo END-$((1+1))\n");
    // The marker is printed after the pipeline has finished, so once it is visible all of the
    // output before it must have arrived.
    ASSERT_TRUE(s.waitOutput(1, "END-2"));
    const std::string out = s.output(1);
    // The exact count catches both pieces lost to the pacing and pieces sent twice.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'q'), 300000);
    s.input(1, "exit\n");
    EXPECT_FALSE(s.waitType("closed", 1).is_null());
    s.close();
}

} // namespace
