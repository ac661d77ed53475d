/*
 * Builds a table of IPC messages and checks that what `ser_data` writes, `de_json_data` reads back
 * as an equal value. `every_message` feeds the coverage, round-trip and truncation tests, so a
 * message added there is at once covered by all three. The helpers in `ipc_test` rewrite one
 * written text into its other accepted shapes, content before tag and `[name, content]`, so each
 * message is read along different paths. The last two tests use hand-written frames instead, for
 * the lifetime of the read strings and for nested values whose content precedes their tag.
 */
#include "ipc/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "test_util.h"

namespace {

using namespace ipc;
namespace cfg = vesk_common::config;

cfg::Config full_config() {
    cfg::Config c;
    c.id = "123456789";
    c.enc_id = "00enc";
    // The quote, the backslash and the newline cannot stand raw inside a JSON string, so this
    // value survives only if writer and reader agree on escaping.
    c.password = "pa\"ss\\word\n";
    c.salt = "abcdef";
    c.key_pair = {Bytes(64, 7), Bytes(32, 9)};
    c.key_confirmed = true;
    // Two entries can be written in either order, which is why messages holding this config are
    // left out of the byte-for-byte comparison in EveryMessageReadsBackFromEachForm.
    c.keys_confirmed = {{"rs1", true}, {"rs2", false}};
    return c;
}

cfg::Config2 full_config2() {
    cfg::Config2 c;
    c.rendezvous_server = "rs.example:21116";
    c.nat_type = 2;
    c.serial = -3;
    c.unlock_pin = "1234";
    c.trusted_devices = "00sealed";
    c.socks = cfg::Socks5Server{"127.0.0.1:1080", "user", "pw"};
    c.options = {{"allow-websocket", "Y"}, {"key", "v\u00e9"}};
    return c;
}

// Messages with an optional value appear both filled and empty, and numeric ones often carry the
// limits of their type. A new alternative of `Data` or `FS` needs an entry here, or
// TheTableCoversEveryVariant fails. The other nested enums are not counted by that test, so their
// new variants have to be added by hand.
std::vector<Data> every_message() {
    data::Login login;
    // The lowest 32-bit value is spelled as a subtraction because 2147483648 by itself does not
    // fit an `int` literal.
    login.id = -2147483647 - 1;
    login.is_file_transfer = true;
    login.peer_id = "peer";
    login.name = "name \xe6\x97\xa5";
    login.port_forward = "localhost:22";
    login.block_input = true;
    login.from_switch = true;
    // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double, so a
    // number routed through either type would come back changed.
    const auto max_u64 = std::numeric_limits<std::uint64_t>::max();
    std::vector<Data> all = {
        login,
        data::ChatMessage{"hello\tworld"},
        data::SwitchPermission{"keyboard", true},
        data::SystemInfo{"log_path: /tmp"},
        data::SystemInfo{},
        data::ClickTime{std::numeric_limits<std::int64_t>::min()},
        data::MouseMoveTime{std::numeric_limits<std::int64_t>::max()},
        data::Authorize{},
        data::Close{},
        data::UserSid{4294967295u},
        data::UserSid{},
        data::OnlineStatus{data::OnlineStatusValue{-5, true}},
        data::OnlineStatus{},
        data::Config{"id", std::nullopt},
        data::Config{"password", "secret"},
        data::Options{TextMap{{"a", "1"}, {"b", ""}}},
        data::Options{},
        data::NatType{-1},
        data::NatType{},
        data::ConfirmedKey{data::BytesPair{Bytes(64, 1), Bytes(32, 255)}},
        data::ConfirmedKey{},
        data::RawMessage{{0, 1, 255}},
        data::Socks{cfg::Socks5Server{"p", "u", "w"}},
        data::Socks{},
        data::FS{fs::ReadDir{"/tmp", true}},
        data::Test{},
        data::SyncConfig{ConfigPair{full_config(), full_config2()}},
        data::SyncConfig{ConfigPair{cfg::Config{}, cfg::Config2{}}},
        data::SyncConfig{},
        data::ClipboardFileEnabled{true},
        data::PrivacyModeState{-3, PrivacyModeState::OffUnknown, "why"},
        data::TestRendezvousServer{},
        data::Keyboard{keyboard::GetKeyState{Key{KeyCode::NumpadEnter}}},
        data::KeyboardResponse{keyboard_response::GetKeyState{false}},
        data::Mouse{mouse::MoveRelative{-2147483647 - 1, 2147483647}},
        data::Control{control::Resolution{-1, 2, -3, 4}},
        data::Theme{"dark"},
        data::Language{"\xf0\x9f\x98\x80"},
        data::Empty{},
        data::Disconnected{},
        data::DataPortableService{portable::Pointer{{1}, -9}},
        data::SwitchSidesRequest{"uuid"},
        data::SwitchSidesBack{},
        data::UrlLink{"pellora://x"},
        data::VoiceCallIncoming{},
        data::StartVoiceCall{},
        data::VoiceCallResponse{false},
        data::CloseVoiceCall{"reason"},
        data::FileTransferLog{TextPair{"transfer", "{\"a\":1}"}},
        data::CmErr{"err"},
        data::CheckHwcodec{},
        data::VideoConnCount{max_u64},
        data::VideoConnCount{},
        data::WaylandScreencastRestoreToken{TextPair{"key", "get"}},
        data::HwCodecConfig{"{\"x\":[1]}"},
        data::HwCodecConfig{},
        data::RemoveTrustedDevices{{{1, 2}, {}, {255}}},
        data::ClearTrustedDevices{},
        data::InstallOption{TextPair{"k", "v"}},
        data::InstallOption{},
        data::ControllingSessionCount{max_u64},
        data::SocksWs{data::SocksWsValue{cfg::Socks5Server{"a", "", ""}, "N"}},
        data::SocksWs{data::SocksWsValue{std::nullopt, "Y"}},
        data::SocksWs{},
        data::Whiteboard{data::WhiteboardValue{"w", custom_event::Cursor{Cursor{1.5f, -2.0f, 4278190080u, -1, "t"}}}},
        data::Whiteboard{data::WhiteboardValue{"w", custom_event::Exit{}}},
    };
    // Every variant of the nested enums, inside their messages.
    for (auto m : {DataMouse{mouse::MoveTo{1, 2}}, DataMouse{mouse::Down{MouseButton::Left}},
                   DataMouse{mouse::Up{MouseButton::ScrollRight}}, DataMouse{mouse::Click{MouseButton::Back}},
                   DataMouse{mouse::ScrollX{-1}}, DataMouse{mouse::ScrollY{5}}, DataMouse{mouse::Refresh{}}}) {
        // Each element of the list is spelled `DataMouse{...}` because a range-for over a braced
        // list needs one common type; the loop then wraps it as a top-level message.
        all.push_back(data::Mouse{m});
    }
    // Raw carries its 42 in the third field and Layout its character in the second. U+1F600 lies
    // above U+FFFF, so it also tests characters that take four bytes in UTF-8.
    for (auto k : {DataKeyboard{keyboard::Sequence{"seq"}}, DataKeyboard{keyboard::KeyDown{Key{KeyCode::F10}}},
                   DataKeyboard{keyboard::KeyUp{Key{KeyCode::Raw, 0, 42}}},
                   DataKeyboard{keyboard::KeyClick{Key{KeyCode::Layout, U'\U0001F600'}}}}) {
        all.push_back(data::Keyboard{k});
    }
    for (auto p : {DataPortableService{portable::Ping{}}, DataPortableService{portable::Pong{}},
                   DataPortableService{portable::ConnCount{7}}, DataPortableService{portable::ConnCount{}},
                   DataPortableService{portable::Mouse{{1, 2}, -7, "x", 4294967295u, true, false}},
                   DataPortableService{portable::Key{{3}}}, DataPortableService{portable::RequestStart{}},
                   DataPortableService{portable::WillClose{}}, DataPortableService{portable::CmShowElevation{true}}}) {
        all.push_back(data::DataPortableService{p});
    }
    // With the OffUnknown entry in the table above, these give three different states, paired with
    // a negative, a zero and a positive number and with both empty and filled text.
    all.push_back(data::PrivacyModeState{0, PrivacyModeState::OffSucceeded, ""});
    all.push_back(data::PrivacyModeState{1, PrivacyModeState::OffByPeer, "p"});
    all.push_back(data::Whiteboard{data::WhiteboardValue{"", custom_event::Clear{}}});
    // NewWrite comes twice, once with two files and once with an empty list. ReadDir is already in
    // the table above.
    for (auto f : {FS{fs::ReadEmptyDirs{"/", false}}, FS{fs::RemoveDir{"/a", 1, true}},
                   FS{fs::RemoveFile{"/b", -1, 3}}, FS{fs::CreateDir{"c\\d", 4}},
                   FS{fs::NewWrite{"/n", 5, 6, {{"a", 1}, {"b", max_u64}}, true, 99, -2}},
                   FS{fs::NewWrite{"/e", 0, 0, {}, false, 0, 0}}, FS{fs::CancelWrite{5}},
                   FS{fs::WriteBlock{1, 2, {0, 200}, true}}, FS{fs::WriteDone{1, 2}},
                   FS{fs::WriteError{1, 2, "disk full"}}, FS{fs::WriteOffset{1, 2, 4294967295u}},
                   FS{fs::CheckDigest{1, 2, max_u64, 17, true, false}}, FS{fs::SendConfirm{{8, 1}}},
                   FS{fs::Rename{3, "/p", "new \"name\""}}}) {
        all.push_back(data::FS{f});
    }
    return all;
}

// Collects the variant indices seen and compares how many differ with the number of alternatives.
// Repeats collapse in the set, so the many Mouse entries count once and cannot hide a missing
// alternative.
TEST(RoundTrip, TheTableCoversEveryVariant) {
    std::set<std::size_t> data_seen;
    std::set<std::size_t> fs_seen;
    for (const auto& m : every_message()) {
        data_seen.insert(m.index());
        if (auto* f = std::get_if<data::FS>(&m)) fs_seen.insert(f->value.index());
    }
    EXPECT_EQ(data_seen.size(), std::variant_size_v<Data>);
    EXPECT_EQ(fs_seen.size(), std::variant_size_v<FS>);
}

TEST(RoundTrip, EveryMessageReadsBackFromEachForm) {
    for (const auto& message : every_message()) {
        const std::string text = ser_data(message);
        SCOPED_TRACE(text);
        // An independent parser judges the text first, since a writer and reader sharing the same
        // mistake would still agree with each other.
        EXPECT_TRUE(nlohmann::json::accept(text));
        // The 6 is the length of `{"t":"`, so for Close the first 11 characters are compared. This
        // pins the tag as the first key, which the `ipc_test` rewriting helpers rely on.
        EXPECT_EQ(text.substr(0, 6 + data_variant_name(message).size()),
                  "{\"t\":\"" + std::string(data_variant_name(message)));

        auto direct = de_json_data(text);
        // A failed read has no value to compare, so this ends the whole test, and later messages
        // in the table are not tried.
        ASSERT_TRUE(direct.ok()) << direct.error().text;
        EXPECT_TRUE(direct.value() == message);

        // A message written without content comes back from this helper unchanged and is simply
        // read a second time.
        const std::string held = ipc_test::content_first(text);
        auto buffered = de_json_data(held);
        ASSERT_TRUE(buffered.ok()) << held << ": " << buffered.error().text;
        EXPECT_TRUE(buffered.value() == message) << held;

        // Without content the helper puts `null` in the second place, so the reader must accept
        // `["Close",null]` as well.
        const std::string array = ipc_test::array_form(text);
        auto from_array = de_json_data(array);
        ASSERT_TRUE(from_array.ok()) << array << ": " << from_array.error().text;
        EXPECT_TRUE(from_array.value() == message) << array;

        // Writing what was read gives the same bytes (maps of one entry or
        // none have only one order).
        if (!std::holds_alternative<data::SyncConfig>(message) && !std::holds_alternative<data::Options>(message)) {
            EXPECT_EQ(ser_data(direct.value()), text);
        }
    }
}

TEST(RoundTrip, EveryTruncationIsRefused) {
    // Every proper prefix of every written message, in both key orders, is
    // an incomplete text: refused, never a message and never a crash.
    for (const auto& message : every_message()) {
        const std::string text = ser_data(message);
        for (const std::string& whole : {text, ipc_test::content_first(text)}) {
            // A 13-byte text gives prefixes of 0 to 12 bytes, from the empty one to the one
            // lacking only its closing brace. The outermost value is an object, so none of them
            // can be complete.
            for (std::size_t n = 0; n < whole.size(); ++n) {
                // The rest of the message still follows the view in memory, so a reader running
                // past `n` would find a complete text and fail the check.
                const std::string_view prefix(whole.data(), n);
                EXPECT_FALSE(de_json_data(prefix).ok()) << prefix;
            }
        }
    }
}

TEST(RoundTrip, MessagesOwnTheirDataAfterTheFrameIsGone) {
    // Direct and held reads both copy out of the frame, which the server
    // reuses for the next one.
    for (const char* frame : {R"({"t":"FileTransferLog","c":["plain","esc\u0041ped"]})",
                              R"({"c":["plain","esc\u0041ped"],"t":"FileTransferLog"})"}) {
        auto buffer = std::make_unique<std::string>(frame);
        auto message = de_json_data(*buffer);
        // Overwriting and then freeing the frame before anything is checked means a string still
        // pointing into it would show x's or touch freed memory.
        std::fill(buffer->begin(), buffer->end(), 'x');
        buffer.reset();
        ASSERT_TRUE(message.ok());
        EXPECT_EQ(std::get<data::FileTransferLog>(message.value()).value, (TextPair{"plain", "escAped"}));
    }
}

TEST(RoundTrip, NestedContentBeforeItsTagIsHeldAndRead) {
    // The nested enum's own "c" comes first, inside a direct read.
    const char* cases[] = {
        R"({"t":"FS","c":{"c":{"dir":"/tmp","include_hidden":true},"t":"ReadDir"}})",
        R"({"t":"Mouse","c":{"c":[10,-20],"t":"MoveTo"}})",
        R"({"t":"Whiteboard","c":["w",{"c":{"x":1,"y":2,"argb":3,"btns":4,"text":"t"},"t":"Cursor"}]})",
        R"({"c":{"c":{"dir":"/tmp","include_hidden":true},"t":"ReadDir"},"t":"FS"})",
    };
    for (const char* text : cases) {
        // `reads` expects no error and says nothing about the resulting value; the MoveTo case is
        // therefore compared in full below.
        EXPECT_TRUE(ipc_test::reads_as(text, ipc_test::reads));
    }
    auto m = de_json_data(cases[1]);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m.value() == Data(data::Mouse{mouse::MoveTo{10, -20}}));
}

} // namespace
