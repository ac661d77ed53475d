// Identity and security in the stand-in core, and the test peer's login,
// two-factor, Windows-session and elevation answers, through the C exports.

#include "core/stand_in.h"
#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace {

using core_test::Mailbox;
using core_test::syncText;
using core_test::text;
using core_test::uuid;

using core_test::sessionId;

// Fixture for the tests that drive the core through its C exports. Answers and session events are
// posted to the Mailbox by port number. A one-off call gets its answer through async(), while
// startSession() opens a lasting stream that a test then waits on. Whatever the core keeps is
// checked in state.json, either parsed or as raw text.
class SecurityTest : public test_support::TempHomeTest {
protected:
    // The hook has to be in place before the first export that takes a port, as the Mailbox only
    // sees what is posted through it.
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // Runs an export that answers on a port and returns the posted text. Tests compare it whole,
    // for example "[0, false]" or "[0, ]" when the value is the empty text.
    template <class F>
    static std::string async(F call)
    {
        return core_test::answerOf(call);
    }

    // Parses without exceptions, so a missing or broken file gives a discarded value. Indexing
    // that value does throw, so something must have been stored before a test looks inside.
    static nlohmann::json state()
    {
        std::ifstream in(core::stateDirectory() / "state.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    // The raw bytes of the same file, for checks that a secret appears nowhere in it, under
    // whatever key. A file that isn't there reads as the empty text.
    static std::string stateText()
    {
        std::ifstream in(core::stateDirectory() / "state.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Adds the session and starts it on a fresh port, which is returned. The empty text from the
    // add call means it was accepted. The peer's questions, its hello and its frames all arrive on
    // that port, so tests wait there and not on the answer of a single call.
    static int64_t startSession(const std::string& session, const std::string& peer = "555000111")
    {
        EXPECT_EQ(syncText(wire_session_add_sync(uuid(session), text(peer), false, false, false, false, false,
                                                 text(""), false, text(""), false, nullptr)),
                  "");
        const int64_t stream = core_test::newPort();
        wire_session_start(stream, uuid(session), text(peer));
        return stream;
    }

    // Sends OS user and peer password in one call, as the export takes both; a test leaves blank
    // the one it isn't answering. The direct answer is dropped, because the outcome shows up as
    // the next message on the session's stream.
    static void login(const std::string& session, const std::string& osUser, const std::string& password,
                      bool remember = false)
    {
        async([&](int64_t p) {
            wire_session_login(p, uuid(session), text(osUser), text("os-pw"), text(password), remember);
        });
    }
};

// Wall-clock time, since one-time codes count their steps from the Unix epoch. The steady clock
// used for durations elsewhere has no such fixed origin.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Both code lengths are remainders of the same number, so the six-digit code is the tail of the
// eight-digit one. Codes are compared as text because leading zeros count, as in "005924".
TEST(Totp, MatchesTheRfc6238Sha1Vectors)
{
    // The published 8-digit codes end in these six digits.
    const std::string key = "12345678901234567890";
    // With 30-second steps, 59 falls in step 1. The pair 1111111109 and 1111111111 lies on either
    // side of the step that begins at 1111111110, so their codes must differ although they are two
    // seconds apart. The last time doesn't fit in 32 bits, which catches a narrowed time or
    // counter.
    const struct {
        int64_t t;
        const char* code;
    } rows[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& row : rows) {
        EXPECT_EQ(core::totpCode(key, row.t), row.code) << row.t;
    }
}

TEST_F(SecurityTest, TwoFactorSetUpVerifiesACurrentCodeAndKeepsTheSecretSealed)
{
    const std::string reply = async([](int64_t p) { wire_main_generate2fa(p); });
    std::smatch m;
    // The secret is group 2: 32 Base32 characters of 5 bits each, which makes 160 bits or 20
    // bytes. Group 1, the digits of the ID, may be empty.
    const std::regex link(R"(^\[0, otpauth://totp/Pellora:([0-9]*)\?secret=([A-Z2-7]{32})&issuer=Pellora\]$)");
    ASSERT_TRUE(std::regex_match(reply, m, link)) << reply;
    const std::string secret = m[2].str();
    // 300 seconds ahead is ten steps away, well outside the accepted slack. The failed attempt
    // must also leave two-factor off, so a generated secret doesn't count until a code has proved
    // it.
    const std::string wrong = core::totpCodeOfSecret(secret, nowSeconds() + 300);
    EXPECT_EQ(async([&](int64_t p) { wire_main_verify2fa(p, text(wrong)); }), "[0, false]");
    EXPECT_EQ(syncText(wire_main_has_valid_2fa_sync()), "false");

    // One step of slack either way.
    const std::string previous = core::totpCodeOfSecret(secret, nowSeconds() - 30);
    // A successful check does more than answer true: it also stores the secret, which is why the
    // option can be read from the state right after.
    EXPECT_EQ(async([&](int64_t p) { wire_main_verify2fa(p, text(previous)); }), "[0, true]");
    EXPECT_EQ(syncText(wire_main_has_valid_2fa_sync()), "true");
    const std::string stored = state()["options"].value("2fa", "");
    EXPECT_EQ(stored.substr(0, 2), "01") << "sealed as the service seals: " << stored;
    EXPECT_EQ(stateText().find(secret), std::string::npos) << "the secret never reaches the file in the clear";

    // Storing the empty text removes the secret, and validity follows the option at once.
    async([](int64_t p) { wire_main_set_option(p, text("2fa"), text("")); });
    EXPECT_EQ(syncText(wire_main_has_valid_2fa_sync()), "false");
}

TEST_F(SecurityTest, BotTokensOfTheRightShapeAreKeptSealed)
{
    // replace() swaps two of the 35 letters for "_-" and keeps the length, so the accepted token
    // also shows that both signs are allowed after the colon.
    const std::string good = "123456789:" + std::string(35, 'A').replace(3, 2, "_-");
    // Each bad row breaks one rule: a tail that is too short, no digits before the colon, a letter
    // among them, a forbidden sign at the right length of 35, and a tail one character too long.
    // The good token comes last, so the checks after the loop look at what it left behind.
    const struct {
        std::string token;
        const char* answer;
    } rows[] = {
        {"123:abc", "Invalid token"},
        {":" + std::string(35, 'a'), "Invalid token"},
        {"12a:" + std::string(35, 'a'), "Invalid token"},
        {"1:" + std::string(34, 'a') + "!", "Invalid token"},
        {"1:" + std::string(36, 'a'), "Invalid token"},
        {good, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(async([&](int64_t p) { wire_main_verify_bot(p, text(row.token)); }),
                  std::string("[0, ") + row.answer + "]")
            << row.token;
    }
    EXPECT_EQ(syncText(wire_main_has_valid_bot_sync()), "true");
    EXPECT_EQ(stateText().find(good), std::string::npos);
    // Sealing the stored option isn't enough, as the token is also an argument of a call and must
    // not turn up in the call log.
    for (const auto& line : core::readCallLog()) {
        EXPECT_EQ(line.find(good), std::string::npos) << line;
    }
}

TEST_F(SecurityTest, ServerAddressesAreHostsWithAnOptionalPort)
{
    // Ports run from 1 to 65535, so both ends are accepted and 0 and 65536 are refused. A colon
    // promises a port, hence "host:" fails while "abc" passes. A scheme, a slash, a space, a
    // leading hyphen or a second colon is refused too.
    const struct {
        const char* server;
        bool ok;
    } rows[] = {
        {"abc", true},          {"rs.example.com", true}, {"10.0.0.1:21116", true}, {"host:1", true},
        {"host:65535", true},   {"host:0", false},         {"host:65536", false},     {"host:", false},
        {"abc/", false},        {"", false},               {"a b", false},            {"http://host", false},
        {"-host", false},       {"host:21116:1", false},
    };
    for (const auto& row : rows) {
        const std::string expected = row.ok ? "[0, ]" : "[0, Invalid server address]";
        EXPECT_EQ(async([&](int64_t p) { wire_main_test_if_valid_server(p, text(row.server), true); }), expected)
            << row.server;
    }
}

TEST_F(SecurityTest, AScriptedServerErrorAnswersForEveryServer)
{
    // The scripted error comes before the check of the address. Of the two servers one would
    // otherwise pass and the other would give "Invalid server address", yet both get the scripted
    // text.
    core_test::writeAnswers(R"({"settings": {"valid_server_error": "Failed to connect"}})");
    for (const char* server : {"rs.example.com", "host:65536"}) {
        EXPECT_EQ(async([&](int64_t p) { wire_main_test_if_valid_server(p, text(server), true); }),
                  "[0, Failed to connect]")
            << server;
    }
}

TEST_F(SecurityTest, ScriptedTwoFactorAndBotValidityOverrideTheStoredOptions)
{
    // "stored" doesn't have the shape of a bot token, but the first row still expects true:
    // validity asks for a stored option and doesn't check its shape again.
    async([](int64_t p) { wire_main_set_option(p, text("bot"), text("stored")); });
    // Each row replaces the whole script, and the core picks up the new one on its next call. That
    // is why two-factor is false again in the last row, after being true in the second.
    const struct {
        const char* answers;
        const char* twoFactor;
        const char* bot;
    } rows[] = {
        {R"({})", "false", "true"},
        {R"({"settings": {"valid_2fa": true}})", "true", "true"},
        {R"({"settings": {"valid_bot": false}})", "false", "false"},
    };
    for (const auto& row : rows) {
        core_test::writeAnswers(row.answers);
        EXPECT_EQ(syncText(wire_main_has_valid_2fa_sync()), row.twoFactor) << row.answers;
        EXPECT_EQ(syncText(wire_main_has_valid_bot_sync()), row.bot) << row.answers;
    }
}

TEST_F(SecurityTest, DisplayAndGeneralPageAnswersFollowTheScript)
{
    // Without a script each answer has its own kind of empty: an object, a list, an empty text or
    // false. A caller that parses the first two needs valid JSON even when there is nothing to
    // report.
    EXPECT_EQ(syncText(wire_main_supported_hwdecodings()), "{}");
    EXPECT_EQ(syncText(wire_main_supported_privacy_mode_impls()), "[]");
    EXPECT_EQ(syncText(wire_main_default_privacy_mode_impl()), "");
    EXPECT_EQ(async([](int64_t p) { wire_main_support_remove_wallpaper(p); }), "[0, false]");
    EXPECT_EQ(syncText(wire_main_show_option(text("allow-linux-headless"))), "false");
    EXPECT_EQ(async([](int64_t p) { wire_main_get_license(p); }), "[0, ]");

    core_test::writeAnswers(R"({"settings": {
        "hwdecodings": {"h264": true, "h265": false},
        "privacy_mode_impls": [["privacy_mode_impl_a", "A"], ["privacy_mode_impl_b", "B"]],
        "default_privacy_mode_impl": "privacy_mode_impl_b",
        "remove_wallpaper": true,
        "show_options": {"allow-linux-headless": true, "other": false},
        "license": "Licensed to tester"}})");
    // Compared as parsed JSON, so the order of keys and the spacing of the answer don't matter.
    EXPECT_EQ(nlohmann::json::parse(syncText(wire_main_supported_hwdecodings())),
              nlohmann::json({{"h264", true}, {"h265", false}}));
    // The expected list is parsed from text on purpose. Written as a braced list, pairs that start
    // with a string would become a JSON object and not a list of pairs.
    EXPECT_EQ(nlohmann::json::parse(syncText(wire_main_supported_privacy_mode_impls())),
              nlohmann::json::parse(R"([["privacy_mode_impl_a", "A"], ["privacy_mode_impl_b", "B"]])"));
    EXPECT_EQ(syncText(wire_main_default_privacy_mode_impl()), "privacy_mode_impl_b");
    EXPECT_EQ(async([](int64_t p) { wire_main_support_remove_wallpaper(p); }), "[0, true]");
    // A key the script doesn't name is hidden, just like one set to false.
    const struct {
        const char* key;
        const char* shown;
    } rows[] = {{"allow-linux-headless", "true"}, {"other", "false"}, {"absent", "false"}};
    for (const auto& row : rows) {
        EXPECT_EQ(syncText(wire_main_show_option(text(row.key))), row.shown) << row.key;
    }
    EXPECT_EQ(async([](int64_t p) { wire_main_get_license(p); }), "[0, Licensed to tester]");
}

TEST_F(SecurityTest, ChangingTheIdRunsAWhileThenSucceedsOrIsRefused)
{
    // The status is a text with three kinds of value: a single blank while the change runs, seen
    // as "[0,  ]" with two spaces; the empty text once it succeeded; otherwise the reason for the
    // refusal.
    const auto status = [] { return async([](int64_t p) { wire_main_get_async_status(p); }); };
    const auto change = [](const char* id) { async([&](int64_t p) { wire_main_change_id(p, text(id)); }); };
    // Taken before the call, so the measured time can't be shorter than the change itself and the
    // lower bound of 300 ms holds on a slow machine too.
    const auto started = std::chrono::steady_clock::now();
    change("newid7");
    EXPECT_EQ(status(), "[0,  ]");
    std::string s;
    // Polls until the status is no longer the blank. The loop has no limit of its own, so it
    // relies on the change coming to an end.
    while ((s = status()) == "[0,  ]") {
        std::this_thread::yield();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(s, "[0, ]");
    EXPECT_EQ(async([](int64_t p) { wire_main_get_my_id(p); }), "[0, newid7]");

    // A refused change must leave the ID from the first one in place.
    change("takenid");
    while ((s = status()) == "[0,  ]") {
        std::this_thread::yield();
    }
    EXPECT_EQ(s, "[0, Not available]");
    EXPECT_EQ(async([](int64_t p) { wire_main_get_my_id(p); }), "[0, newid7]");
}

TEST_F(SecurityTest, TrustedDevicesWithoutAServiceLiveInTheState)
{
    // No core call has run yet in this test, so the directory is made by hand. The temporary
    // stream below is closed at the end of its statement, so the file is complete before the core
    // reads it.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json") << R"({"trusted_devices": [
        {"hwid": [1, 2], "time": 10, "id": "a", "name": "n", "platform": "Linux"},
        {"hwid": [3], "time": 20, "id": "b", "name": "n", "platform": "Linux"},
        {"hwid": [4], "time": 30, "id": "c", "name": "n", "platform": "Linux"}]})";
    const std::string all = async([](int64_t p) { wire_main_get_trusted_devices(p); });
    EXPECT_NE(all.find(R"("id":"b")"), std::string::npos) << all;
    // Devices are named by their hwid bytes. [1,2] and [4] match "a" and "c", so only "b" is left.
    async([](int64_t p) { wire_main_remove_trusted_devices(p, text("[[1,2],[4]]")); });
    const auto left = state()["trusted_devices"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], "b");
    async([](int64_t p) { wire_main_clear_trusted_devices(p); });
    EXPECT_EQ(async([](int64_t p) { wire_main_get_trusted_devices(p); }), "[0, ]");
}

