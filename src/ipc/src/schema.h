/*
 * Ties wire names of the IPC messages to C++ members and variant alternatives at compile time,
 * together with the codec of the value behind the name. Small codecs and Record types are composed
 * into Enum types, which nest until DataC covers the whole Data variant, so a codec must stand
 * above its first use. Order inside the lists is behaviour too: where an array is accepted, its
 * elements go to fields by position, an integer tag in held content is an index into the
 * alternatives, and error texts list names in this order. The declarations for the held-value
 * readers close the header.
 */
#pragma once

// Codec declarations of every message type (private to the library).

#include "codec.h"
#include "ipc/data.h"

namespace ipc::detail {

namespace cfg = vesk_common::config;

// A key has no "t" and "c" envelope, so it does not go through Enum. It is a bare name such as
// "F10" or an object with a single entry, such as {"Alt":null}, {"Layout":"a"} or {"Raw":65535}. A
// name that carries a value is refused as a bare string: "Layout" alone gives "expected newtype
// variant". The read template takes the input type as a parameter, so one codec serves both the
// text and the held tree that is used when content came before its tag.
struct KeyC {
    using T = Key;
    // An absent key is an error and gets no default: keyboard content {"t":"GetKeyState"} ends in
    // "missing field `c`". Compare Opt, where the same absence reads as an empty value.
    static constexpr Missing missing = Missing::Fail;
    // The value is not limited to a scalar: besides a string it can be an object such as
    // {"Raw":65535}.
    static constexpr bool compound = true;
    static void write(std::string& out, const Key& v);
    template <class In>
    static Key read(In& in);
};

// Takes the same two forms as KeyC: "Left" and {"ScrollRight":null} both read, while an object
// with two entries is refused. Names must match in case, so "scrollright" is an unknown variant.
// Down, Up and Click in DataMouseC wrap this one codec, so a change to a button name here changes
// the three messages together.
struct MouseButtonC {
    using T = MouseButton;
    // A press cannot be read without its button: mouse content {"t":"Down"} fails with "missing
    // field `c`".
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, MouseButton v);
    template <class In>
    static MouseButton read(In& in);
};

// Enum picks a codec by the type held in a variant, so the privacy states need distinct types to
// stand for them. These empty structs carry no data and serve as the alternatives of
// PrivacyModeStateC::Variant.
struct PmsOffSucceeded {};
struct PmsOffByPeer {};
struct PmsOffUnknown {};

// Bridges a state value that is no variant itself to Enum, which needs one. Inner does the work on
// the wire in the "t" and "c" form, for example {"t":"OffByPeer"}, with UnitC as content because
// the name says everything. Variant and the Alt list keep the same order; in held content the tag
// may be an index into it, so 1 means OffByPeer and 3 is out of range. A new state needs a tag
// type, a place in both lists and a case in the conversions.
struct PrivacyModeStateC {
    using T = PrivacyModeState;
    using Variant = std::variant<PmsOffSucceeded, PmsOffByPeer, PmsOffUnknown>;
    using Inner = Enum<Variant, "PrivacyModeState", Alt<"OffSucceeded", PmsOffSucceeded, UnitC>,
                       Alt<"OffByPeer", PmsOffByPeer, UnitC>, Alt<"OffUnknown", PmsOffUnknown, UnitC>>;
    // In Data::PrivacyModeState the state sits in a tuple, so a short array is reported by its
    // length: [1,{"t":"OffByPeer"}] gives "invalid length 2, expected a tuple of size 3".
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, PrivacyModeState v);
    template <class In>
    static PrivacyModeState read(In& in);
    // Turns the public value into the tag type that Inner can encode; the opposite direction
    // belongs to read.
    static Variant to_variant(PrivacyModeState v);
};

