#pragma once

#include "models/shell/consts.h"
#include "models/shell/window_calls.h"

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

// The saved frame of a window. Every field may be missing; a text that does
// not decode, or whose numbers were written without a fraction, is no record
// at all (stored frames have always been written with one).
struct LastWindowPosition {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;
    std::optional<double> offsetHeight;
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    // The JSON text with the six keys in order, numbers always with a fraction.
    QString toString() const;
    // No record for the empty text; a failure to decode is logged.
    static std::optional<LastWindowPosition> loadFromString(const QString& text);

    bool operator==(const LastWindowPosition&) const = default;
};

// The shortest text that reads back as the same double, always with a
// fraction (12.0, 340.5): how frames and floating positions are stored.
QString roundTripText(double value);

// "wm_", then "incoming_" or "outgoing_" in those builds.
QString windowFramePrefix(bool incomingOnly, bool outgoingOnly);
QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly);

// A missing or absurd size falls back to 1280 x 720.
QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// The saved top-left corner when the window would still be reachable on the
// given visible screen frames; none (centre it) otherwise.
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                     double width, const QList<QRectF>& visibleFrames);

// The rectangles of the core's display list ("x", "y", "w", "h"); what was
// read before a decoding failure is kept.
QList<QRectF> screenRectsFromDisplays(const QString& displaysJson);

// What the plugin reports of a screen; none for what is no screen.
std::optional<ScreenInfo> screenFromPlugin(const QVariant& screen);
// A screen as windows tell each other of it (models/shell/window_calls.h).
using calls::screenToMap;
// Every screen, in the plugin's order; none when the plugin cannot tell.
QFuture<QList<ScreenInfo>> windowGeometryScreens(engine::Engine& engine);

// The rectangles of the local screens: under Wayland the screens themselves
// (asked of the main window by a session window), else the core's display list.
QFuture<QList<QRectF>> getScreenRectList(engine::Engine& engine);

// The "screen_rect" of a window request, if it has one.
std::optional<QRectF> parseParamScreenRect(const QVariantMap& params);

struct RestoreTiming {
    // Full screen and maximize follow placing after this delay, so the
    // native window has taken its frame first.
    int stateDelayMs = 300;
};

// Applies the stored frame to the main window (type Main) or to the session
// window `windowId`; remote-desktop and camera windows try the peer's own
// record first. Answers whether a frame was applied. Does nothing when the
// core's environment has "DISABLE_PELLORA_RESTORE_WINDOW_POSITION".
QFuture<bool> restoreWindowPosition(engine::Engine& engine, WindowType type,
                                    std::optional<qint64> windowId = std::nullopt,
                                    std::optional<QString> peerId = std::nullopt,
                                    std::optional<int> display = std::nullopt, RestoreTiming timing = {});

// Stores the frame of the main window (type Main) or of the session window
// `windowId` as its kind's record; remote-desktop and camera windows also
// store it for each peer they show. A maximized or full-screen window keeps
// the normal frame stored before, with the flag set.
QFuture<void> saveWindowPosition(engine::Engine& engine, WindowType type, std::optional<qint64> windowId = std::nullopt);

// Where a remote-desktop or camera window goes when it gets a new tab: onto
// the given screen in full screen, to its stored frame when it had no tab
// before, else nowhere.
QFuture<void> setNewConnectWindowFrame(engine::Engine& engine, qint64 windowId, QString peerId, int preSessionCount,
                                       WindowType type, std::optional<int> display, std::optional<QRectF> screenRect,
                                       RestoreTiming timing = {});

// Moves this session window onto the screen and into full screen, unless it
// is there already.
QFuture<void> tryMoveToScreenAndSetFullscreen(engine::Engine& engine, std::optional<QRectF> screenRect,
                                              RestoreTiming timing = {});

} // namespace app
