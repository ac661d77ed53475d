/*
 * Turns saved window records into window placement: it reads a JSON record, corrects size and
 * position against fixed limits and the present screens, and sends the resulting operations to the
 * window plugins. restoreWindowPosition drives this path, from the core's options through
 * loadFromString and the two adjust functions to an ordered list of calls. The main window is
 * placed through WindowOps, further windows through the multi-window plugin's channel, where each
 * operation waits for the reply to the one before.
 */
#include "utils/window_frame.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "bridge/pellora_impl.h"
#include "main/window_kinds.h"
#include "main/window_ops.h"
#include "models/logging/log_categories.h"
#include "models/shell/shell_env.h"

#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <QTimer>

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

constexpr double kDefaultWidth = 1280;
constexpr double kDefaultHeight = 720;
// A saved side above this is replaced by the default, not cut down to the limit.
constexpr double kMaxSide = 6480;
// Used for the reach check when the platform lists no screen at all.
constexpr double kNoScreenExtent = 3840;

} // namespace

// to_chars writes the shortest text that reads back as the same double. A whole number would come
// out as 1280, which the JSON parser takes for an integer and readDouble rejects, so it becomes
// 1280.0. Text with an exponent, nan or inf is left as it is.
QString roundTripText(double v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString text = QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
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

std::optional<double> readDouble(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // Integers are refused too: 1280.0 reads, 1280 throws. The exception ends in loadFromString,
    // which drops the whole record.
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

QVariantMap frameArgs(qint64 windowId, const QPointF& at, const QSizeF& size)
{
    return {{QStringLiteral("windowId"), windowId},
            {QStringLiteral("left"), at.x()},
            {QStringLiteral("top"), at.y()},
            {QStringLiteral("width"), size.width()},
            {QStringLiteral("height"), size.height()}};
}

// Runs window operations of the multi-window plugin one after the other.
void fleetInOrder(engine::Engine& engine, std::vector<std::pair<QString, QVariantMap>> calls,
                  std::function<void()> done, size_t i = 0)
{
    // Each reply starts the call at i + 1, and running past the end calls done. The replies aren't
    // looked at, so a failed operation doesn't hold up those after it.
    if (i >= calls.size()) {
        if (done) {
            done();
        }
        return;
    }
    // These are copies, because the handler below takes the whole vector by move while method and
    // args are still being passed.
    const auto [method, args] = calls[i];
    // Replies arrive on the engine's loop, so only while the engine lives.
    engine::MethodChannel(engine.messenger(), engine::channels::windowfleetWindow())
        .invokeMethod(method, args, [&engine, calls = std::move(calls), done, i](const engine::MethodReply&) mutable {
            fleetInOrder(engine, std::move(calls), std::move(done), i + 1);
        });
}

// The core's answers, gathered in one try block so that a throwing core call ends the restore
// before a window is touched.
struct CoreView {
    QString disabled;
    bool incomingOnly = false;
    bool outgoingOnly = false;
    QString kindRecord;
    QString peerRecord;
};

} // namespace

// Unset fields are written as null, which loadFromString reads back as unset.
QString LastWindowPosition::toString() const
{
    return QStringLiteral("{\"width\":%1,\"height\":%2,\"offsetWidth\":%3,\"offsetHeight\":%4,\"isMaximized\":%5,"
                          "\"isFullscreen\":%6}")
        .arg(optNumber(width), optNumber(height), optNumber(offsetWidth), optNumber(offsetHeight), optBool(isMaximized),
             optBool(isFullscreen));
}

// Missing or null fields stay unset, but one field of the wrong type loses the whole record:
// {"width":800.0} gives a record with only a width, {"width":800} gives none. Empty text gives
// none without a log line.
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

QString windowFramePrefix(bool incomingOnly, bool outgoingOnly)
{
    // incomingOnly wins when both flags are set.
    if (incomingOnly) {
        return QStringLiteral("wm_incoming_");
    }
    if (outgoingOnly) {
        return QStringLiteral("wm_outgoing_");
    }
    return QStringLiteral("wm_");
}

// The same key finds a peer's own record and the record shared by the kind, so changing its form
// leaves the saved records unfound.
QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly)
{
    return windowFramePrefix(incomingOnly, outgoingOnly) + windowTypeName(kind);
}

