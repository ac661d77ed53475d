/*
 * Keeps one session's remote cursor: its position, the pictures the peer sent and the custom
 * cursors made from them. updateCursorData stores a picture by cursor id, and updateCurData then
 * copies the entry of id_ into the current fields, so id_ has to be set before an event is
 * handled. images_ and recent_ hold the same ids; cacheKeys_ names the registered cursors, which
 * are deleted when their picture is replaced or evicted. Local moves are converted with the
 * canvas's offset and scale, while peer moves set the position directly and can take control from
 * the local user.
 */
#include "models/session/cursor_model.h"

#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/shell/finite_number.h"
#include "models/base/future_coroutine.h"
#include "models/session/image.h"

#include <QBuffer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <vector>

namespace app {
namespace {

int64_t steadyMs()
{
    // Only differences between two readings mean anything; a monotonic clock keeps the control
    // timeouts right when the wall clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Goes through text, so the number 32 and the string "32" read alike; a missing value, "32.5" or a
// number too large for an int gives none.
std::optional<int> wholeNumber(const QVariant& v)
{
    bool ok = false;
    const int i = v.toString().toInt(&ok);
    return ok ? std::optional<int>(i) : std::nullopt;
}

// The cursor's pixels from "colors", a JSON list of width x height x 4
// integers (each kept to its low 8 bits); none for anything else.
std::optional<std::vector<uint8_t>> colorsOf(const QString& text, int width, int height)
{
    // With exceptions off, bad JSON gives a discarded value, which is not an array and so fails
    // the test below. The length is compared before any memory is reserved for the bytes.
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    const std::size_t expected = std::size_t(width) * std::size_t(height) * 4;
    if (!json.is_array() || json.size() != expected) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(expected);
    for (const auto& v : json) {
        if (!v.is_number_integer()) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(v.get<int64_t>() & 0xFF));
    }
    return bytes;
}

} // namespace

// The session is held through a guarded pointer that turns null when the session is destroyed,
// hence the parent_ checks throughout.
CursorModel::CursorModel(FFI* parent) : ChangeNotifier(nullptr), parent_(parent), clock_(steadyMs) {}

CursorModel::~CursorModel() = default;

double CursorModel::scale() const
{
    return parent_ ? parent_->canvasModel().scale() : 1;
}

double CursorModel::devicePixelRatio() const
{
    return parent_ ? parent_->canvasModel().devicePixelRatio() : 1;
}

// The canvas position is where the picture's corner lies in the view, so it is subtracted after
// scaling. With origin 1920, canvas x 100, scale 0.5 and a view 800 wide, the left edge is 1920 -
// 200 = 1720 and the width 1600.
QRectF CursorModel::getVisibleRect() const
{
    const QSizeF view = parent_ ? parent_->canvasModel().getSize() : QSizeF();
    const double s = scale();
    const double cx = parent_ ? parent_->canvasModel().x() : 0;
    const double cy = parent_ ? parent_->canvasModel().y() : 0;
    return QRectF(displayOriginX_ - cx / s, displayOriginY_ - cy / s, view.width() / s, view.height() / s);
}

std::optional<QPointF> CursorModel::getRemotePosInRect(double x, double y) const
{
    const double s = scale();
    const double cx = parent_ ? parent_->canvasModel().x() : 0;
    const double cy = parent_ ? parent_->canvasModel().y() : 0;
    // The inverse of the canvas transform: with origin 1920, canvas x 100 and scale 0.5, view x
    // 300 becomes 200 / 0.5 + 1920 = 2320.
    const QPointF p((x - cx) / s + displayOriginX_, (y - cy) / s + displayOriginY_);
    const auto inside = [&p](double l, double t, double r, double b) {
        return p.x() >= l && p.x() <= r && p.y() >= t && p.y() <= b;
    };
    const QRectF visible = getVisibleRect();
    if (!inside(visible.left(), visible.top(), visible.right(), visible.bottom())) {
        return std::nullopt;
    }
    // Until the displays' rectangle is known, only the visible part limits the point. All four
    // edges count as inside in both tests.
    if (parent_) {
        if (const auto& rect = parent_->ffiModel().rect(); rect && !inside(rect->left, rect->top, rect->right, rect->bottom)) {
            return std::nullopt;
        }
    }
    return p;
}

void CursorModel::moveRemote(double x, double y)
{
    if (parent_) {
        parent_->inputModel().moveMouse(x, y);
    }
}

// A refused point changes nothing: no position, no notification and no remote move. moveLocal
// differs in testing no bounds and sending nothing to the peer.
bool CursorModel::move(double x, double y)
{
    const auto p = getRemotePosInRect(x, y);
    if (!p) {
        return false;
    }
    x_ = p->x();
    y_ = p->y();
    notifyListeners();
    moveRemote(x_, y_);
    return true;
}

void CursorModel::moveLocal(double x, double y)
{
    const double s = scale();
    const double cx = parent_ ? parent_->canvasModel().x() : 0;
    const double cy = parent_ ? parent_->canvasModel().y() : 0;
    x_ = (x - cx) / s + displayOriginX_;
    y_ = (y - cy) / s + displayOriginY_;
    notifyListeners();
}

void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos)
{
    displayOriginX_ = x;
    displayOriginY_ = y;
    // The cursor is put one pixel inside the new origin on both axes, while the remote pointer is
    // sent to the origin itself. Callers that pass false keep the old remote position.
    if (updateCursorPos) {
        x_ = x + 1;
        y_ = y + 1;
        moveRemote(x, y);
    }
    if (parent_) {
        parent_->canvasModel().resetOffset();
    }
    notifyListeners();
}