TEST_F(SecurityTest, SoundInputsComeFromTheAnswersAndTheVoiceDeviceIsKept)
{
    EXPECT_EQ(async([](int64_t p) { wire_main_get_sound_inputs(p); }), "[0, [Built-in Microphone, USB Headset]]");
    EXPECT_EQ(syncText(wire_main_audio_support_loopback()), "false");
    // An empty scripted list is an answer in its own right, printed as "[]", and doesn't fall back
    // to the two built-in names.
    core_test::writeAnswers(R"({"settings": {"sound_inputs": [], "audio_loopback": true}})");
    EXPECT_EQ(async([](int64_t p) { wire_main_get_sound_inputs(p); }), "[0, []]");
    EXPECT_EQ(syncText(wire_main_audio_support_loopback()), "true");
    // The scripted input list is empty at this point, yet the name is kept and read back: it isn't
    // checked against the inputs on offer.
    async([](int64_t p) { wire_set_voice_call_input_device(p, false, text("USB Headset")); });
    EXPECT_EQ(async([](int64_t p) { wire_get_voice_call_input_device(p, false); }), "[0, USB Headset]");
}

TEST_F(SecurityTest, OsLoginThenTwoFactorWithTrustThenTheHello)
{
    // The order of "asks" doesn't set the order of the questions. Here two-factor is listed first,
    // but the peer asks for its password, then the OS login, then the code.
    core_test::writeAnswers(
        R"({"peer": {"asks": ["two_factor_trust", "os_login", "password"], "two_factor_code": "654321"}})");
    const std::string session = sessionId('o');
    const int64_t stream = startSession(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, R"("type":"input-password")"));
    // Only this login asks to be remembered. The later ones pass false, and the check at the end
    // shows that they don't take it back.
    login(session, "", "test-peer", true);
    ASSERT_TRUE(box.waitForText(stream, R"("type":"session-login")"));
    login(session, "", "");
    // A blank OS user name is asked for again.
    EXPECT_TRUE(box.waitForText(stream, R"("type":"session-login")"));
    login(session, "admin", "");
    ASSERT_TRUE(box.waitForText(stream, R"("type":"input-2fa")"));
    EXPECT_EQ(syncText(wire_session_get_enable_trusted_devices(uuid(session))), "true");
    // The first code differs from the scripted one and the second matches it. Only the second may
    // lead on to the hello.
    async([&](int64_t p) { wire_session_send2fa(p, uuid(session), text("123456"), true); });
    async([&](int64_t p) { wire_session_send2fa(p, uuid(session), text("654321"), true); });
    ASSERT_TRUE(box.waitForText(stream, R"("name":"peer_info")"));
    // Counted after the hello, when the questions are over: one from the OS login and one more
    // after the wrong code makes two.
    const auto msgs = box.messages(stream);
    size_t twoFactorAsks = 0;
    for (const auto& m : msgs) {
        twoFactorAsks += m.find("input-2fa") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(twoFactorAsks, 2u) << "a wrong code is asked for again";
    EXPECT_EQ(async([&](int64_t p) { wire_session_get_remember(p, uuid(session)); }), "[0, true]");
    async([&](int64_t p) { wire_session_close(p, uuid(session)); });
}