// Set names the five fields once, for the object form and for the array form, where position
// decides: x, y, argb, btns, text. Unlike the Record types below, the fields here have strict
// codecs, so [1,2,3,4] is refused for its length and an object without "btns" for the missing
// field. Unknown keys are skipped, even one called "t".
struct CursorC {
    using T = Cursor;
    using Set = FieldSet<Cursor, F<"x", &Cursor::x, F32>, F<"y", &Cursor::y, F32>, F<"argb", &Cursor::argb, U32>,
                         F<"btns", &Cursor::btns, I32>, F<"text", &Cursor::text, TextC>>;
    // The custom event {"t":"Cursor"} without content is refused, in contrast to {"t":"Exit"},
    // whose content is a unit.
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const Cursor& v);
    template <class In>
    static Cursor read(In& in);
};

using BytesPairC = Pair<data::BytesPair, "a tuple of size 2", "a tuple of size 2", BytesC, BytesC>;
using TextPairC = Pair<TextPair, "a tuple of size 2", "a tuple of size 2", TextC, TextC>;
using TextMapC = MapC<TextMap, TextC, 21845>;
using BoolMapC = MapC<std::unordered_map<std::string, bool>, BoolC, 32768>;

using Socks5ServerC = Record<cfg::Socks5Server, "Socks5Server",
                             F<"proxy", &cfg::Socks5Server::proxy, Lenient<TextC>>,
                             F<"username", &cfg::Socks5Server::username, Lenient<TextC>>,
                             F<"password", &cfg::Socks5Server::password, Lenient<TextC>>>;

// A struct instead of an alias, so that it can add its own write while the field list stays in the
// base. With Lenient a scalar of the wrong type gives the field's default: {"id":5} leaves id
// empty. An array or object in such a field is still an error, and so is a repeated key.
// LenientCompound does the same for the pair and the map, but can go on only where the refusal
// leaves the text reader directly behind the value; the Resume argument belongs to that check.
struct ConfigC : Record<cfg::Config, "Config", F<"id", &cfg::Config::id, Lenient<TextC>>,
                        F<"enc_id", &cfg::Config::enc_id, Lenient<TextC>>,
                        F<"password", &cfg::Config::password, Lenient<TextC>>,
                        F<"salt", &cfg::Config::salt, Lenient<TextC>>,
                        F<"key_pair", &cfg::Config::key_pair, LenientCompound<BytesPairC, BytesPairResume>>,
                        F<"key_confirmed", &cfg::Config::key_confirmed, Lenient<BoolC>>,
                        F<"keys_confirmed", &cfg::Config::keys_confirmed, LenientCompound<BoolMapC, MapResume<Kind::Bool>>>> {
    // Hides a write inherited from Record for calls made through ConfigC, as ConfigPairC makes
    // them. Reading still goes through the base, so a field added to the list above must be looked
    // at here as well.
    static void write(std::string& out, const cfg::Config& v);
};

using Config2C = Record<cfg::Config2, "Config2",
                        F<"rendezvous_server", &cfg::Config2::rendezvous_server, Lenient<TextC>>,
                        F<"nat_type", &cfg::Config2::nat_type, Lenient<I32>>,
                        F<"serial", &cfg::Config2::serial, Lenient<I32>>,
                        F<"unlock_pin", &cfg::Config2::unlock_pin, Lenient<TextC>>,
                        F<"trusted_devices", &cfg::Config2::trusted_devices, Lenient<TextC>>,
                        F<"socks", &cfg::Config2::socks, Opt<Socks5ServerC>>,
                        F<"options", &cfg::Config2::options, LenientCompound<TextMapC, MapResume<Kind::String>>>>;

using ConfigPairC = Pair<ConfigPair, "a tuple of size 2", "a tuple of size 2", ConfigC, Config2C>;