QFuture<void> CursorModel::updateCursorData(const QVariantMap& event)
{
    const QString id = event.value(QStringLiteral("id")).toString();
    const auto hotx = finiteNumber(event.value(QStringLiteral("hotx")).toString());
    const auto hoty = finiteNumber(event.value(QStringLiteral("hoty")).toString());
    const auto width = wholeNumber(event.value(QStringLiteral("width")));
    const auto height = wholeNumber(event.value(QStringLiteral("height")));
    // A peer's cursor is taken only within the plugin's bound and with
    // exactly one byte per channel and pixel.
    if (!hotx || !hoty || !width || !height || *width < 1 || *height < 1 || *width > kMaxCursorSide ||
        *height > kMaxCursorSide) {
        qCWarning(lcSession).noquote() << QStringLiteral("cursor_data %1 refused: bad size or hotspot").arg(id);
        return coro::ready();
    }
    const auto bytes = colorsOf(event.value(QStringLiteral("colors")).toString(), *width, *height);
    if (!bytes) {
        qCWarning(lcSession).noquote() << QStringLiteral("cursor_data %1 refused: colors do not fit %2 x %3")
                                              .arg(id)
                                              .arg(*width)
                                              .arg(*height);
        return coro::ready();
    }
    auto decoded = decodeImageFromPixels(*bytes, *width, *height, PixelFormat::rgba8888);
    // Up to here nothing is stored, so a refused event leaves an earlier picture of the same id in
    // use.
    if (!decoded) {
        return coro::ready();
    }
    QByteArray png;
    {
        // The inner block destroys the buffer before png is read.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        decoded->save(&buffer, "PNG");
    }
    if (png.isEmpty()) {
        updateCurData();
        return coro::ready();
    }
    CursorData data;
    data.peerId = peerId_;
    data.id = id;
    data.image = *decoded;
    data.data = png;
    data.hotxOrigin = *hotx;
    data.hotyOrigin = *hoty;
    data.hotx = *hotx;
    data.hoty = *hoty;
    data.width = *width;
    data.height = *height;
    // A new picture under an id replaces the old one and its custom cursors.
    if (images_.count(id)) {
        deleteCursorsOf(id);
    }
    cacheMap_[id] = std::move(data);
    images_[id] = Picture{*decoded, *hotx, *hoty};
    touch(id);
    // The new id was just touched and stands last in recent_, so older ones go first. The loop
    // ends because at 129 pictures at most one is the current cursor, which leaves others to drop.
    while (int(images_.size()) > kMaxCursorImages) {
        dropLeastRecentlyUsed();
    }
    // The event may carry the picture of the current cursor, which becomes visible only through
    // this call; for another id the current picture is just selected again.
    updateCurData();
    return coro::ready();
}