// Each side is judged alone: 0 by 900 becomes 1280 by 900, and a width of 7000 becomes 1280. The
// limits 1 and 6480 themselves are accepted.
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
        // Start values that the first frame replaces. It has to be lowest(), as min() is the
        // smallest positive double and screens left of or above the primary one have negative
        // coordinates.
        minX = minY = std::numeric_limits<double>::max();
        maxX = maxY = std::numeric_limits<double>::lowest();
        for (const QRectF& f : visibleFrames) {
            minX = std::min(minX, f.left());
            minY = std::min(minY, f.top());
            maxX = std::max(maxX, f.right());
            maxY = std::max(maxY, f.bottom());
        }
    }
    // At least 10 units must reach into the screens' bounding box from the left, right and bottom,
    // and the top edge may not lie above it. On a single 1920 by 1040 area at the origin, a window
    // 1280 wide is kept at left 1910 or -1270 and refused at 1911 or -1271.
    if (*left + 10 > maxX || *top + 10 > maxY || *left + width - 10 < minX || *top < minY) {
        return std::nullopt;
    }
    return QPointF(*left, *top);
}

QList<QRectF> screenVisibleFrames()
{
    QList<QRectF> frames;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // QRect's right() is one short of the edge; the frames here are edges.
        frames.append(QRectF(screen->availableGeometry()));
    }
    return frames;
}

QList<QRectF> screenRectsFromDisplays(const QString& displaysJson)
{
    QList<QRectF> rects;
    if (displaysJson.isEmpty()) {
        return rects;
    }
    try {
        const nlohmann::json list = nlohmann::json::parse(displaysJson.toStdString());
        // An entry with a missing or non-numeric field throws and ends the loop, and the
        // rectangles read before it are still returned. Unlike readDouble, the conversion here
        // accepts integers.
        for (const auto& d : list) {
            rects.append(QRectF(d.at("x").get<double>(), d.at("y").get<double>(), d.at("w").get<double>(),
                                d.at("h").get<double>()));
        }
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse displays: ") + QString::fromUtf8(e.what());
    }
    return rects;
}

