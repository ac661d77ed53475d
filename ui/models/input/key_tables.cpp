/*
 * Translates Qt key events, with their X11 keycodes and keysyms, into the key events that the
 * input model consumes. A keycode names the physical key and becomes a USB HID usage; a keysym
 * names its meaning and becomes a logical key. legacyKeyName turns either of them into a key name,
 * and modifierSlot and modifierGroup sort the modifier keys. The lookup tables are built on first
 * use and stay unchanged afterwards; a key they do not know yields 0, or the caller's label where
 * a name is wanted.
 */
#include "models/input/key_tables.h"

#include "models/input/input_events.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <map>
#include <utility>

namespace app::keys {
namespace {

// Puts a usage on the HID keyboard page, 0x07, in the upper 16 bits: 0x29 becomes 0x070029. Keys
// of other pages are written out in full in the tables.
constexpr uint32_t kb(uint32_t usage)
{
    return 0x070000 | usage;
}

// Linux input event codes (X keycode - 8) to USB HID usages.
const std::map<uint32_t, uint32_t>& evdevToHid()
{
    // A function-local static is initialised once, even with several threads asking, so the
    // returned reference stays valid for the life of the program.
    static const std::map<uint32_t, uint32_t> table = [] {
        std::map<uint32_t, uint32_t> t{
            {1, kb(0x29)},   {14, kb(0x2A)},  {15, kb(0x2B)},  {28, kb(0x28)},  {29, kb(0xE0)},  {42, kb(0xE1)},
            {54, kb(0xE5)},  {56, kb(0xE2)},  {57, kb(0x2C)},  {58, kb(0x39)},  {97, kb(0xE4)},  {100, kb(0xE6)},
            {125, kb(0xE3)}, {126, kb(0xE7)}, {127, kb(0x65)}, {12, kb(0x2D)},  {13, kb(0x2E)},  {26, kb(0x2F)},
            {27, kb(0x30)},  {39, kb(0x33)},  {40, kb(0x34)},  {41, kb(0x35)},  {43, kb(0x31)},  {51, kb(0x36)},
            {52, kb(0x37)},  {53, kb(0x38)},  {86, kb(0x64)},  {69, kb(0x53)},  {70, kb(0x47)},  {55, kb(0x55)},
            {74, kb(0x56)},  {78, kb(0x57)},  {83, kb(0x63)},  {96, kb(0x58)},  {98, kb(0x54)},  {117, kb(0x67)},
            {121, kb(0x85)}, {99, kb(0x46)},  {119, kb(0x48)}, {102, kb(0x4A)}, {103, kb(0x52)}, {104, kb(0x4B)},
            {105, kb(0x50)}, {106, kb(0x4F)}, {107, kb(0x4D)}, {108, kb(0x51)}, {109, kb(0x4E)}, {110, kb(0x49)},
            {111, kb(0x4C)}, {113, kb(0x7F)}, {114, kb(0x81)}, {115, kb(0x80)}, {116, kb(0x66)}, {138, kb(0x75)},
            {85, kb(0x94)},  {89, kb(0x87)},  {90, kb(0x92)},  {91, kb(0x93)},  {92, kb(0x8A)},  {93, kb(0x88)},
            {94, kb(0x8B)},  {95, kb(0x8C)},  {122, kb(0x90)}, {123, kb(0x91)}, {124, kb(0x89)}, {128, kb(0x78)},
            {129, kb(0x79)}, {130, kb(0x76)}, {131, kb(0x7A)}, {132, kb(0x77)}, {133, kb(0x7C)}, {134, kb(0x74)},
            {135, kb(0x7D)}, {136, kb(0x7E)}, {137, kb(0x7B)}, {87, kb(0x44)},  {88, kb(0x45)},
            // The system and consumer keys.
            {142, 0x010082}, {164, 0x0C00CD}, {163, 0x0C00B5}, {165, 0x0C00B6}, {166, 0x0C00B7}, {152, 0x0C019E},
            {210, 0x0C0208}};
        // Digits 1 to 9, then 0.
        for (uint32_t i = 0; i < 9; ++i) {
            // Code 2, the digit 1, maps to 0x1E, and code 10, the digit 9, to 0x26.
            t[2 + i] = kb(0x1E + i);
        }
        // Zero follows 9 on both sides, but it is set apart because the loop above counts from 1.
        t[11] = kb(0x27);
        // Letters by their place on the keyboard.
        const std::pair<uint32_t, char> letters[] = {
            {16, 'q'}, {17, 'w'}, {18, 'e'}, {19, 'r'}, {20, 't'}, {21, 'y'}, {22, 'u'}, {23, 'i'}, {24, 'o'},
            {25, 'p'}, {30, 'a'}, {31, 's'}, {32, 'd'}, {33, 'f'}, {34, 'g'}, {35, 'h'}, {36, 'j'}, {37, 'k'},
            {38, 'l'}, {44, 'z'}, {45, 'x'}, {46, 'c'}, {47, 'v'}, {48, 'b'}, {49, 'n'}, {50, 'm'}};
        for (const auto& [code, letter] : letters) {
            // HID numbers the letters alphabetically from 0x04, while the input codes follow the
            // keyboard rows: q has code 16 and lies 16 letters after a, which gives 0x14.
            t[code] = kb(0x04 + uint32_t(letter - 'a'));
        }
        // F1 to F10, F13 to F24.
        for (uint32_t i = 0; i < 10; ++i) {
            // Code 59 becomes 0x3A and code 68 becomes 0x43. F11 and F12 do not continue this run
            // of codes and stand in the table above as 87 and 88.
            t[59 + i] = kb(0x3A + i);
        }
        for (uint32_t i = 0; i < 12; ++i) {
            t[183 + i] = kb(0x68 + i);
        }
        // Keypad 7 8 9 - 4 5 6 + 1 2 3 0.
        const std::pair<uint32_t, uint32_t> keypad[] = {{71, 0x5F}, {72, 0x60}, {73, 0x61}, {75, 0x5C},
                                                        {76, 0x5D}, {77, 0x5E}, {79, 0x59}, {80, 0x5A},
                                                        {81, 0x5B}, {82, 0x62}};
        for (const auto& [code, usage] : keypad) {
            t[code] = kb(usage);
        }
        return t;
    }();
    return table;
}

// Maps the keysyms that are not characters to logical keys. Several keysyms may share one key:
// 0xfe20, which X sends for Shift+Tab, counts as Tab, and 0xfe03, the AltGr shift, counts as the
// right Alt. Printable characters are absent here and are worked out in logicalKeyOfKeysym.
const std::map<uint32_t, uint64_t>& keysymToLogical()
{
    static const std::map<uint32_t, uint64_t> table = [] {
        std::map<uint32_t, uint64_t> t{
            {0xff08, 0x100000008}, {0xff09, 0x100000009}, {0xfe20, 0x100000009}, {0xff0d, 0x10000000D},
            {0xff1b, 0x10000001B}, {0xffff, 0x10000007F}, {0xffe5, kCapsLock},   {0xff7f, kNumLock},
            {0xff14, kScrollLock}, {0xff54, 0x100000301}, {0xff51, 0x100000302}, {0xff53, 0x100000303},
            {0xff52, 0x100000304}, {0xff57, 0x100000305}, {0xff50, 0x100000306}, {0xff56, 0x100000307},
            {0xff55, 0x100000308}, {0xff0b, 0x100000401}, {0xff63, 0x100000407}, {0xff69, 0x100000504},
            {0xff62, 0x100000506}, {0xff6a, 0x100000508}, {0xff13, 0x100000509}, {0xff60, 0x10000050C},
            {0xff61, 0x100000608}, {0xff23, 0x100000705}, {0xff31, 0x100000711}, {0xff34, 0x100000712},
            {0xff38, 0x100000713}, {0xff2e, 0x100000718}, {0xff21, 0x100000719}, {0xff67, 0x100000D2B},
            {0xffe1, kShiftLeft},  {0xffe2, kShiftRight}, {0xffe3, kControlLeft}, {0xffe4, kControlRight},
            {0xffe9, kAltLeft},    {0xffea, kAltRight},   {0xfe03, kAltRight},   {0xffe7, kMetaLeft},
            {0xffe8, kMetaRight},  {0xffeb, kMetaLeft},   {0xffec, kMetaRight},  {0xffed, kSuper},
            {0xffee, kSuper},      {0x1008ff2f, 0x200000002}, {0xffaa, 0x20000022A}, {0xffab, 0x20000022B},
            {0xffad, 0x20000022D}, {0xffae, 0x20000022E}, {0xffaf, 0x20000022F}, {0xff8d, 0x20000020D},
            {0xffbd, 0x20000023D}};
        for (uint32_t i = 0; i < 12; ++i) {
            // The function keys are consecutive on both sides: 0xffbe, F1, becomes 0x100000801 and
            // 0xffc9, F12, becomes 0x10000080C.
            t[0xffbe + i] = 0x100000801 + i;
        }
        for (uint32_t i = 0; i < 10; ++i) {
            // Keypad digits get keys of their own, distinct from the digits of the main row, so
            // that their names can differ too.
            t[0xffb0 + i] = 0x200000230 + i;
        }
        return t;
    }();
    return table;
}

// Names by physical key, the first choice of legacyKeyName. The values point to string literals,
// which live as long as the program, so storing bare pointers is enough. A usage left out here,
// such as 0x070031 for the backslash key, is looked up by its logical key instead.
const std::map<uint32_t, const char*>& legacyByUsage()
{
    static const std::map<uint32_t, const char*> table = [] {
        std::map<uint32_t, const char*> t{
            {kb(0x27), "VK_0"},        {kb(0x28), "VK_ENTER"},     {kb(0x29), "VK_ESCAPE"},   {kb(0x2A), "VK_BACK"},
            {kb(0x2B), "VK_TAB"},      {kb(0x2C), "VK_SPACE"},     {kb(0x2D), "VK_MINUS"},    {kb(0x2E), "VK_PLUS"},
            {kb(0x2F), "VK_LBRACKET"}, {kb(0x30), "VK_RBRACKET"},  {kb(0x33), "VK_SEMICOLON"}, {kb(0x34), "VK_QUOTE"},
            {kb(0x36), "VK_COMMA"},    {kb(0x38), "VK_SLASH"},     {kb(0x39), "VK_CAPITAL"},  {kb(0x49), "VK_INSERT"},
            {kb(0x4A), "VK_HOME"},     {kb(0x4B), "VK_PRIOR"},     {kb(0x4C), "VK_DELETE"},   {kb(0x4D), "VK_END"},
            {kb(0x4E), "VK_NEXT"},     {kb(0x4F), "VK_RIGHT"},     {kb(0x50), "VK_LEFT"},     {kb(0x51), "VK_DOWN"},
            {kb(0x52), "VK_UP"},       {kb(0x53), "Num Lock"},     {kb(0x54), "VK_DIVIDE"},   {kb(0x55), "VK_MULTIPLY"},
            {kb(0x56), "VK_SUBTRACT"}, {kb(0x57), "VK_ADD"},       {kb(0x58), "VK_ENTER"},    {kb(0x62), "VK_NUMPAD0"},
            {kb(0x63), "VK_DECIMAL"},  {kb(0x75), "VK_HELP"},      {kb(0x77), "VK_SELECT"},   {kb(0x88), "VK_KANA"},
            {kb(0x8A), "VK_CONVERT"},  {kb(0xE0), "VK_CONTROL"},   {kb(0xE1), "VK_SHIFT"},    {kb(0xE2), "VK_MENU"},
            {kb(0xE3), "Meta"},        {kb(0xE4), "RControl"},     {kb(0xE5), "RShift"},      {kb(0xE6), "RAlt"},
            {kb(0xE7), "RWin"},        {0x010082, "VK_SLEEP"},     {0x0C00B1, "VK_PAUSE"},    {0x0C00CD, "VK_PAUSE"},
            {0x0C019E, "LOCK_SCREEN"}, {0x0C0208, "VK_PRINT"}};
        static const char* const letters[] = {"VK_A", "VK_B", "VK_C", "VK_D", "VK_E", "VK_F", "VK_G", "VK_H", "VK_I",
                                              "VK_J", "VK_K", "VK_L", "VK_M", "VK_N", "VK_O", "VK_P", "VK_Q", "VK_R",
                                              "VK_S", "VK_T", "VK_U", "VK_V", "VK_W", "VK_X", "VK_Y", "VK_Z"};
        for (uint32_t i = 0; i < 26; ++i) {
            // The names must stay in alphabetical order, because the index is the distance from
            // the usage of A. The digit, function key and keypad loops below depend on the order
            // of their arrays in the same way.
            t[kb(0x04 + i)] = letters[i];
        }
        static const char* const digits[] = {"VK_1", "VK_2", "VK_3", "VK_4", "VK_5", "VK_6", "VK_7", "VK_8", "VK_9"};
        for (uint32_t i = 0; i < 9; ++i) {
            t[kb(0x1E + i)] = digits[i];
        }
        static const char* const functions[] = {"VK_F1", "VK_F2", "VK_F3", "VK_F4",  "VK_F5",  "VK_F6",
                                                "VK_F7", "VK_F8", "VK_F9", "VK_F10", "VK_F11", "VK_F12"};
        for (uint32_t i = 0; i < 12; ++i) {
            t[kb(0x3A + i)] = functions[i];
        }
        static const char* const numpad[] = {"VK_NUMPAD1", "VK_NUMPAD2", "VK_NUMPAD3", "VK_NUMPAD4", "VK_NUMPAD5",
                                             "VK_NUMPAD6", "VK_NUMPAD7", "VK_NUMPAD8", "VK_NUMPAD9"};
        for (uint32_t i = 0; i < 9; ++i) {
            // Covers keypad 1 to 9 only; the keypad's 0 has the usage after 9 and a table entry of
            // its own.
            t[kb(0x59 + i)] = numpad[i];
        }
        return t;
    }();
    return table;
}

// Names by logical key, used when the usage has no name. Left and right modifiers keep separate
// names, for example VK_SHIFT and RShift, as they do in the table by usage.
const std::map<uint64_t, QString>& legacyByLogical()
{
    static const std::map<uint64_t, QString> table = [] {
        std::map<uint64_t, QString> t{
            {0x20, QStringLiteral("VK_SPACE")},      {0x22, QStringLiteral("VK_QUOTE")},
            {0x2C, QStringLiteral("VK_COMMA")},      {0x2D, QStringLiteral("VK_MINUS")},
            {0x2F, QStringLiteral("VK_SLASH")},      {0x3B, QStringLiteral("VK_SEMICOLON")},
            {0x3D, QStringLiteral("VK_PLUS")},       {0x5B, QStringLiteral("VK_LBRACKET")},
            {0x5C, QStringLiteral("VK_BACKSLASH")},  {0x5D, QStringLiteral("VK_RBRACKET")},
            {0x100000008, QStringLiteral("VK_BACK")}, {0x100000009, QStringLiteral("VK_TAB")},
            {0x10000000D, QStringLiteral("VK_ENTER")}, {0x10000001B, QStringLiteral("VK_ESCAPE")},
            {0x10000007F, QStringLiteral("VK_DELETE")}, {kCapsLock, QStringLiteral("VK_CAPITAL")},
            {0x100000301, QStringLiteral("VK_DOWN")}, {0x100000302, QStringLiteral("VK_LEFT")},
            {0x100000303, QStringLiteral("VK_RIGHT")}, {0x100000304, QStringLiteral("VK_UP")},
            {0x100000305, QStringLiteral("VK_END")}, {0x100000306, QStringLiteral("VK_HOME")},
            {0x100000307, QStringLiteral("VK_NEXT")}, {0x100000308, QStringLiteral("VK_PRIOR")},
            {0x100000401, QStringLiteral("VK_CLEAR")}, {0x100000407, QStringLiteral("VK_INSERT")},
            {0x100000504, QStringLiteral("VK_CANCEL")}, {0x100000506, QStringLiteral("VK_EXECUTE")},
            {0x100000508, QStringLiteral("VK_HELP")}, {0x100000509, QStringLiteral("VK_PAUSE")},
            {0x10000050C, QStringLiteral("VK_SELECT")}, {0x100000608, QStringLiteral("VK_PRINT")},
            {0x100000705, QStringLiteral("VK_CONVERT")}, {0x100000706, QStringLiteral("VK_FINAL")},
            {0x100000711, QStringLiteral("VK_HANGUL")}, {0x100000712, QStringLiteral("VK_HANJA")},
            {0x100000713, QStringLiteral("VK_JUNJA")}, {0x100000718, QStringLiteral("VK_KANA")},
            {0x100000719, QStringLiteral("VK_KANJI")}, {0x100000D2B, QStringLiteral("Apps")},
            {0x200000002, QStringLiteral("VK_SLEEP")}, {kControlLeft, QStringLiteral("VK_CONTROL")},
            {kControlRight, QStringLiteral("RControl")}, {kShiftLeft, QStringLiteral("VK_SHIFT")},
            {kShiftRight, QStringLiteral("RShift")}, {kAltLeft, QStringLiteral("VK_MENU")},
            {kAltRight, QStringLiteral("RAlt")}, {0x2000001F0, QStringLiteral("VK_CONTROL")},
            {0x2000001F2, QStringLiteral("VK_SHIFT")}, {0x2000001F4, QStringLiteral("VK_MENU")},
            {0x2000001F6, QStringLiteral("Meta")}, {0x20000022A, QStringLiteral("VK_MULTIPLY")},
            {0x20000022B, QStringLiteral("VK_ADD")}, {0x20000022D, QStringLiteral("VK_SUBTRACT")},
            {0x20000022E, QStringLiteral("VK_DECIMAL")}, {0x20000022F, QStringLiteral("VK_DIVIDE")},
            // The rest of the keypad, and Meta, in the same style.
            {0x20000020D, QStringLiteral("VK_ENTER")}, {kMetaLeft, QStringLiteral("Meta")},
            {kMetaRight, QStringLiteral("RWin")}};
        for (uint64_t i = 0; i < 10; ++i) {
            t[0x30 + i] = QStringLiteral("VK_%1").arg(i);
            t[0x200000230 + i] = QStringLiteral("VK_NUMPAD%1").arg(i);
        }
        for (uint64_t i = 0; i < 26; ++i) {
            // The keys are the lower case letters from 0x61, the form that logicalKeyOfKeysym
            // answers, while the names use upper case.
            t[0x61 + i] = QStringLiteral("VK_") + QChar(char16_t('A' + i));
        }
        for (uint64_t i = 0; i < 12; ++i) {
            t[0x100000801 + i] = QStringLiteral("VK_F%1").arg(i + 1);
        }
        return t;
    }();
    return table;
}

// Tells whether the text holds a control character, as when Ctrl+C yields 0x03, Enter yields 0x0D
// or Delete yields 0x7F. One such character is enough; an empty text holds none.
bool isControlText(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

// Answers the modifier's slot from 0 to 8, or -1 for other keys, which has to be tested before the
// value serves as an index. The numbers must stay below kModifierSlots, the length of the input
// model's arrays of held keys, and their order is the order of release.
int modifierSlot(uint64_t logicalKey)
{
    switch (logicalKey) {
    case kShiftLeft:
        return 0;
    case kShiftRight:
        return 1;
    case kControlLeft:
        return 2;
    case kControlRight:
        return 3;
    case kAltLeft:
        return 4;
    case kAltRight:
        return 5;
    case kMetaLeft:
        return 6;
    case kMetaRight:
        return 7;
    case kSuper:
        return 8;
    default:
        return -1;
    }
}

// Folds left and right keys into one group by way of their slots, so a slot added or renumbered in
// modifierSlot has to be followed here. kSuper, slot 8, counts as meta.
ModifierGroup modifierGroup(uint64_t logicalKey)
{
    switch (modifierSlot(logicalKey)) {
    case 0:
    case 1:
        return ModifierGroup::shift;
    case 2:
    case 3:
        return ModifierGroup::control;
    case 4:
    case 5:
        return ModifierGroup::alt;
    case 6:
    case 7:
    case 8:
        return ModifierGroup::meta;
    default:
        return ModifierGroup::none;
    }
}

uint32_t usbHidOfXKeycode(uint32_t keycode)
{
    // Keycodes are the input codes plus 8. A smaller one would wrap around in the unsigned
    // subtraction, so it is answered as unknown.
    if (keycode < 8) {
        return 0;
    }
    // Keycode 38, for example, is code 30, the A key, and gives 0x070004.
    const auto it = evdevToHid().find(keycode - 8);
    return it == evdevToHid().end() ? 0 : it->second;
}

// Tries the table of named keys, then Latin-1, then the Unicode range, and answers 0 when none of
// them fits.
uint64_t logicalKeyOfKeysym(uint32_t keysym)
{
    if (const auto it = keysymToLogical().find(keysym); it != keysymToLogical().end()) {
        return it->second;
    }
    // Latin-1 keysyms are their code points; letters count by their lower case.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        // Lower case makes a key the same with and without Shift: A, 0x41, becomes 0x61.
        return QChar(char16_t(keysym)).toLower().unicode();
    }
    // Unicode keysyms carry their code point.
    if ((keysym & 0xFF000000) == 0x01000000) {
        // The euro sign, keysym 0x010020AC, gives 0x20AC. Letters in this range keep their case.
        return keysym & 0x00FFFFFF;
    }
    return 0;
}

// The usage comes first, so names follow the place of the key and not the layout: with a French
// layout the key right of Tab types an a but is still named VK_Q. The logical key serves usages
// without a name, and the label is the last resort, for instance for F13.
QString legacyKeyName(uint32_t usbHid, uint64_t logicalKey, const QString& label)
{
    if (const auto it = legacyByUsage().find(usbHid); it != legacyByUsage().end()) {
        return QString::fromLatin1(it->second);
    }
    if (const auto it = legacyByLogical().find(logicalKey); it != legacyByLogical().end()) {
        return it->second;
    }
    return label;
}

} // namespace app::keys

namespace app {

namespace {

// The text that a press types. It is empty for releases, for modifier keys and for text with
// control characters, so Enter or Ctrl+C are recognised by their key codes and not by a character.
QString characterOf(const QKeyEvent& event, bool release)
{
    if (release || keys::modifierSlot(keys::logicalKeyOfKeysym(event.nativeVirtualKey())) >= 0) {
        return QString();
    }
    const QString text = event.text();
    return keys::isControlText(text) ? QString() : text;
}

} // namespace

// Reads the native scan code as an X keycode and the native virtual key as a keysym, which is what
// Qt delivers on X11. Keys missing from the tables leave usbHid or logicalKey at 0.
GuiKeyEvent guiKeyEventOf(const QKeyEvent& event)
{
    GuiKeyEvent e;
    const bool release = event.type() == QEvent::KeyRelease;
    // The release is tested first, so a release made by auto-repeat still counts as up; only
    // presses can become repeats.
    e.type = release ? KeyEventType::up : event.isAutoRepeat() ? KeyEventType::repeat : KeyEventType::down;
    e.character = characterOf(event, release);
    e.usbHid = keys::usbHidOfXKeycode(event.nativeScanCode());
    e.logicalKey = keys::logicalKeyOfKeysym(event.nativeVirtualKey());
    return e;
}

// Carries the same mapped codes as guiKeyEventOf and adds the native codes, a label and the
// modifier state.
RawKeyEvent rawKeyEventOf(const QKeyEvent& event)
{
    RawKeyEvent e;
    const bool release = event.type() == QEvent::KeyRelease;
    e.down = !release;
    e.repeat = !release && event.isAutoRepeat();
    e.character = characterOf(event, release);
    e.logicalKey = keys::logicalKeyOfKeysym(event.nativeVirtualKey());
    e.usbHid = keys::usbHidOfXKeycode(event.nativeScanCode());
    // The untranslated keysym and keycode travel along with the mapped values, so a key that the
    // tables do not know can still be told apart.
    e.platformCode = int(event.nativeVirtualKey());
    e.positionCode = int(event.nativeScanCode());
    // Qt's portable name of the key, independent of the user's language, such as F13.
    e.label = QKeySequence(event.key()).toString();
    const Qt::KeyboardModifiers m = event.modifiers();
    e.alt = m.testFlag(Qt::AltModifier);
    e.ctrl = m.testFlag(Qt::ControlModifier);
    e.shift = m.testFlag(Qt::ShiftModifier);
    e.meta = m.testFlag(Qt::MetaModifier);
    return e;
}

} // namespace app
