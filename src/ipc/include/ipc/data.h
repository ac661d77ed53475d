/*
 * Defines the messages that processes exchange over IPC as plain value types, grouped by topic
 * into small variants that are wrapped in turn as alternatives of Data. A receiver learns the
 * meaning from the active alternative, so types with the same fields stay distinct messages.
 * Inserting or moving an alternative shifts the index of those after it, so both ends must be
 * built from the same order; Close, for example, is index 7. Every type compares by value.
 */
#pragma once

// The IPC message `Data` and its nested types. Variant order is the wire
// order: a variant's index is its place in the std::variant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk_common/config_records.h"

namespace ipc {

using Bytes = std::vector<std::uint8_t>;
using TextMap = std::unordered_map<std::string, std::string>;
using TextPair = std::pair<std::string, std::string>;

// Scroll directions count as buttons here, so values run from 0 for Left to 8 for ScrollRight.
enum class MouseButton : std::uint8_t {
    Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight,
};

// Index into the 82 key names; Layout and Raw carry a value.
enum class KeyCode : std::uint8_t {
    // The function keys are in text order, not numeric: F1 is 9, F10 is 10 and F2 is 13. Sorting
    // them by number would change the index of keys already in use. Layout is 80 and Raw 81.
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
    F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9, Home, LeftArrow, Meta,
    Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab,
    UpArrow, Windows, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5,
    Numpad6, Numpad7, Numpad8, Numpad9, Cancel, Clear, Pause, Kana, Hangul,
    Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute, Snapshot,
    Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock,
    RWin, Apps, Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter,
    RightShift, RightControl, RightAlt, Layout, Raw,
};

// Equality compares all three fields, so a leftover layout or raw value makes two keys with the
// same code unequal. Leave the field that does not belong to the code at 0.
struct Key {
    KeyCode code = KeyCode::Alt;
    // Wide enough for any Unicode code point, so no surrogate pairs are needed.
    char32_t layout = 0;    // only for KeyCode::Layout
    std::uint16_t raw = 0;  // only for KeyCode::Raw
    friend bool operator==(const Key&, const Key&) = default;
};

namespace mouse {
// Has the same fields as MoveRelative; only the alternative chosen tells a position from an
// offset.
struct MoveTo { std::int32_t x = 0, y = 0; friend bool operator==(const MoveTo&, const MoveTo&) = default; };
struct MoveRelative { std::int32_t x = 0, y = 0; friend bool operator==(const MoveRelative&, const MoveRelative&) = default; };
// The empty braces give Left, the enumerator with value 0, when no button is set.
struct Down { MouseButton value{}; friend bool operator==(const Down&, const Down&) = default; };
struct Up { MouseButton value{}; friend bool operator==(const Up&, const Up&) = default; };
struct Click { MouseButton value{}; friend bool operator==(const Click&, const Click&) = default; };
struct ScrollX { std::int32_t value = 0; friend bool operator==(const ScrollX&, const ScrollX&) = default; };
struct ScrollY { std::int32_t value = 0; friend bool operator==(const ScrollY&, const ScrollY&) = default; };
// Carries no data, so two of them always compare equal.
struct Refresh { friend bool operator==(const Refresh&, const Refresh&) = default; };
} // namespace mouse
using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up,
                               mouse::Click, mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;

namespace keyboard {
// Holds text, while the other keyboard requests each hold a single Key.
struct Sequence { std::string value; friend bool operator==(const Sequence&, const Sequence&) = default; };
struct KeyDown { Key value; friend bool operator==(const KeyDown&, const KeyDown&) = default; };
struct KeyUp { Key value; friend bool operator==(const KeyUp&, const KeyUp&) = default; };
struct KeyClick { Key value; friend bool operator==(const KeyClick&, const KeyClick&) = default; };
struct GetKeyState { Key value; friend bool operator==(const GetKeyState&, const GetKeyState&) = default; };
} // namespace keyboard
using DataKeyboard = std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp,
                                  keyboard::KeyClick, keyboard::GetKeyState>;

namespace keyboard_response {
// Shares its name with the keyboard request but holds a bool; the namespaces keep them apart. It
// is alone in its variant, at index 0, and a further reply could be appended without moving it.
struct GetKeyState { bool value = false; friend bool operator==(const GetKeyState&, const GetKeyState&) = default; };
} // namespace keyboard_response
using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;

namespace control {
struct Resolution {
    // Both ends of each axis are sent rather than a width and height, so an area need not start at
    // 0.
    std::int32_t minx = 0, maxx = 0, miny = 0, maxy = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};
} // namespace control
using DataControl = std::variant<control::Resolution>;

namespace portable {
struct Ping { friend bool operator==(const Ping&, const Ping&) = default; };
struct Pong { friend bool operator==(const Pong&, const Pong&) = default; };
// An empty value is not the same as a count of 0.
struct ConnCount { std::optional<std::uint64_t> value; friend bool operator==(const ConnCount&, const ConnCount&) = default; };
// Unlike the DataMouse alternatives, which spell out one action each, this carries its content as
// bytes with a few loose values beside them.
struct Mouse {
    Bytes data;
    std::int32_t i = 0;
    std::string text;
    std::uint32_t u = 0;
    bool b1 = false, b2 = false;
    friend bool operator==(const Mouse&, const Mouse&) = default;
};
struct Pointer { Bytes data; std::int32_t i = 0; friend bool operator==(const Pointer&, const Pointer&) = default; };
// Inside this namespace Key means these bytes and hides ipc::Key with its key code.
struct Key { Bytes value; friend bool operator==(const Key&, const Key&) = default; };
struct RequestStart { friend bool operator==(const RequestStart&, const RequestStart&) = default; };
struct WillClose { friend bool operator==(const WillClose&, const WillClose&) = default; };
struct CmShowElevation { bool value = false; friend bool operator==(const CmShowElevation&, const CmShowElevation&) = default; };
} // namespace portable
using DataPortableService = std::variant<portable::Ping, portable::Pong, portable::ConnCount,
                                         portable::Mouse, portable::Pointer, portable::Key,
                                         portable::RequestStart, portable::WillClose,
                                         portable::CmShowElevation>;

enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };

struct Cursor {
    // Floating-point members make the default equality follow their rules: a cursor with a NaN
    // coordinate is not equal even to itself.
    float x = 0, y = 0;
    std::uint32_t argb = 0;
    std::int32_t btns = 0;
    std::string text;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

namespace custom_event {
// The ipc:: prefix is needed, because inside this struct plain Cursor names the wrapper itself.
struct Cursor { ipc::Cursor value; friend bool operator==(const Cursor&, const Cursor&) = default; };
struct Clear { friend bool operator==(const Clear&, const Clear&) = default; };
struct Exit { friend bool operator==(const Exit&, const Exit&) = default; };
} // namespace custom_event
using CustomEvent = std::variant<custom_event::Cursor, custom_event::Clear, custom_event::Exit>;

// File-system requests.
namespace fs {
// Same fields as ReadDir, so the alternative alone tells the two requests apart.
struct ReadEmptyDirs { std::string dir; bool include_hidden = false; friend bool operator==(const ReadEmptyDirs&, const ReadEmptyDirs&) = default; };
struct ReadDir { std::string dir; bool include_hidden = false; friend bool operator==(const ReadDir&, const ReadDir&) = default; };
struct RemoveDir { std::string path; std::int32_t id = 0; bool recursive = false; friend bool operator==(const RemoveDir&, const RemoveDir&) = default; };
struct RemoveFile { std::string path; std::int32_t id = 0; std::int32_t file_num = 0; friend bool operator==(const RemoveFile&, const RemoveFile&) = default; };
struct CreateDir { std::string path; std::int32_t id = 0; friend bool operator==(const CreateDir&, const CreateDir&) = default; };
// Announces the files of a write before their contents. The id and file_num fields occur again in
// WriteBlock, WriteDone and WriteError, where they tie a message to its transfer and file.
struct NewWrite {
    std::string path;
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    bool overwrite_detection = false;
    // Sent as its own field; nothing in this type keeps it in step with the numbers in files, so
    // the sender must fill in both.
    std::uint64_t total_size = 0;
    std::int32_t conn_id = 0;
    friend bool operator==(const NewWrite&, const NewWrite&) = default;
};
struct CancelWrite { std::int32_t id = 0; friend bool operator==(const CancelWrite&, const CancelWrite&) = default; };
// When compressed is set, the length of data is not the number of bytes it stands for in the file,
// so a receiver must look at the flag before it writes.
struct WriteBlock { std::int32_t id = 0; std::int32_t file_num = 0; Bytes data; bool compressed = false; friend bool operator==(const WriteBlock&, const WriteBlock&) = default; };
struct WriteDone { std::int32_t id = 0; std::int32_t file_num = 0; friend bool operator==(const WriteDone&, const WriteDone&) = default; };
struct WriteError { std::int32_t id = 0; std::int32_t file_num = 0; std::string err; friend bool operator==(const WriteError&, const WriteError&) = default; };
// The offset has 32 bits while file sizes here have 64, so it cannot hold a value above
// 4294967295.
struct WriteOffset { std::int32_t id = 0; std::int32_t file_num = 0; std::uint32_t offset_blk = 0; friend bool operator==(const WriteOffset&, const WriteOffset&) = default; };
// Describes a file by size and modification time instead of content, which lets the two sides
// compare copies without sending the data.
struct CheckDigest {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::uint64_t file_size = 0;
    std::uint64_t last_modified = 0;
    bool is_upload = false;
    bool is_resume = false;
    friend bool operator==(const CheckDigest&, const CheckDigest&) = default;
};
struct SendConfirm { Bytes value; friend bool operator==(const SendConfirm&, const SendConfirm&) = default; };
struct Rename { std::int32_t id = 0; std::string path; std::string new_name; friend bool operator==(const Rename&, const Rename&) = default; };
} // namespace fs
using FS = std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile,
                        fs::CreateDir, fs::NewWrite, fs::CancelWrite, fs::WriteBlock,
                        fs::WriteDone, fs::WriteError, fs::WriteOffset, fs::CheckDigest,
                        fs::SendConfirm, fs::Rename>;

using ConfigPair = std::pair<vesk_common::config::Config, vesk_common::config::Config2>;

namespace data {
// The semicolon is left to the place of use. Both macros are undefined at the end of the
// namespace, so they do not leak into including files.
#define IPC_UNIT(N) struct N { friend bool operator==(const N&, const N&) = default; }
// The preprocessor splits arguments at commas that are not inside parentheses, and angle brackets
// do not protect them. A type such as std::pair<A, B> must therefore get an alias first, as
// OnlineStatusValue and BytesPair do. The braces start numbers at 0 and bools at false.
#define IPC_NEWTYPE(N, T) struct N { T value{}; friend bool operator==(const N&, const N&) = default; }
// The first alternative of Data, so a default-constructed Data is a Login with id 0. Its flags all
// start as false, so a permission the sender forgets to fill in arrives as not granted.
struct Login {
    std::int32_t id = 0;
    bool is_file_transfer = false;
    bool is_view_camera = false;
    bool is_terminal = false;
    std::string peer_id;
    std::string name;
    bool authorized = false;
    std::string port_forward;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool file_transfer_enabled = false;
    bool restart = false;
    bool recording = false;
    bool block_input = false;
    bool from_switch = false;
    friend bool operator==(const Login&, const Login&) = default;
};
// Written out in full because its field is called text, while the macro would name it value.
struct ChatMessage { std::string text; friend bool operator==(const ChatMessage&, const ChatMessage&) = default; };
struct SwitchPermission { std::string name; bool enabled = false; friend bool operator==(const SwitchPermission&, const SwitchPermission&) = default; };
// The optional keeps "no value" apart from an empty string.
IPC_NEWTYPE(SystemInfo, std::optional<std::string>);
// The same 64-bit content as MouseMoveTime; separate types keep the two times from being mixed up.
IPC_NEWTYPE(ClickTime, std::int64_t);
IPC_NEWTYPE(MouseMoveTime, std::int64_t);
IPC_UNIT(Authorize);
IPC_UNIT(Close);
IPC_NEWTYPE(UserSid, std::optional<std::uint32_t>);
using OnlineStatusValue = std::pair<std::int64_t, bool>;
IPC_NEWTYPE(OnlineStatus, std::optional<OnlineStatusValue>);
// A get when `value` is empty, a set otherwise.
struct Config { std::string name; std::optional<std::string> value; friend bool operator==(const Config&, const Config&) = default; };
// The map is unordered: equality ignores the order of entries, but two equal maps may be walked,
// and so written out, in different orders.
IPC_NEWTYPE(Options, std::optional<TextMap>);
IPC_NEWTYPE(NatType, std::optional<std::int32_t>);
using BytesPair = std::pair<Bytes, Bytes>;
// Both byte strings travel together or not at all, so a receiver never sees half of the pair.
IPC_NEWTYPE(ConfirmedKey, std::optional<BytesPair>);
IPC_NEWTYPE(RawMessage, Bytes);
IPC_NEWTYPE(Socks, std::optional<vesk_common::config::Socks5Server>);
// Without ipc:: the name FS would mean this struct itself and not the variant of file requests.
// DataPortableService below is qualified for the same reason.
IPC_NEWTYPE(FS, ipc::FS);
IPC_UNIT(Test);
// The two configurations sit in one optional, so they are present or absent as a unit.
IPC_NEWTYPE(SyncConfig, std::optional<ConfigPair>);
IPC_NEWTYPE(ClipboardFileEnabled, bool);
struct PrivacyModeState {
    std::int32_t impl_key = 0;
    // The default is OffSucceeded, the enumerator with value 0, so a sender reporting another
    // outcome must set it.
    ipc::PrivacyModeState state{};
    std::string text;
    friend bool operator==(const PrivacyModeState&, const PrivacyModeState&) = default;
};
IPC_UNIT(TestRendezvousServer);
IPC_NEWTYPE(Keyboard, DataKeyboard);
IPC_NEWTYPE(KeyboardResponse, DataKeyboardResponse);
IPC_NEWTYPE(Mouse, DataMouse);
IPC_NEWTYPE(Control, DataControl);
IPC_NEWTYPE(Theme, std::string);
IPC_NEWTYPE(Language, std::string);
IPC_UNIT(Empty);
IPC_UNIT(Disconnected);
IPC_NEWTYPE(DataPortableService, ipc::DataPortableService);
IPC_NEWTYPE(SwitchSidesRequest, std::string);
IPC_UNIT(SwitchSidesBack);
IPC_NEWTYPE(UrlLink, std::string);
IPC_UNIT(VoiceCallIncoming);
IPC_UNIT(StartVoiceCall);
IPC_NEWTYPE(VoiceCallResponse, bool);
IPC_NEWTYPE(CloseVoiceCall, std::string);
IPC_NEWTYPE(FileTransferLog, TextPair);
IPC_NEWTYPE(CmErr, std::string);
IPC_UNIT(CheckHwcodec);
// Optional, unlike ControllingSessionCount below, which always carries a number.
IPC_NEWTYPE(VideoConnCount, std::optional<std::uint64_t>);
IPC_NEWTYPE(WaylandScreencastRestoreToken, TextPair);
IPC_NEWTYPE(HwCodecConfig, std::optional<std::string>);
IPC_NEWTYPE(RemoveTrustedDevices, std::vector<Bytes>);
IPC_UNIT(ClearTrustedDevices);
IPC_NEWTYPE(InstallOption, std::optional<TextPair>);
IPC_NEWTYPE(ControllingSessionCount, std::uint64_t);
using SocksWsValue = std::pair<std::optional<vesk_common::config::Socks5Server>, std::string>;
// There are two levels of absence: an empty outer optional carries nothing, while an empty server
// inside a present pair still comes with its string.
IPC_NEWTYPE(SocksWs, std::optional<SocksWsValue>);
using WhiteboardValue = std::pair<std::string, CustomEvent>;
// The event is itself a variant, so a receiver picks the alternative twice: first in Data, then in
// CustomEvent.
IPC_NEWTYPE(Whiteboard, WhiteboardValue);
#undef IPC_UNIT
#undef IPC_NEWTYPE
} // namespace data

using Data = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
    data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus,
    data::Config, data::Options, data::NatType, data::ConfirmedKey, data::RawMessage,
    data::Socks, data::FS, data::Test, data::SyncConfig, data::ClipboardFileEnabled,
    data::PrivacyModeState, data::TestRendezvousServer, data::Keyboard, data::KeyboardResponse,
    data::Mouse, data::Control, data::Theme, data::Language, data::Empty, data::Disconnected,
    data::DataPortableService, data::SwitchSidesRequest, data::SwitchSidesBack, data::UrlLink,
    data::VoiceCallIncoming, data::StartVoiceCall, data::VoiceCallResponse,
    data::CloseVoiceCall, data::FileTransferLog, data::CmErr, data::CheckHwcodec,
    data::VideoConnCount, data::WaylandScreencastRestoreToken, data::HwCodecConfig,
    data::RemoveTrustedDevices, data::ClearTrustedDevices, data::InstallOption,
    data::ControllingSessionCount, data::SocksWs, data::Whiteboard>;

// The wire name of the message's variant ("Close", "SyncConfig" ...).
std::string_view data_variant_name(const Data& message);

} // namespace ipc
