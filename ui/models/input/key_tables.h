#pragma once

// Our own tables from X11's key codes to what the core takes: USB HID
// usages, the toolkit's logical key ids and the legacy key names.

#include <QString>

#include <cstdint>

namespace app::keys {

// Logical key ids of the modifier keys.
inline constexpr uint64_t kControlLeft = 0x200000100;
inline constexpr uint64_t kControlRight = 0x200000101;
inline constexpr uint64_t kShiftLeft = 0x200000102;
inline constexpr uint64_t kShiftRight = 0x200000103;
inline constexpr uint64_t kAltLeft = 0x200000104;
inline constexpr uint64_t kAltRight = 0x200000105;
inline constexpr uint64_t kMetaLeft = 0x200000106;
inline constexpr uint64_t kMetaRight = 0x200000107;
inline constexpr uint64_t kSuper = 0x10000010E;
inline constexpr uint64_t kCapsLock = 0x100000104;
inline constexpr uint64_t kNumLock = 0x10000010A;
inline constexpr uint64_t kScrollLock = 0x10000010C;

enum class ModifierGroup { none, shift, control, alt, meta };

// The slot (0 to 8: left and right Shift, Control, Alt, Meta, then Super)
// of a modifier key; -1 for any other key.
int modifierSlot(uint64_t logicalKey);
ModifierGroup modifierGroup(uint64_t logicalKey);

// The USB HID usage (page << 16 | usage) of an X keycode (evdev code + 8); 0 when unknown.
uint32_t usbHidOfXKeycode(uint32_t keycode);
// The logical key id of an X keysym; 0 when it names nothing.
uint64_t logicalKeyOfKeysym(uint32_t keysym);
// The legacy mode's name of a key: by its usage, else its logical id, else `label`.
QString legacyKeyName(uint32_t usbHid, uint64_t logicalKey, const QString& label);

} // namespace app::keys