namespace ms = ipc::mouse;
using DataMouseC = Enum<DataMouse, "DataMouse",
    Alt<"MoveTo", ms::MoveTo, Tup<ms::MoveTo, "tuple variant DataMouse::MoveTo",
                                  "tuple variant DataMouse::MoveTo with 2 elements",
                                  M<&ms::MoveTo::x, I32>, M<&ms::MoveTo::y, I32>>>,
    Alt<"MoveRelative", ms::MoveRelative,
        Tup<ms::MoveRelative, "tuple variant DataMouse::MoveRelative",
            "tuple variant DataMouse::MoveRelative with 2 elements", M<&ms::MoveRelative::x, I32>,
            M<&ms::MoveRelative::y, I32>>>,
    Alt<"Down", ms::Down, NT<ms::Down, MouseButtonC>>,
    Alt<"Up", ms::Up, NT<ms::Up, MouseButtonC>>,
    Alt<"Click", ms::Click, NT<ms::Click, MouseButtonC>>,
    Alt<"ScrollX", ms::ScrollX, NT<ms::ScrollX, I32>>,
    Alt<"ScrollY", ms::ScrollY, NT<ms::ScrollY, I32>>,
    Alt<"Refresh", ms::Refresh, UnitC>>;

namespace kb = ipc::keyboard;
using DataKeyboardC = Enum<DataKeyboard, "DataKeyboard",
    Alt<"Sequence", kb::Sequence, NT<kb::Sequence, TextC>>,
    Alt<"KeyDown", kb::KeyDown, NT<kb::KeyDown, KeyC>>,
    Alt<"KeyUp", kb::KeyUp, NT<kb::KeyUp, KeyC>>,
    Alt<"KeyClick", kb::KeyClick, NT<kb::KeyClick, KeyC>>,
    Alt<"GetKeyState", kb::GetKeyState, NT<kb::GetKeyState, KeyC>>>;

using DataKeyboardResponseC = Enum<DataKeyboardResponse, "DataKeyboardResponse",
    Alt<"GetKeyState", keyboard_response::GetKeyState, NT<keyboard_response::GetKeyState, BoolC>>>;

using Res = control::Resolution;
using DataControlC = Enum<DataControl, "DataControl",
    Alt<"Resolution", Res, Struct<Res, "struct variant DataControl::Resolution", F<"minx", &Res::minx, I32>,
                                  F<"maxx", &Res::maxx, I32>, F<"miny", &Res::miny, I32>,
                                  F<"maxy", &Res::maxy, I32>>>>;

namespace ps = ipc::portable;
using DataPortableServiceC = Enum<DataPortableService, "DataPortableService",
    Alt<"Ping", ps::Ping, UnitC>,
    Alt<"Pong", ps::Pong, UnitC>,
    Alt<"ConnCount", ps::ConnCount, NT<ps::ConnCount, Opt<Usize>>>,
    Alt<"Mouse", ps::Mouse, Tup<ps::Mouse, "a tuple of size 6", "a tuple of size 6", M<&ps::Mouse::data, BytesC>,
                                M<&ps::Mouse::i, I32>, M<&ps::Mouse::text, TextC>, M<&ps::Mouse::u, U32>,
                                M<&ps::Mouse::b1, BoolC>, M<&ps::Mouse::b2, BoolC>>>,
    Alt<"Pointer", ps::Pointer, Tup<ps::Pointer, "a tuple of size 2", "a tuple of size 2",
                                    M<&ps::Pointer::data, BytesC>, M<&ps::Pointer::i, I32>>>,
    Alt<"Key", ps::Key, NT<ps::Key, BytesC>>,
    Alt<"RequestStart", ps::RequestStart, UnitC>,
    Alt<"WillClose", ps::WillClose, UnitC>,
    Alt<"CmShowElevation", ps::CmShowElevation, NT<ps::CmShowElevation, BoolC>>>;

namespace ce = ipc::custom_event;
using CustomEventC = Enum<CustomEvent, "CustomEvent",
    Alt<"Cursor", ce::Cursor, NT<ce::Cursor, CursorC>>,
    Alt<"Clear", ce::Clear, UnitC>,
    Alt<"Exit", ce::Exit, UnitC>>;