// The future gives false when restoring is switched off, a further window comes without an id, the
// core throws or no record can be read. Otherwise it gives true once the operations have run.
QFuture<bool> restoreWindowPosition(engine::Engine& engine, WindowType type, std::optional<qint64> windowId,
                                    std::optional<QString> peerId, std::optional<int> display, RestoreTiming timing)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // Each way out has to call this once, or whoever waits on the future gets no result.
    auto finish = [promise](bool applied) {
        promise->addResult(applied);
        promise->finish();
    };
    const bool isMain = type == WindowType::Main;
    const WindowKind* kind = sessionWindowKind(type);
    // Types without a session kind, and kinds without floating windows, use neither a peer's
    // record nor the shift further down.
    const bool perPeerKind = kind && kind->floatingWindows;

    CoreView core;
    try {
        bridge::PelloraImpl& api = engine.registry().get<ShellEnv>().core();
        core.disabled = api.mainGetEnv(QStringLiteral("DISABLE_PELLORA_RESTORE_WINDOW_POSITION"));
        // Any non-empty value of the variable switches restoring off, even 0. Past this check a
        // type other than Main has an id, which the later *windowId relies on.
        if (!core.disabled.isEmpty() || (!isMain && !windowId)) {
            finish(false);
            return promise->future();
        }
        core.incomingOnly = api.isIncomingOnly();
        core.outgoingOnly = api.isOutgoingOnly();
        const QString key = windowFrameKey(type, core.incomingOnly, core.outgoingOnly);
        if (perPeerKind && windowId && peerId) {
            core.peerRecord = api.mainGetPeerGuiOptionSync(*peerId, key);
        }
        // The kind's shared record is read only when there is no text for the peer.
        if (core.peerRecord.isEmpty()) {
            core.kindRecord = api.getLocalGuiOption(key);
        }
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("restore window position failed: ") +
                                          QString::fromUtf8(e.what());
        finish(false);
        return promise->future();
    }

    const bool fromPeer = !core.peerRecord.isEmpty();
    std::optional<LastWindowPosition> record =
        LastWindowPosition::loadFromString(fromPeer ? core.peerRecord : core.kindRecord);
    if (!record) {
        qCDebug(lcWindows) << "no window position saved, ignoring position restoration";
        finish(false);
        return promise->future();
    }
    LastWindowPosition lpos = *record;
    if (perPeerKind) {
        // A further window of the same kind, or a window for a further
        // display, opens beside the one before it instead of on top of it.
        auto shift = [&lpos](double by) {
            // An unset offset stays unset, so such a window is still centred.
            if (lpos.offsetWidth) {
                *lpos.offsetWidth += by;
            }
            if (lpos.offsetHeight) {
                *lpos.offsetHeight += by;
            }
        };
        // Only the shared record is shifted by window id. For window 2 and display 1 it moves by 3
        // x kNewWindowOffset, a peer's record by 1 x kNewWindowOffset.
        if (!fromPeer && windowId) {
            shift(static_cast<double>(*windowId) * kNewWindowOffset);
        }
        if (display) {
            shift(static_cast<double>(*display) * kNewWindowOffset);
        }
    }

    const QSizeF size = adjustRestoreMainWindowSize(lpos.width, lpos.height);
    // Needs the corrected width, since the left-edge check adds it to the offset.
    const std::optional<QPointF> offset =
        adjustRestoreMainWindowOffset(lpos.offsetWidth, lpos.offsetHeight, size.width(), screenVisibleFrames());
    const QString placed = QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                               .arg(numberText(size.width()), numberText(size.height()),
                                    offset ? numberText(offset->x()) : QStringLiteral("null"),
                                    offset ? numberText(offset->y()) : QStringLiteral("null"),
                                    optBool(lpos.isMaximized), optBool(lpos.isFullscreen));
    qCDebug(lcWindows).noquote() << placed;
    const bool maximized = lpos.isMaximized.value_or(false);
    const bool fullscreen = lpos.isFullscreen.value_or(false);

    if (isMain) {
        WindowOps ops(engine);
        std::vector<std::pair<QString, QVariantMap>> calls;
        // No size is sent for a maximized record, nor when incomingOnly is set without
        // outgoingOnly.
        const bool setSize = !maximized && !(core.incomingOnly && !core.outgoingOnly);
        if (setSize) {
            calls.push_back({QStringLiteral("setBounds"),
                             {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}}});
        }
        if (offset) {
            calls.push_back({QStringLiteral("setBounds"),
                             {{QStringLiteral("x"), offset->x()}, {QStringLiteral("y"), offset->y()}}});
        } else {
            // Centring has to follow the size call, as a later resize would move the window's
            // middle.
            calls.push_back({QStringLiteral("center"), {}});
        }
        if (maximized && !core.incomingOnly && !core.outgoingOnly) {
            calls.push_back({QStringLiteral("maximize"), {}});
        }
        invokeInOrder(ops, std::move(calls), [finish] { finish(true); });
        return promise->future();
    }

    const qint64 id = *windowId;
    std::vector<std::pair<QString, QVariantMap>> place;
    if (offset) {
        place.push_back({QStringLiteral("setFrame"), frameArgs(id, *offset, size)});
    } else {
        place.push_back({QStringLiteral("center"), {{QStringLiteral("windowId"), id}}});
    }
    if (fullscreen) {
        // The window of this engine is switched through the plugin directly. Another window is
        // asked by an inter-window message, whose argument is the text "true" and not a bool.
        const bool own = id == engine.windowId();
        // The timer and the replies go with the engine, so the engine is there
        // whenever they run.
        QTimer::singleShot(timing.stateDelayMs, &engine, [&engine, id, own, finish] {
            if (own) {
                fleetInOrder(engine,
                             {{QStringLiteral("setFullscreen"),
                               {{QStringLiteral("windowId"), id}, {QStringLiteral("fullscreen"), true}}}},
                             [finish] { finish(true); });
                return;
            }
            engine::MethodChannel(engine.messenger(), engine::channels::windowfleetInterWindow())
                .invokeMethod(QStringLiteral("set_fullscreen"),
                              QVariantMap{{QStringLiteral("targetWindowId"), id},
                                          {QStringLiteral("arguments"), QStringLiteral("true")}},
                              [finish](const engine::MethodReply&) { finish(true); });
        });
        return promise->future();
    }
    // The delay starts only after the placing call is answered, so maximize can't overtake the
    // frame.
    fleetInOrder(engine, std::move(place), [&engine, id, maximized, finish, timing] {
        if (!maximized) {
            finish(true);
            return;
        }
        QTimer::singleShot(timing.stateDelayMs, &engine, [&engine, id, finish] {
            fleetInOrder(engine, {{QStringLiteral("maximize"), {{QStringLiteral("windowId"), id}}}},
                         [finish] { finish(true); });
        });
    });
    return promise->future();
}

} // namespace app
