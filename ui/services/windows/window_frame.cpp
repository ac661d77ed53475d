/*
 * Stores window frames in the options and puts windows back from them. A save asks the window for
 * its state and frame, writes a JSON record under a key made from window type and client mode, and
 * for remote-desktop and camera windows copies it to the connected peers. A restore reads such a
 * record, shifts it for further windows, checks it against the present screens and applies it
 * through the window plugins. A new session window enters through setNewConnectWindowFrame, which
 * chooses between a given screen and the stored frame. Both directions rely on LastWindowPosition
 * reading back what it wrote.
 */
#include "services/windows/window_frame.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/shell/window_kind.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/shell/app_options.h"
#include "models/shell/window_role.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <stdexcept>
#include <memory>
#include <utility>
#include <vector>

namespace app {
namespace {

// Takes the place of a saved width that is missing, below 1 or above kMaxSide; the height has its
// own default.
constexpr double kDefaultWidth = 1280;
constexpr double kDefaultHeight = 720;
constexpr double kMaxSide = 6480;
// Used for the reach check when the platform lists no screen at all.
constexpr double kNoScreenExtent = 3840;
// A window opened for a screen starts this far inside it, at this size,
// before it goes full screen there.
constexpr double kScreenInset = 30;
constexpr double kScreenWindowWidth = 600;
constexpr double kScreenWindowHeight = 400;

} // namespace

// Writes the shortest text that reads back as the same double and still looks like a
// floating-point number. For 1280, to_chars gives "1280" and ".0" is added, because readDouble
// refuses JSON integers. 812.5 has a point and 1e+22 an exponent, so they stay as they are.
QString roundTripText(double v)
{
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so the conversion always fits the
    // buffer.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString text = QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
    // The tests for n and i keep ".0" from being added to "nan" and "inf".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')) &&
        !text.contains(QLatin1Char('i'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

namespace {

QString numberText(double v)
{
    return roundTripText(v);
}

QString optNumber(const std::optional<double>& v)
{
    return v ? numberText(*v) : QStringLiteral("null");
}

QString optBool(const std::optional<bool>& v)
{
    return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

// Reads an optional number strictly: a missing key or null gives no value, and anything but a
// floating-point number throws. 1280.0 is accepted while 1280 is not, since the JSON library types
// it as an integer. The exception ends in loadFromString, so one bad field discards the whole
// record.
std::optional<double> readDouble(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number_float()) {
        throw std::runtime_error(std::string("type '") + it->type_name() + "' is not a subtype of type 'double?' (" +
                                 key + ")");
    }
    return it->get<double>();
}

std::optional<bool> readBool(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_boolean()) {
        throw std::runtime_error(std::string("type '") + it->type_name() + "' is not a subtype of type 'bool?' (" +
                                 key + ")");
    }
    return it->get<bool>();
}

} // namespace

// Unset fields are written as null, which the readers turn back into unset. Passing the six texts
// to one arg call fills the places in a single pass, so no text is searched for place markers of
// its own.
QString LastWindowPosition::toString() const
{
    return QStringLiteral("{\"width\":%1,\"height\":%2,\"offsetWidth\":%3,\"offsetHeight\":%4,\"isMaximized\":%5,"
                          "\"isFullscreen\":%6}")
        .arg(optNumber(width), optNumber(height), optNumber(offsetWidth), optNumber(offsetHeight), optBool(isMaximized),
             optBool(isFullscreen));
}

// Empty text means nothing was stored and returns without a log line. Broken JSON, a value that is
// no object and a field of the wrong type are logged and also give no record, so callers need no
// error handling.
std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    try {
        const nlohmann::json json = nlohmann::json::parse(text.toStdString());
        if (!json.is_object()) {
            throw std::runtime_error("not a JSON object");
        }
        LastWindowPosition p;
        p.width = readDouble(json, "width");
        p.height = readDouble(json, "height");
        p.offsetWidth = readDouble(json, "offsetWidth");
        p.offsetHeight = readDouble(json, "offsetHeight");
        p.isMaximized = readBool(json, "isMaximized");
        p.isFullscreen = readBool(json, "isFullscreen");
        return p;
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to load LastWindowPosition \"") + text +
                                            QStringLiteral("\" ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Keeps the frames of the client modes apart. The incoming test comes first, so it decides if both
// flags are set.
QString windowFramePrefix(bool incomingOnly, bool outgoingOnly)
{
    if (incomingOnly) {
        return QStringLiteral("wm_incoming_");
    }
    if (outgoingOnly) {
        return QStringLiteral("wm_outgoing_");
    }
    return QStringLiteral("wm_");
}

// The result names a stored option, for example "wm_incoming_Unknown" for a type without a kind in
// an incoming-only client. Changing the prefix or a kind's name makes frames saved under the old
// key unreachable.
QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly)
{
    // The kind's name ends the key; a type of no kind keeps the name it always had.
    const WindowKind* row = kindOf(kind);
    return windowFramePrefix(incomingOnly, outgoingOnly) + (row ? row->name : QStringLiteral("Unknown"));
}

// Each side is judged alone: 0.5 x 900 becomes 1280 x 900, and 6480 is still accepted while 6481
// falls back to the default.
QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height)
{
    double w = width.value_or(kDefaultWidth);
    double h = height.value_or(kDefaultHeight);
    if (w < 1 || w > kMaxSide) {
        w = kDefaultWidth;
    }
    if (h < 1 || h > kMaxSide) {
        h = kDefaultHeight;
    }
    return {w, h};
}

// Returns the saved position if enough of the window can be reached there, otherwise nothing,
// which callers take as a request to center. The visible frames are joined into one bounding box;
// without screens the box runs from 0 to 3840 both ways. Only the width is needed, because a
// window may hang out to the left but not above the top.
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                     double width, const QList<QRectF>& visibleFrames)
{
    if (!left || !top) {
        return std::nullopt;
    }
    double minX = 0;
    double minY = 0;
    double maxX = kNoScreenExtent;
    double maxY = kNoScreenExtent;
    if (!visibleFrames.isEmpty()) {
        // The box starts inverted so that the first frame sets all four edges. lowest is needed
        // for the maximum: min would be a tiny positive number, wrong for screens that lie wholly
        // at negative coordinates.
        minX = minY = std::numeric_limits<double>::max();
        maxX = maxY = std::numeric_limits<double>::lowest();
        for (const QRectF& f : visibleFrames) {
            minX = std::min(minX, f.left());
            minY = std::min(minY, f.top());
            maxX = std::max(maxX, f.right());
            maxY = std::max(maxY, f.bottom());
        }
    }
    // With one visible frame from 0,0 to 1920,1040 and a width of 1280, left may run from -1270 to
    // 1910 and top from 0 to 1030. At least 10 units then stay inside the box horizontally, and
    // the top edge never lies above it.
    if (*left + 10 > maxX || *top + 10 > maxY || *left + width - 10 < minX || *top < minY) {
        return std::nullopt;
    }
    return QPointF(*left, *top);
}

QList<QRectF> screenRectsFromDisplays(const QString& displaysJson)
{
    QList<QRectF> rects;
    if (displaysJson.isEmpty()) {
        return rects;
    }
    try {
        const nlohmann::json list = nlohmann::json::parse(displaysJson.toStdString());
        for (const auto& d : list) {
            rects.append(QRectF(d.at("x").get<double>(), d.at("y").get<double>(), d.at("w").get<double>(),
                                d.at("h").get<double>()));
        }
    } catch (const std::exception& e) {
        // Rectangles read before the faulty entry are kept and returned, so the result can be a
        // shortened list.
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse displays: ") + QString::fromUtf8(e.what());
    }
    return rects;
}

namespace {

// The plugin's rectangles: "x", "y", "width", "height".
QRectF rectFromPlugin(const QVariant& value)
{
    const QVariantMap m = value.toMap();
    return QRectF(m.value(QStringLiteral("x")).toDouble(), m.value(QStringLiteral("y")).toDouble(),
                  m.value(QStringLiteral("width")).toDouble(), m.value(QStringLiteral("height")).toDouble());
}

using calls::edgesOf;
using calls::rectFromEdges;

QList<QRectF> visibleFramesOf(const QList<ScreenInfo>& screens)
{
    QList<QRectF> frames;
    for (const ScreenInfo& screen : screens) {
        frames.append(screen.visibleFrame);
    }
    return frames;
}

// The option key together with the two mode flags behind it, which saving and restoring need again
// for the main window.
struct FrameKeys {
    QString key;
    bool incomingOnly = false;
    bool outgoingOnly = false;
};

FrameKeys frameKeysOf(bridge::PelloraImpl& api, WindowType type)
{
    FrameKeys keys;
    keys.incomingOnly = api.isIncomingOnly();
    keys.outgoingOnly = api.isOutgoingOnly();
    keys.key = windowFrameKey(type, keys.incomingOnly, keys.outgoingOnly);
    return keys;
}

// Window types whose frame is stored per peer in addition to the window's own record.
bool keepsPeerFrames(WindowType type)
{
    return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

// What a peer keeps of a window saved while maximized or in full screen: its
// own normal frame where it has one, the window's otherwise.
LastWindowPosition peerPosition(bridge::PelloraImpl& api, const QString& peerId, const QString& key,
                                const LastWindowPosition& saved)
{
    // In the normal state the window's frame is the right one for the peer too, and replaces what
    // the peer had.
    if (!saved.isMaximized.value_or(false) && !saved.isFullscreen.value_or(false)) {
        return saved;
    }
    const LastWindowPosition own =
        LastWindowPosition::loadFromString(api.mainGetPeerGuiOptionSync(peerId, key)).value_or(LastWindowPosition{});
    LastWindowPosition p;
    // The fallback works field by field. If the peer has a width of 1000 but no offset, 1000 stays
    // and the offset comes from the window's record. An unreadable peer record counts as empty, so
    // all four values then come from the window.
    p.width = own.width ? own.width : saved.width;
    p.height = own.height ? own.height : saved.height;
    p.offsetWidth = own.offsetWidth ? own.offsetWidth : saved.offsetWidth;
    p.offsetHeight = own.offsetHeight ? own.offsetHeight : saved.offsetHeight;
    p.isMaximized = saved.isMaximized;
    p.isFullscreen = saved.isFullscreen;
    return p;
}

// The key and the record are taken by value because the coroutine goes on after its wait, when a
// caller's objects may be gone.
QFuture<void> saveSessionWindowPosition(engine::Engine& engine, qint64 windowId, QString key, LastWindowPosition saved)
{
    const QStringList peers =
        co_await calls::callWindow<calls::GetRemoteList>(engine.registry().get<DesktopMultiWindow>(), windowId);
    if (peers.isEmpty()) {
        co_return;
    }
    bridge::PelloraImpl& api = coreOf(engine);
    for (const QString& peerId : peers) {
        // peerPosition reads the peer's old record before this line overwrites it, and the merge
        // depends on that order.
        api.mainSetPeerGuiOptionSync(peerId, key, peerPosition(api, peerId, key, saved).toString());
    }
}

} // namespace

// A screen without a frame is useless for placing windows and gives no value. A missing
// visibleFrame reads as an empty rectangle, and a missing scale factor as 1.0.
std::optional<ScreenInfo> screenFromPlugin(const QVariant& screen)
{
    const QVariantMap m = screen.toMap();
    if (!m.contains(QStringLiteral("frame"))) {
        return std::nullopt;
    }
    return ScreenInfo{rectFromPlugin(m.value(QStringLiteral("frame"))),
                      rectFromPlugin(m.value(QStringLiteral("visibleFrame"))),
                      m.value(QStringLiteral("scaleFactor"), 1.0).toDouble()};
}

// Never fails on a plugin error: the list is then empty, and the reach check falls back to its
// fixed extent.
QFuture<QList<ScreenInfo>> windowGeometryScreens(engine::Engine& engine)
{
    QList<ScreenInfo> screens;
    try {
        const QVariant list =
            co_await pluginCall(engine, engine::channels::windowSize(), QStringLiteral("getScreenList"));
        for (const QVariant& screen : list.toList()) {
            if (const std::optional<ScreenInfo> info = screenFromPlugin(screen)) {
                screens.append(*info);
            }
        }
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("no screen list: ") + QString::fromUtf8(e.what());
    }
    co_return screens;
}

QFuture<QList<QRectF>> getScreenRectList(engine::Engine& engine)
{
    // Outside Wayland the core's own display list is enough and no plugin is asked.
    if (!coreOf(engine).mainCurrentIsWayland()) {
        co_return screenRectsFromDisplays(coreOf(engine).mainGetDisplays());
    }
    QList<QRectF> rects;
    const std::optional<DesktopType> role = engine.registry().get<WindowRole>().role();
    // These two roles ask the plugin directly; other windows get the list from the main window
    // below. A role that is not set equals neither and takes the second way too.
    if (role == DesktopType::main || role == DesktopType::cm) {
        for (const ScreenInfo& screen : co_await windowGeometryScreens(engine)) {
            rects.append(screen.frame);
        }
        co_return rects;
    }
    // What the main window's list gives, up to a screen without a frame.
    const QList<ScreenInfo> screens = co_await calls::callWindow<calls::GetScreenList>(
        engine.registry().get<PelloraMultiWindowManager>(), calls::WindowTarget::main());
    for (const ScreenInfo& screen : screens) {
        rects.append(screen.frame);
    }
    co_return rects;
}

// An absent key means that no screen was asked for, which callers must be able to tell from a
// rectangle of zeros.
std::optional<QRectF> parseParamScreenRect(const QVariantMap& params)
{
    if (!params.contains(QStringLiteral("screen_rect"))) {
        return std::nullopt;
    }
    return rectFromEdges(params.value(QStringLiteral("screen_rect")).toMap());
}

// Returns true once a stored record has been applied, and false if restoring is switched off, the
// window id is missing or no record can be read. In the false cases the window has not been
// touched, so the caller can still place it. An error from a session window's plugin call fails
// the future instead.
QFuture<bool> restoreWindowPosition(engine::Engine& engine, WindowType type, std::optional<qint64> windowId,
                                    std::optional<QString> peerId, std::optional<int> display, RestoreTiming timing)
{
    const bool isMain = type == WindowType::Main;
    bridge::PelloraImpl& api = coreOf(engine);
    // Any non-empty value of the environment variable switches restoring off, even "0".
    if (!api.mainGetEnv(QStringLiteral("DISABLE_PELLORA_RESTORE_WINDOW_POSITION")).isEmpty() ||
        (!isMain && !windowId)) {
        co_return false;
    }
    const FrameKeys keys = frameKeysOf(api, type);
    const bool perPeer = keepsPeerFrames(type);
    QString text;
    // The peer's own record comes first; the window type's shared record is read only if the peer
    // has no text.
    if (perPeer && windowId && peerId) {
        text = api.mainGetPeerGuiOptionSync(*peerId, keys.key);
    }
    const bool fromPeer = !text.isEmpty();
    if (!fromPeer) {
        text = api.getLocalGuiOption(keys.key);
    }
    std::optional<LastWindowPosition> record = LastWindowPosition::loadFromString(text);
    if (!record) {
        qCDebug(lcWindows) << "no window position saved, ignoring position restoration";
        co_return false;
    }
    LastWindowPosition lpos = *record;
    if (perPeer) {
        // A further window of the kind, or a window for a further display,
        // opens beside the one before it instead of on top of it.
        auto shift = [&lpos](double by) {
            // An offset that is missing stays missing, so the window is centered later and not
            // placed at the bare shift.
            if (lpos.offsetWidth) {
                *lpos.offsetWidth += by;
            }
            if (lpos.offsetHeight) {
                *lpos.offsetHeight += by;
            }
        };
        // The shift by window id applies only to the shared record, which several windows may open
        // from; a peer's record belongs to that peer. Window 2 from the shared record moves by 2 *
        // kNewWindowOffset right and down.
        if (!fromPeer && windowId) {
            shift(static_cast<double>(*windowId) * kNewWindowOffset);
        }
        // Added on top of the shift above: window 2 with display 1 moves by 3 * kNewWindowOffset
        // in all, and display 0 adds nothing.
        if (display) {
            shift(static_cast<double>(*display) * kNewWindowOffset);
        }
    }

    const QList<ScreenInfo> screens = co_await windowGeometryScreens(engine);
    // The size is corrected before the offset is checked, because the reach check uses the width
    // the window will really get.
    const QSizeF size = adjustRestoreMainWindowSize(lpos.width, lpos.height);
    const std::optional<QPointF> offset =
        adjustRestoreMainWindowOffset(lpos.offsetWidth, lpos.offsetHeight, size.width(), visibleFramesOf(screens));
    qCDebug(lcWindows).noquote() << QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                                        .arg(roundTripText(size.width()), roundTripText(size.height()),
                                             offset ? roundTripText(offset->x()) : QStringLiteral("null"),
                                             offset ? roundTripText(offset->y()) : QStringLiteral("null"),
                                             optBool(lpos.isMaximized), optBool(lpos.isFullscreen));
    const bool maximized = lpos.isMaximized.value_or(false);
    const bool fullscreen = lpos.isFullscreen.value_or(false);

    if (isMain) {
        // A maximized main window gets no size here, and an incoming-only client keeps the size it
        // has.
        const bool setSize = !maximized && !(keys.incomingOnly && !keys.outgoingOnly);
        if (setSize) {
            const QVariantMap bounds{{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
            co_await firstWindowCall(engine, QStringLiteral("setBounds"), bounds);
        }
        // Size and position go in separate calls, since either can be left out. Centering comes
        // after the size so that it works with the new one.
        if (offset) {
            const QVariantMap bounds{{QStringLiteral("x"), offset->x()}, {QStringLiteral("y"), offset->y()}};
            co_await firstWindowCall(engine, QStringLiteral("setBounds"), bounds);
        } else {
            co_await firstWindowCall(engine, QStringLiteral("center"));
        }
        if (maximized && !keys.incomingOnly && !keys.outgoingOnly) {
            co_await firstWindowCall(engine, QStringLiteral("maximize"));
        }
        co_return true;
    }

    // The id has a value here: the first check turned away session windows without one.
    const qint64 id = *windowId;
    WindowController window = WindowController::fromWindowId(engine, id);
    // Full screen ends the restore early, so the stored offset and size are not applied to the
    // window.
    if (fullscreen) {
        co_await coro::delay(&engine, timing.stateDelayMs);
        // The window that runs this code switches itself through its handle; another window is
        // asked over its own channel to do the switch.
        if (id == engine.windowId()) {
            co_await window.setFullscreen(true);
        } else {
            co_await calls::callWindow<calls::SetFullscreen>(engine.registry().get<DesktopMultiWindow>(), id,
                                                             calls::Fullscreen{true});
        }
        co_return true;
    }
    // The size is applied only together with a usable offset. Without one the window keeps its
    // present size and is centered.
    if (offset) {
        co_await window.setFrame(QRectF(*offset, size));
    } else {
        co_await window.center();
    }
    if (maximized) {
        // The normal frame is set first and the maximizing follows after a pause, so that leaving
        // the maximized state leads back to that frame.
        co_await coro::delay(&engine, timing.stateDelayMs);
        co_await window.maximize();
    }
    co_return true;
}

// Writes the window's record, then the peers' copies. The state is asked before the frame, because
// the bounds of a maximized or full-screen window must not be stored as its normal frame. Nothing
// is written when no normal frame can be found.
QFuture<void> saveWindowPosition(engine::Engine& engine, WindowType type, std::optional<qint64> windowId)
{
    const bool isMain = type == WindowType::Main;
    if (!isMain && !windowId) {
        qCDebug(lcWindows) << "Error: windowId cannot be null when saving positions for sub window";
        co_return;
    }
    bridge::PelloraImpl& api = coreOf(engine);
    const FrameKeys keys = frameKeysOf(api, type);

    // A window saved by another one (every session window at the end) has a
    // full-screen state of its own: it is asked, not the saving window's.
    bool isFullscreen = false;
    bool isMaximized = false;
    std::optional<QRectF> frame;
    if (isMain) {
        isFullscreen = (co_await firstWindowCall(engine, QStringLiteral("isFullScreen"))).toBool();
        // An incoming-only client is recorded as not maximized without being asked.
        isMaximized = !keys.incomingOnly && (co_await firstWindowCall(engine, QStringLiteral("isMaximized"))).toBool();
        if (!isFullscreen && !isMaximized) {
            frame = rectFromPlugin(co_await firstWindowCall(engine, QStringLiteral("getBounds")));
        }
    } else {
        WindowController window = WindowController::fromWindowId(engine, *windowId);
        isFullscreen = co_await window.isFullScreen();
        isMaximized = co_await window.isMaximized();
        if (!isFullscreen && !isMaximized) {
            try {
                frame = co_await window.getFrame();
            } catch (const std::exception&) {
                // Giving up here leaves the record stored earlier as it was. Only the frame query
                // is covered; a failed state query above fails the future.
                qCDebug(lcWindows).noquote() << QStringLiteral("Failed to get frame of window ") +
                                                    QString::number(*windowId) + QStringLiteral(", it may be hidden");
                co_return;
            }
        }
    }
    if (!frame) {
        // Maximized or in full screen: the normal frame stored before stays,
        // so restoring gives the window back its normal size first.
        const std::optional<LastWindowPosition> earlier =
            LastWindowPosition::loadFromString(api.getLocalGuiOption(keys.key));
        // All four values are needed to carry a frame over. A window first saved while maximized
        // has none, so its state is not recorded either.
        if (!earlier || !earlier->width || !earlier->height || !earlier->offsetWidth || !earlier->offsetHeight) {
            co_return;
        }
        frame = QRectF(*earlier->offsetWidth, *earlier->offsetHeight, *earlier->width, *earlier->height);
    }
    // The values follow the order of the record's members: width, height, then left as offsetWidth
    // and top as offsetHeight, then the two flags.
    const LastWindowPosition record{frame->width(), frame->height(), frame->left(), frame->top(), isMaximized,
                                    isFullscreen};
    qCDebug(lcWindows).noquote() << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                                        .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"),
                                             roundTripText(frame->width()), roundTripText(frame->height()),
                                             roundTripText(frame->left()), roundTripText(frame->top()),
                                             optBool(isMaximized), optBool(isFullscreen));
    // The window's own record is stored before the peers are looked up, so a failure in that
    // lookup does not lose it.
    co_await engine.registry().get<AppOptions>().setLocalGuiOption(keys.key, record.toString());
    if (keepsPeerFrames(type) && windowId) {
        co_await saveSessionWindowPosition(engine, *windowId, keys.key, record);
    }
}

QFuture<void> setNewConnectWindowFrame(engine::Engine& engine, qint64 windowId, QString peerId, int preSessionCount,
                                       WindowType type, std::optional<int> display, std::optional<QRectF> screenRect,
                                       RestoreTiming timing)
{
    // A given screen wins over everything else, even in a window that already shows sessions. The
    // stored frame is used only for the first session of a window.
    if (screenRect) {
        co_await tryMoveToScreenAndSetFullscreen(engine, screenRect, timing);
    } else if (preSessionCount == 0) {
        co_await restoreWindowPosition(engine, type, windowId, peerId, display, timing);
    }
    // A window that shows tabs already keeps its frame.
}

// Acts on the window of the given engine, whatever window the caller has in mind, and does nothing
// without a rectangle.
QFuture<void> tryMoveToScreenAndSetFullscreen(engine::Engine& engine, std::optional<QRectF> screenRect,
                                              RestoreTiming timing)
{
    if (!screenRect) {
        co_return;
    }
    WindowController window = WindowController::fromWindowId(engine, engine.windowId());
    const QRectF frame = co_await window.getFrame();
    // For a screen starting at 1920,0 the target is 600 x 400 at 1950,30, which puts the window's
    // corner inside that screen.
    const QRectF target(screenRect->left() + kScreenInset, screenRect->top() + kScreenInset, kScreenWindowWidth,
                        kScreenWindowHeight);
    if (co_await window.isFullScreen() && frame.left() <= target.left() && frame.top() <= target.top() &&
        frame.width() >= target.width() && frame.height() >= target.height()) {
        co_return;
    }
    // The move has to come before full screen, so that the window is on the wanted screen when it
    // changes state; the pause lies between the two.
    co_await window.setFrame(target);
    co_await coro::delay(&engine, timing.stateDelayMs);
    co_await window.setFullscreen(true);
}

} // namespace app