// Builds one alternative from a struct name: CancelWrite becomes the tag "CancelWrite", the type
// fs::CancelWrite and the error text "struct variant FS::CancelWrite", the last by joining
// adjacent literals. Renaming a struct in fs therefore changes the wire format. The fields come in
// as variadic arguments because their commas would otherwise split them.
#define IPC_FS_STRUCT(N, ...) Alt<#N, fs::N, Struct<fs::N, "struct variant FS::" #N, __VA_ARGS__>>
using FileEntry = std::pair<std::string, std::uint64_t>;
using FilesC = ListC<Pair<FileEntry, "a tuple of size 2", "a tuple of size 2", TextC, U64>, 32768>;
using FsC = Enum<FS, "FS",
    IPC_FS_STRUCT(ReadEmptyDirs, F<"dir", &fs::ReadEmptyDirs::dir, TextC>,
                  F<"include_hidden", &fs::ReadEmptyDirs::include_hidden, BoolC>),
    IPC_FS_STRUCT(ReadDir, F<"dir", &fs::ReadDir::dir, TextC>, F<"include_hidden", &fs::ReadDir::include_hidden, BoolC>),
    IPC_FS_STRUCT(RemoveDir, F<"path", &fs::RemoveDir::path, TextC>, F<"id", &fs::RemoveDir::id, I32>,
                  F<"recursive", &fs::RemoveDir::recursive, BoolC>),
    IPC_FS_STRUCT(RemoveFile, F<"path", &fs::RemoveFile::path, TextC>, F<"id", &fs::RemoveFile::id, I32>,
                  F<"file_num", &fs::RemoveFile::file_num, I32>),
    IPC_FS_STRUCT(CreateDir, F<"path", &fs::CreateDir::path, TextC>, F<"id", &fs::CreateDir::id, I32>),
    IPC_FS_STRUCT(NewWrite, F<"path", &fs::NewWrite::path, TextC>, F<"id", &fs::NewWrite::id, I32>,
                  F<"file_num", &fs::NewWrite::file_num, I32>, F<"files", &fs::NewWrite::files, FilesC>,
                  F<"overwrite_detection", &fs::NewWrite::overwrite_detection, BoolC>,
                  F<"total_size", &fs::NewWrite::total_size, U64>, F<"conn_id", &fs::NewWrite::conn_id, I32>),
    IPC_FS_STRUCT(CancelWrite, F<"id", &fs::CancelWrite::id, I32>),
    IPC_FS_STRUCT(WriteBlock, F<"id", &fs::WriteBlock::id, I32>, F<"file_num", &fs::WriteBlock::file_num, I32>,
                  F<"data", &fs::WriteBlock::data, ByteBufferC>, F<"compressed", &fs::WriteBlock::compressed, BoolC>),
    IPC_FS_STRUCT(WriteDone, F<"id", &fs::WriteDone::id, I32>, F<"file_num", &fs::WriteDone::file_num, I32>),
    IPC_FS_STRUCT(WriteError, F<"id", &fs::WriteError::id, I32>, F<"file_num", &fs::WriteError::file_num, I32>,
                  F<"err", &fs::WriteError::err, TextC>),
    IPC_FS_STRUCT(WriteOffset, F<"id", &fs::WriteOffset::id, I32>, F<"file_num", &fs::WriteOffset::file_num, I32>,
                  F<"offset_blk", &fs::WriteOffset::offset_blk, U32>),
    IPC_FS_STRUCT(CheckDigest, F<"id", &fs::CheckDigest::id, I32>, F<"file_num", &fs::CheckDigest::file_num, I32>,
                  F<"file_size", &fs::CheckDigest::file_size, U64>,
                  F<"last_modified", &fs::CheckDigest::last_modified, U64>,
                  F<"is_upload", &fs::CheckDigest::is_upload, BoolC>,
                  F<"is_resume", &fs::CheckDigest::is_resume, BoolC>),
    Alt<"SendConfirm", fs::SendConfirm, NT<fs::SendConfirm, BytesC>>,
    IPC_FS_STRUCT(Rename, F<"id", &fs::Rename::id, I32>, F<"path", &fs::Rename::path, TextC>,
                  F<"new_name", &fs::Rename::new_name, TextC>)>;
