// The declaration of every message type: names, fields and their order,
// each written once and used by the writer and by both readers.

#include "schema.h"

namespace ipc::detail {

namespace cfg = vesk_common::config;

// Key and MouseButton: a name alone, or a one-entry object naming the
// variant with its value.
constexpr std::array<std::string_view, 82> key_names{
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "Home",
    "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift",
    "Space", "Super", "Tab", "UpArrow", "Windows", "Numpad0", "Numpad1", "Numpad2", "Numpad3",
    "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Cancel", "Clear",
    "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert", "Select", "Print",
    "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator", "VolumeUp", "VolumeDown",
    "Mute", "Scroll", "NumLock", "RWin", "Apps", "Multiply", "Add", "Subtract", "Decimal",
    "Divide", "Equals", "NumpadEnter", "RightShift", "RightControl", "RightAlt", "Layout", "Raw"};

// The order must match the MouseButton enumerators: writing uses the enumerator's value as an
// index, and reading casts the found index back.
constexpr std::array<std::string_view, 9> mouse_button_names{
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};

namespace {

// A Layout character that is no Unicode scalar value is written as U+FFFD.
void append_layout_char(std::string& out, char32_t cp) {
    // append_utf8 does not check its input, so without this replacement a surrogate or an
    // oversized value would produce invalid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    append_utf8(out, cp);
}

// The one scalar value of a valid UTF-8 text, or nothing.
std::optional<char32_t> single_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The first byte gives the length the character must have, and any other text size is refused,
    // so "ab" (length 1, size 2) yields nothing. Continuation bytes are not checked, which is why
    // the text has to be valid UTF-8 already.
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (s.size() != len) return std::nullopt;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Each further byte adds six bits. For C3 A9 the lead byte leaves 3, and (3 << 6) | 0x29 gives
    // U+00E9.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return cp;
}

} // namespace

// The two codes that carry data become one-entry objects, such as {"Raw":5}; the rest become a
// bare name, such as "Alt". The code's value indexes key_names, so it must stay below the array's
// size and the enumerators must keep the array's order.
void KeyC::write(std::string& out, const Key& v) {
    const auto index = static_cast<std::size_t>(v.code);
    if (v.code == KeyCode::Layout) {
        std::string ch;
        append_layout_char(ch, v.layout);
        out.append("{\"Layout\":");
        json_write_escaped_text(out, ch);
        out.push_back('}');
    } else if (v.code == KeyCode::Raw) {
        out.append("{\"Raw\":");
        write_integer(out, v.raw);
        out.push_back('}');
    } else {
        out.push_back('"');
        out.append(key_names[index]);
        out.push_back('"');
    }
}

template <class In>
Key KeyC::read(In& in) {
    // For an object this returns the kind without consuming the brace, so begin_object below still
    // finds it.
    const Scalar s = in.read_scalar();
    Key key;
    if (s.kind == Kind::String) {
        key.code = static_cast<KeyCode>(lookup_variant(s.s, key_names));
        // A bare name has no place for the character or number these two need, so they are
        // accepted in object form alone.
        if (key.code == KeyCode::Layout || key.code == KeyCode::Raw) {
            fail(ReadErrorKind::Type, "invalid type: unit variant, expected newtype variant");
        }
        return key;
    }
    if (s.kind != Kind::Object) invalid_type(s, "string or map");
    auto obj = in.begin_object();
    const auto name = in.next_key(obj);
    if (!name) single_key_map();
    // The name is turned into a code before the value is read, because for text input the view may
    // lie in a buffer that the next string overwrites.
    key.code = static_cast<KeyCode>(lookup_variant(*name, key_names));
    if (key.code == KeyCode::Layout) {
        const Scalar v = in.read_scalar();
        if (v.kind != Kind::String) invalid_type(v, "a character");
        const auto ch = single_char(v.s);
        if (!ch) invalid_value(v, "a character");
        key.layout = *ch;
    } else if (key.code == KeyCode::Raw) {
        key.raw = U16::read(in);
    } else {
        // The other names carry no data, so their value must be a unit. Whether an empty container
        // also counts as one is the input's own rule: not for text, yes for a tree.
        read_unit_value(in, In::tag_accepts_empty);
    }
    // This call is needed even when one entry is expected: for text input it consumes the closing
    // brace and gives the nesting level back. A second key is an error.
    if (in.next_key(obj)) single_key_map();
    return key;
}

void MouseButtonC::write(std::string& out, MouseButton v) {
    out.push_back('"');
    out.append(mouse_button_names[static_cast<std::size_t>(v)]);
    out.push_back('"');
}

