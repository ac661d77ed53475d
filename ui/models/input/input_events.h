#pragma once

// The local input a session view hands its input model, in the model's own
// terms, so the model needs no toolkit event and tests build them directly.

#include <QPointF>
#include <QString>

#include <cstdint>

class QKeyEvent;

namespace app {

enum class KeyEventType { down, repeat, up };

// A key of the toolkit key path.
struct GuiKeyEvent {
    KeyEventType type = KeyEventType::down;
    // What the key types; empty for a release, a modifier or a control key.
    QString character;
    // USB HID page << 16 | usage.
    uint32_t usbHid = 0;
    // The toolkit's logical key id.
    uint64_t logicalKey = 0;
};

// A key of the raw path: the same key with the platform's own codes and the
// modifiers the event reports held.
struct RawKeyEvent {
    bool down = true;
    bool repeat = false;
    QString character;
    uint64_t logicalKey = 0;
    uint32_t usbHid = 0;
    // On X11 the keysym and the keycode.
    int platformCode = 0;
    int positionCode = 0;
    // The toolkit's label of the key, for keys no table names.
    QString label;
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;
};

enum class PointerKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

// A pointer event at a window position, with the buttons now held
// (1 left, 2 right, 4 middle, 8 back, 16 forward).
struct PointerEvent {
    QPointF position;
    int buttons = 0;
    PointerKind kind = PointerKind::mouse;
};

// A trackpad gesture step: the pan since the last step and the pinch scale.
struct PanZoomEvent {
    QPointF position;
    QPointF panDelta;
    double scale = 1;
};

// The toolkit's key event in the model's terms; `autoRepeat` presses are
// repeats. X keycodes and keysyms are mapped by the tables of key_tables.h.
GuiKeyEvent guiKeyEventOf(const QKeyEvent& event);
RawKeyEvent rawKeyEventOf(const QKeyEvent& event);

} // namespace app