#undef IPC_FS_STRUCT

namespace d = ipc::data;
// For messages that are nothing but their name. Their content may be null or absent, so
// {"t":"Close"} and {"t":"Close","c":null} are the same message, while {"t":"Close","c":{}} is
// refused.
#define IPC_UNIT(N) Alt<#N, d::N, UnitC>
// For messages with one value. The codec is variadic because angle brackets do not shield commas
// from the preprocessor: Opt<Pair<...>> would otherwise arrive as several arguments. If the codec
// is an Opt, "c" may be left out, as in {"t":"SystemInfo"}; with I64, as in ClickTime, that is a
// missing field. Messages with several members are spelled out below with Struct, which wants an
// object, or Tup, which wants an array of the exact length.
#define IPC_NT(N, ...) Alt<#N, d::N, NT<d::N, __VA_ARGS__>>
using Login = d::Login;
using DataC = Enum<Data, "Data",
    Alt<"Login", Login, Struct<Login, "struct variant Data::Login", F<"id", &Login::id, I32>,
        F<"is_file_transfer", &Login::is_file_transfer, BoolC>, F<"is_view_camera", &Login::is_view_camera, BoolC>,
        F<"is_terminal", &Login::is_terminal, BoolC>, F<"peer_id", &Login::peer_id, TextC>,
        F<"name", &Login::name, TextC>, F<"authorized", &Login::authorized, BoolC>,
        F<"port_forward", &Login::port_forward, TextC>, F<"keyboard", &Login::keyboard, BoolC>,
        F<"clipboard", &Login::clipboard, BoolC>, F<"audio", &Login::audio, BoolC>, F<"file", &Login::file, BoolC>,
        F<"file_transfer_enabled", &Login::file_transfer_enabled, BoolC>, F<"restart", &Login::restart, BoolC>,
        F<"recording", &Login::recording, BoolC>, F<"block_input", &Login::block_input, BoolC>,
        F<"from_switch", &Login::from_switch, BoolC>>>,
    Alt<"ChatMessage", d::ChatMessage, Struct<d::ChatMessage, "struct variant Data::ChatMessage",
                                              F<"text", &d::ChatMessage::text, TextC>>>,
    Alt<"SwitchPermission", d::SwitchPermission,
        Struct<d::SwitchPermission, "struct variant Data::SwitchPermission",
               F<"name", &d::SwitchPermission::name, TextC>, F<"enabled", &d::SwitchPermission::enabled, BoolC>>>,
    IPC_NT(SystemInfo, Opt<TextC>),
    IPC_NT(ClickTime, I64),
    IPC_NT(MouseMoveTime, I64),
    IPC_UNIT(Authorize),
    IPC_UNIT(Close),
    IPC_NT(UserSid, Opt<U32>),
    IPC_NT(OnlineStatus, Opt<Pair<d::OnlineStatusValue, "a tuple of size 2", "a tuple of size 2", I64, BoolC>>),
    Alt<"Config", d::Config, Tup<d::Config, "a tuple of size 2", "a tuple of size 2",
                                 M<&d::Config::name, TextC>, M<&d::Config::value, Opt<TextC>>>>,
    IPC_NT(Options, Opt<TextMapC>),
    IPC_NT(NatType, Opt<I32>),
    IPC_NT(ConfirmedKey, Opt<BytesPairC>),
    IPC_NT(RawMessage, BytesC),
    IPC_NT(Socks, Opt<Socks5ServerC>),
    IPC_NT(FS, FsC),
    IPC_UNIT(Test),
    IPC_NT(SyncConfig, Opt<ConfigPairC>),
    IPC_NT(ClipboardFileEnabled, BoolC),
    Alt<"PrivacyModeState", d::PrivacyModeState,
        Tup<d::PrivacyModeState, "a tuple of size 3", "a tuple of size 3", M<&d::PrivacyModeState::impl_key, I32>,
            M<&d::PrivacyModeState::state, PrivacyModeStateC>, M<&d::PrivacyModeState::text, TextC>>>,
    IPC_UNIT(TestRendezvousServer),
    IPC_NT(Keyboard, DataKeyboardC),
    IPC_NT(KeyboardResponse, DataKeyboardResponseC),
    IPC_NT(Mouse, DataMouseC),
    IPC_NT(Control, DataControlC),
    IPC_NT(Theme, TextC),
    IPC_NT(Language, TextC),
    IPC_UNIT(Empty),
    IPC_UNIT(Disconnected),
    IPC_NT(DataPortableService, DataPortableServiceC),
    IPC_NT(SwitchSidesRequest, TextC),
    IPC_UNIT(SwitchSidesBack),
    IPC_NT(UrlLink, TextC),
    IPC_UNIT(VoiceCallIncoming),
    IPC_UNIT(StartVoiceCall),
    IPC_NT(VoiceCallResponse, BoolC),
    IPC_NT(CloseVoiceCall, TextC),
    IPC_NT(FileTransferLog, TextPairC),
    IPC_NT(CmErr, TextC),
    IPC_UNIT(CheckHwcodec),
    IPC_NT(VideoConnCount, Opt<Usize>),
    IPC_NT(WaylandScreencastRestoreToken, TextPairC),
    IPC_NT(HwCodecConfig, Opt<TextC>),
    IPC_NT(RemoveTrustedDevices, ListC<ByteBufferC, 32768>),
    IPC_UNIT(ClearTrustedDevices),
    IPC_NT(InstallOption, Opt<TextPairC>),
    IPC_NT(ControllingSessionCount, Usize),
    IPC_NT(SocksWs, Opt<Pair<d::SocksWsValue, "a tuple of size 2", "a tuple of size 2", Opt<Socks5ServerC>, TextC>>),
    IPC_NT(Whiteboard, Pair<d::WhiteboardValue, "a tuple of size 2", "a tuple of size 2", TextC, CustomEventC>)>;