// Moves the id to the back, or adds it there. Called only for ids that are in images_, which keeps
// the two in step.
void CursorModel::touch(const QString& id)
{
    recent_.remove(id);
    recent_.push_back(id);
}

void CursorModel::dropLeastRecentlyUsed()
{
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        // The current cursor is skipped even when it is the oldest, since its picture is still on
        // show.
        if (*it == id_) {
            continue;
        }
        const QString victim = *it;
        recent_.erase(it);
        images_.erase(victim);
        cacheMap_.erase(victim);
        deleteCursorsOf(victim);
        return;
    }
}

void CursorModel::deleteCursorsOf(const QString& id)
{
    // Matches the start of the names CursorData::updateGetKey builds, whatever the scaled size
    // after it. The closing underscore keeps id 1 from also matching the cursors of id 12.
    const QString prefix = peerId_ + QLatin1Char('_') + id + QLatin1Char('_');
    engine::Engine* engine = parent_ ? parent_->engine() : nullptr;
    for (auto it = cacheKeys_.begin(); it != cacheKeys_.end();) {
        if (it->startsWith(prefix)) {
            if (engine) {
                engine->registry().get<CursorManager>().deleteCursor(*it);
            }
            it = cacheKeys_.erase(it);
        } else {
            ++it;
        }
    }
}

bool CursorModel::updateCurData()
{
    const auto cached = cacheMap_.find(id_);
    // A copy, so scaling done through cache() leaves the stored entry as it arrived. It is
    // replaced even when no picture is found below, whereas image_ and the hotspot then keep their
    // previous values.
    cache_ = cached == cacheMap_.end() ? std::nullopt : std::optional<CursorData>(cached->second);
    const auto it = images_.find(id_);
    if (it == images_.end()) {
        return false;
    }
    touch(id_);
    image_ = it->second.image;
    hotx_ = it->second.hotx;
    hoty_ = it->second.hoty;
    notifyListeners();
    return true;
}

void CursorModel::updateCursorId(const QVariantMap& event)
{
    Q_UNUSED(event);
    if (!updateCurData()) {
        qCDebug(lcSession).noquote() << QStringLiteral("WARNING: updateCursorId %1, cache is %2. without notifyListeners()")
                                            .arg(id_, cache_ ? QStringLiteral("not null") : QStringLiteral("null"));
    }
}

bool CursorModel::isConnIn2Secs()
{
    if (!firstUpdateMouseTime_) {
        firstUpdateMouseTime_ = now();
        return true;
    }
    // The first call starts the period. The division drops the fraction, so 1999 ms still counts
    // as within it and 2000 ms does not.
    return (now() - *firstUpdateMouseTime_) / 1000 < 2;
}

bool CursorModel::isPeerControlProtected() const
{
    // True for 999 ms after the peer last took control and false at 1000 ms; false too when it
    // never did.
    return lastPeerMouse_ && now() - *lastPeerMouse_ < 1000;
}

QFuture<void> CursorModel::updateCursorPosition(const QVariantMap& event, const QString& peerId)
{
    // Positions arriving in the first two seconds move the cursor but leave control with the local
    // user. Later ones take control and restart the one-second protection, even if their
    // coordinates turn out unreadable.
    if (!isConnIn2Secs()) {
        gotMouseControl_ = false;
        lastPeerMouse_ = now();
    }
    const auto x = finiteNumber(event.value(QStringLiteral("x")).toString());
    const auto y = finiteNumber(event.value(QStringLiteral("y")).toString());
    if (x && y) {
        x_ = *x;
        y_ = *y;
    }
    if (parent_ && parent_->engine()) {
        if (ObservableBool* moved = RemoteCursorMovedState::find(*parent_->engine(), peerId)) {
            moved->setValue(true);
        }
    }
    notifyListeners();
    return coro::ready();
}