TEST_F(SecurityTest, RememberIsKeptPerPeerAndOsPasswordsAreSealed)
{
    const std::string session = sessionId('r');
    const int64_t stream = startSession(session, "777000777");
    ASSERT_TRUE(Mailbox::instance().waitForText(stream, R"("type":"input-password")"));
    // A peer without a remembered login starts out as false, which makes the true at the end of
    // the test meaningful.
    EXPECT_EQ(async([&](int64_t p) { wire_session_get_remember(p, uuid(session)); }), "[0, false]");
    login(session, "", "test-peer", true);
    ASSERT_TRUE(Mailbox::instance().waitForText(stream, R"("name":"peer_info")"));
    async([&](int64_t p) {
        wire_session_peer_option(p, uuid(session), text("os-password"), text("clear-os-secret"));
    });
    // Reading goes through the core, which opens the sealed value again, so the caller sees the
    // clear text while the file holds only the sealed form.
    EXPECT_EQ(async([&](int64_t p) { wire_session_get_option(p, uuid(session), text("os-password")); }),
              "[0, clear-os-secret]");
    EXPECT_EQ(stateText().find("clear-os-secret"), std::string::npos);
    EXPECT_EQ(state()["peers"]["777000777"]["options"].value("os-password", "").substr(0, 2), "01");
    async([&](int64_t p) { wire_session_close(p, uuid(session)); });

    // A new session ID for the same peer finds the flag set, so it belongs to the peer and
    // outlives the session that set it.
    const std::string again = sessionId('s');
    startSession(again, "777000777");
    EXPECT_EQ(async([&](int64_t p) { wire_session_get_remember(p, uuid(again)); }), "[0, true]");
    async([&](int64_t p) { wire_session_close(p, uuid(again)); });
}