#undef IPC_UNIT
#undef IPC_NT

// The held-value readers of every enum are compiled once, in held_readers.cpp,
// so the two halves of the reader build in parallel.
#define IPC_HELD_READERS(X)                 \
    X(DataC, Data)                          \
    X(FsC, FS)                              \
    X(DataMouseC, DataMouse)                \
    X(DataKeyboardC, DataKeyboard)          \
    X(DataKeyboardResponseC, DataKeyboardResponse) \
    X(DataControlC, DataControl)            \
    X(DataPortableServiceC, DataPortableService) \
    X(CustomEventC, CustomEvent)            \
    X(PrivacyModeStateC::Inner, PrivacyModeStateC::Variant)
// For X(FsC, FS) this gives "extern template FS FsC::read_content<TreeIn>(std::size_t, TreeIn&);",
// which stops files that include this header from instantiating the function themselves. The
// matching definition has to exist in one source file, or the link fails.
#define IPC_EXTERN_HELD(C, T) extern template T C::read_content<TreeIn>(std::size_t, TreeIn&);
// Expands to nine declarations, one per enum, and has to follow the codecs it names. A new Enum
// belongs in the list too; without an entry it would be instantiated in the files that use it. The
// list macro itself stays defined, so an includer can expand it again with another X.
IPC_HELD_READERS(IPC_EXTERN_HELD)
#undef IPC_EXTERN_HELD

} // namespace ipc::detail