QFuture<void> CursorModel::updatePan(QPointF delta, QPointF position)
{
    // A pointer outside this window may be over another window of the session. Both the
    // coordinates and this window's frame are needed to tell, and the frame is in physical pixels,
    // so it is divided by the device pixel ratio.
    if (!remoteWindowCoords_.isEmpty() && windowRect_) {
        const double dpr = devicePixelRatio();
        const bool outside = !(position.x() >= 0 && position.x() <= windowRect_->width() / dpr &&
                               position.y() >= 0 && position.y() <= windowRect_->height() / dpr);
        if (outside) {
            if (const auto r = InputModel::findRemoteCoords(remoteWindowCoords_, position.x(), position.y())) {
                // Converts with the other window's own offset, scale and origin. Only the remote
                // pointer moves; x_ and y_ stay. If no window is found there, the normal pan below
                // runs.
                moveRemote((position.x() - r->relativeOffset.x() / dpr) / r->canvas.scale + r->cursor.offset.x(),
                           (position.y() - r->relativeOffset.y() / dpr) / r->canvas.scale + r->cursor.offset.y());
                notifyListeners();
                return coro::ready();
            }
        }
    }
    if (!parent_ || !parent_->ffiModel().rect()) {
        return coro::ready();
    }
    const double s = scale();
    // The delta is in view pixels: at scale 2 a drag of 10 moves the cursor 5 remote pixels.
    QPointF p(x_ + delta.x() / s, y_ + delta.y() / s);
    // Into a rectangle when the point is beside it on at most one axis;
    // beside it on both, the pan is dropped.
    const auto clampInto = [](QPointF& q, double l, double t, double r, double b) {
        const bool inX = q.x() >= l && q.x() <= r;
        const bool inY = q.y() >= t && q.y() <= b;
        if (!inX && !inY) {
            return false;
        }
        // In a rectangle 100 wide and 50 high at 0,0, the point 120,30 becomes 100,30, while
        // 120,60 is refused.
        q.setX(std::clamp(q.x(), l, r));
        q.setY(std::clamp(q.y(), t, b));
        return true;
    };
    const DisplayRect& rect = *parent_->ffiModel().rect();
    if (!clampInto(p, rect.left, rect.top, rect.right, rect.bottom)) {
        return coro::ready();
    }
    const QRectF visible = getVisibleRect();
    // Applied to the point already held within the displays. x_ and y_ are written only after both
    // tests, so a dropped pan leaves the cursor where it was.
    if (!clampInto(p, visible.left(), visible.top(), visible.right(), visible.bottom())) {
        return coro::ready();
    }
    x_ = p.x();
    y_ = p.y();
    moveRemote(x_, y_);
    notifyListeners();
    return coro::ready();
}

void CursorModel::trySetRemoteWindowCoords()
{
    // Runs from the event loop, not inside the caller, so the session can be gone by then. The
    // list is shared with the callbacks, which keeps it alive until the asynchronous filling ends.
    QTimer::singleShot(0, this, [this] {
        if (!parent_) {
            return;
        }
        auto list = std::make_shared<QList<RemoteWindowCoords>>();
        coro::onResult(
            this, parent_->inputModel().fillRemoteCoordsAndGetCurFrame(list),
            [this, list](std::optional<QRectF> frame) {
                remoteWindowCoords_ = *list;
                windowRect_ = frame;
            },
            [this, list](const QString&) {
                // Without a frame updatePan cannot tell inside from outside and skips the other
                // windows, even though the list is kept.
                remoteWindowCoords_ = *list;
                windowRect_.reset();
            });
    });
}

void CursorModel::clearRemoteWindowCoords()
{
    windowRect_.reset();
    remoteWindowCoords_.clear();
}

void CursorModel::disposeImages()
{
    // Both are cleared together, or eviction would walk ids that have no picture.
    images_.clear();
    recent_.clear();
}

void CursorModel::clear()
{
    x_ = kNoPosition;
    image_.reset();
    firstUpdateMouseTime_.reset();
    gotMouseControl_ = true;
    disposeImages();
    engine::Engine* engine = parent_ ? parent_->engine() : nullptr;
    // The plugin's cursors are deleted by name, so this has to come before cacheKeys_ is emptied.
    // Without an engine the names are just forgotten.
    for (const QString& key : std::as_const(cacheKeys_)) {
        qCDebug(lcSession).noquote() << QStringLiteral("deleting cursor with key ") + key;
        if (engine) {
            engine->registry().get<CursorManager>().deleteCursor(key);
        }
    }
    cacheKeys_.clear();
    cache_.reset();
    cacheMap_.clear();
}

} // namespace app