// Follows the same two forms as KeyC::read, but no button carries data, so a bare name is accepted
// for each of them.
template <class In>
MouseButton MouseButtonC::read(In& in) {
    const Scalar s = in.read_scalar();
    if (s.kind == Kind::String) return static_cast<MouseButton>(lookup_variant(s.s, mouse_button_names));
    if (s.kind != Kind::Object) invalid_type(s, "string or map");
    auto obj = in.begin_object();
    const auto name = in.next_key(obj);
    if (!name) single_key_map();
    const auto button = static_cast<MouseButton>(lookup_variant(*name, mouse_button_names));
    read_unit_value(in, In::tag_accepts_empty);
    if (in.next_key(obj)) single_key_map();
    return button;
}

void PrivacyModeStateC::write(std::string& out, PrivacyModeState v) {
    Inner::write(out, to_variant(v));
}

template <class In>
PrivacyModeState PrivacyModeStateC::read(In& in) {
    // The variant's index is cast straight to the enum, so the enumerators must be numbered in the
    // order of Inner's alternatives, the same pairing to_variant spells out.
    return static_cast<PrivacyModeState>(Inner::read(in).index());
}

PrivacyModeStateC::Variant PrivacyModeStateC::to_variant(PrivacyModeState v) {
    switch (v) {
    case PrivacyModeState::OffSucceeded: return Variant(std::in_place_index<0>);
    case PrivacyModeState::OffByPeer: return Variant(std::in_place_index<1>);
    case PrivacyModeState::OffUnknown: break;
    }
    // OffUnknown lands here, and so does a value outside the enum, so a variant is returned in
    // every case.
    return Variant(std::in_place_index<2>);
}

void CursorC::write(std::string& out, const Cursor& v) {
    out.append("{\"t\":\"Cursor\"");
    // The tag has already been written, so false tells the field writer that its first field is
    // not the first in the object and needs a comma before it.
    Set::write_all(out, v, false);
    out.push_back('}');
}

// Accepts a cursor as an array of its fields in declared order or as an object with named fields.
template <class In>
Cursor CursorC::read(In& in) {
    const Scalar s = in.read_scalar();
    Cursor out;
    if (s.kind == Kind::Array) {
        auto seq = in.begin_array();
        for (std::size_t k = 0; k < Set::count; ++k) {
            // k is the number of elements read so far, so an array of 3 reports "invalid length
            // 3". The expected count is fixed text and has to be changed together with the field
            // set.
            if (!in.next_element(seq)) invalid_length(k, "struct Cursor with 5 elements");
            Set::read_one(k, in, out);
        }
        // The loop stops after the last field without looking for the end, so this closes the
        // array and refuses extra elements.
        in.finish_array(seq, Set::count);
        return out;
    }
    if (s.kind != Kind::Object) invalid_type(s, "struct Cursor");
    Set::read_object(in, out, true);
    return out;
}

void ConfigC::write(std::string& out, const cfg::Config& v) {
    // The only field left out when empty: an empty id.
    out.push_back('{');
    bool first = true;
    if (!v.id.empty()) {
        out.append("\"id\":");
        json_write_escaped_text(out, v.id);
        first = false;
    }
    using Rest = FieldSet<cfg::Config, F<"enc_id", &cfg::Config::enc_id, TextC>,
                          F<"password", &cfg::Config::password, TextC>, F<"salt", &cfg::Config::salt, TextC>,
                          F<"key_pair", &cfg::Config::key_pair, BytesPairC>,
                          F<"key_confirmed", &cfg::Config::key_confirmed, BoolC>,
                          F<"keys_confirmed", &cfg::Config::keys_confirmed, BoolMapC>>;
    // first is still true when the id was left out, so enc_id then opens the object without a
    // comma; after a written id it gets one.
    Rest::write_all(out, v, first);
    out.push_back('}');
}

// These read templates are defined in this source file, so other files can link against them only
// through explicit instantiations. A further type whose read is defined here needs its own line
// below, covering both inputs.
#define IPC_INSTANTIATE(C, T)                 \
    template T C::read<TextIn>(TextIn&);  \
    template T C::read<TreeIn>(TreeIn&);
IPC_INSTANTIATE(KeyC, Key)
IPC_INSTANTIATE(MouseButtonC, MouseButton)
IPC_INSTANTIATE(PrivacyModeStateC, PrivacyModeState)
IPC_INSTANTIATE(CursorC, Cursor)
#undef IPC_INSTANTIATE

} // namespace ipc::detail