TEST_F(SecurityTest, WindowsSessionsAreOfferedAndAChoiceLetsTheHelloThrough)
{
    core_test::writeAnswers(R"({"peer": {"asks": ["windows_sessions"], "platform": "Windows"}})");
    const std::string session = sessionId('w');
    const int64_t stream = startSession(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, R"(set_multiple_windows_session)"));
    const auto msgs = box.messages(stream);
    // The peer sends nothing further until a session is chosen, so the offer is still the last
    // message on the stream.
    EXPECT_NE(msgs.back().find(R"(Console)"), std::string::npos);
    async([&](int64_t p) { wire_session_send_selected_session_id(p, uuid(session), text("9")); });
    async([&](int64_t p) { wire_session_send_selected_session_id(p, uuid(session), text("3")); });
    ASSERT_TRUE(box.waitForText(stream, R"("name":"peer_info")"));
    async([&](int64_t p) { wire_session_close(p, uuid(session)); });
}

TEST_F(SecurityTest, UacBlocksASecondAfterTheFirstFrameAndElevationFailsASecondLater)
{
    core_test::writeAnswers(R"({"peer": {"asks": ["uac"]}})");
    const std::string session = sessionId('u');
    // The question is due a second after the first frame, which comes after
    // the start: measured from here, as the frame itself can arrive late on a
    // loaded machine.
    const auto started = std::chrono::steady_clock::now();
    const int64_t stream = startSession(session);
    auto& box = Mailbox::instance();
    // "[1, 0]" is the message for a frame. Both waits must succeed before the list is copied, so
    // the loop below finds both.
    ASSERT_TRUE(box.waitForText(stream, "[1, 0]"));
    ASSERT_TRUE(box.waitForText(stream, R"("type":"on-uac")"));
    const auto received = box.received(stream);
    std::chrono::steady_clock::time_point uac{};
    bool frameFirst = false;
    for (const auto& r : received) {
        // A frame counts only while no question has been seen, that is, while uac still has its
        // default value. Frames keep their place in the list, so this proves the order without
        // comparing times.
        if (r.text.find("[1, 0]") != std::string::npos && uac == decltype(uac){}) {
            frameFirst = true;
        }
        if (r.text.find("on-uac") != std::string::npos) {
            uac = r.at;
        }
    }
    EXPECT_TRUE(frameFirst) << "the question comes after the first frame";
    EXPECT_GE(uac - started, std::chrono::milliseconds(1000));

    // Started before the request, for the same reason as above: a late message can only lengthen
    // the measured time.
    const auto elevated = std::chrono::steady_clock::now();
    async([&](int64_t p) { wire_session_elevate_direct(p, uuid(session)); });
    ASSERT_TRUE(box.waitForText(stream, "No permission"));
    EXPECT_GE(std::chrono::steady_clock::now() - elevated, std::chrono::milliseconds(1000));
    // This way of elevating fails with a text of its own, so the wait can't be satisfied by the
    // "No permission" already on the stream.
    async([&](int64_t p) { wire_session_elevate_with_logon(p, uuid(session), text("admin"), text("pw")); });
    ASSERT_TRUE(box.waitForText(stream, "Elevation failed"));
    async([&](int64_t p) { wire_session_close(p, uuid(session)); });
}

TEST_F(SecurityTest, RestartAnswersRestartingAndCloses)
{
    // With nothing to ask, the peer says hello straight away and no login is needed.
    core_test::writeAnswers(R"({"peer": {"asks": []}})");
    const std::string session = sessionId('x');
    const int64_t stream = startSession(session);
    auto& box = Mailbox::instance();
    ASSERT_TRUE(box.waitForText(stream, R"("name":"peer_info")"));
    async([&](int64_t p) { wire_session_restart_remote_device(p, uuid(session)); });
    ASSERT_TRUE(box.waitForText(stream, R"("type":"restarting")"));
    EXPECT_TRUE(box.waitForText(stream, "close"));
    async([&](int64_t p) { wire_session_close(p, uuid(session)); });
}

} // namespace
