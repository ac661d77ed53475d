#pragma once

// The texts the session's input sends to the core, and the coordinates that
// remote windows of one process exchange so a drag can cross between them.

#include "models/session/canvas_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace app {

class CursorModel;
class FFI;

// Modifier keys held; each one set goes out as "true" under its name.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool command = false;
};

// Button bits of a pointer event: 1 left, 2 right, 4 middle, 8 back, 16 forward.
QString buttonName(int bits);

enum class MouseButtons { left, right, wheel, back };
QString mouseButtonName(MouseButtons button);

// M1: a mouse move ("type" empty) or a press or release at the pointer.
QString mouseMessage(const QString& buttons, const QString& type, const QString& x, const QString& y,
                     const Modifiers& held);
// M2: a press or release of a named button.
QString buttonMessage(const QString& type, MouseButtons button, const Modifiers& held);
// M3: the pointer to a remote point.
QString moveMessage(int x, int y, const Modifiers& held);
// M4: a wheel step in touch mode.
QString touchScrollMessage(const QString& peerId, int steps, const Modifiers& held);
// M5 and M6: fixed texts without modifiers.
QString wheelMessage(int x, int y);
QString trackpadMessage(int x, int y);
// M7: a pinch (or 0 at a gesture's end).
QString scaleMessage(int value);
// M8: a touch pan of an Android peer.
QString panMessage(const QString& type, int x, int y, const Modifiers& held);

// A snapshot of a canvas for another window.
struct CanvasCoords {
    double x = 0;
    double y = 0;
    double scale = 1;
    double scrollX = 0;
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size{0, 0};

    static CanvasCoords fromCanvasModel(const CanvasModel& canvas);
};

struct CursorCoords {
    QPointF offset;

    static CursorCoords fromCursorModel(const CursorModel& cursor);
};

// One remote window's place and canvas. Every number is written with a
// fraction (1.0) and must read back as one: an integer, or a missing key,
// makes the whole record unreadable.
struct RemoteWindowCoords {
    QRectF windowRect;
    CanvasCoords canvas;
    CursorCoords cursor;
    QRectF remoteRect;
    // From this window's frame to that one's; never written.
    QPointF relativeOffset;

    QString toJson() const;
    // Throws std::runtime_error naming what does not read.
    static RemoteWindowCoords fromJson(const QString& text);
    // What a window tells the others of `session` shown in it: the cursor
    // is first put at the view's top-left corner. None while the session
    // shows no displays.
    static std::optional<RemoteWindowCoords> ofSession(FFI& session, const QRectF& windowRect);
};

} // namespace app
