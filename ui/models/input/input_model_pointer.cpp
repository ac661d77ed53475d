/*
 * Turns local mouse and wheel events into messages for the peer. The handlers for hover, press,
 * move and release filter their events, mouseEventOf derives the button and event name from the
 * change in the button mask, and handleMouse sends the result. On the way, handlePointerDevicePos
 * and mapPointerPos convert window positions to remote ones and may reject them. A drag that
 * leaves this window can land in another remote window of the process, whose geometry is queried
 * once, on the first move after a press.
 */
#include "models/input/input_model.h"

#include "models/input/input_model_support.h"
#include "models/session/remote_windows.h"
#include "models/base/future_coroutine.h"

namespace app {

using input_detail::log;
using input_detail::truncated;

// --- pointer ----------------------------------------------------------------

std::pair<int, QString> InputModel::mouseEventOf(int b, QString type)
{
    // Starts from the previous mask, because a mouseup whose new mask is 0 no longer tells which
    // button went up: with 1 stored and 0 reported, the release is for button 1.
    int buttons = lastButtons_;
    if (type == QLatin1String("mousemove")) {
        // A move during which a button went down or up is that button's
        // press or release, named by that one button alone.
        if (b != lastButtons_) {
            // The difference of the masks is the bit that changed: 1 to 3 gives 2, a press of
            // button 2, and 3 to 1 gives -2, a release of button 2.
            const int d = b - lastButtons_;
            type = d > 0 ? QStringLiteral("mousedown") : QStringLiteral("mouseup");
            buttons = d > 0 ? d : -d;
        }
    } else if (b != 0) {
        buttons = b;
    }
    lastButtons_ = b;
    return {buttons, type};
}

// A mouse hover sets mouseIsPhysical_, without which the press, move and release handlers forward
// nothing. A press by another pointer kind clears it again, so the mouse has to hover once more
// before its buttons count.
void InputModel::onPointHoverImage(const PointerEvent& event)
{
    // Set ahead of the filters, so that a touch or a view-only session also ends a fling still
    // coasting.
    flingStopRequested_ = true;
    if (viewOnlyWithoutCursor() || event.kind != PointerKind::mouse) {
        return;
    }
    mouseIsPhysical_ = true;
    const auto [buttons, type] = mouseEventOf(event.buttons, QStringLiteral("mousemove"));
    handleMouse(buttons, type, event.position);
}

void InputModel::onPointDownImage(const PointerEvent& event)
{
    log(QStringLiteral("onPointDownImage %1").arg(int(event.kind)));
    flingStopRequested_ = true;
    queryOtherWindowsOnMove_ = true;
    // A fresh list for each press: a query still running for an earlier drag holds the old list
    // and cannot append to this one.
    otherWindowCoords_ = std::make_shared<QList<RemoteWindowCoords>>();
    currentWindowFrame_.reset();
    if (viewOnlyWithoutCursor() || isCamera()) {
        return;
    }
    if (event.kind != PointerKind::mouse) {
        mouseIsPhysical_ = false;
    }
    if (mouseIsPhysical_) {
        const auto [buttons, type] = mouseEventOf(event.buttons, QStringLiteral("mousedown"));
        handleMouse(buttons, type, event.position);
    }
}

void InputModel::onPointMoveImage(const PointerEvent& event)
{
    if (viewOnlyWithoutCursor() || isCamera() || event.kind != PointerKind::mouse) {
        return;
    }
    // Asked once per drag. Moves handled before the answer arrives find no frame and are mapped to
    // this window alone.
    if (queryOtherWindowsOnMove_) {
        queryOtherWindowsOnMove_ = false;
        // Queued, so the query starts from the event loop after this move has been handled. The
        // lambda holds the list itself, which keeps it alive if a new press replaces
        // otherWindowCoords_ meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, list = otherWindowCoords_] {
                coro::onResult(
                    this, fillRemoteCoordsAndGetCurFrame(list),
                    [this](std::optional<QRectF> frame) { currentWindowFrame_ = frame; },
                    [](const QString& error) { log(QStringLiteral("remote window coordinates: ") + error); });
            },
            Qt::QueuedConnection);
    }
    if (mouseIsPhysical_) {
        const auto [buttons, type] = mouseEventOf(event.buttons, QStringLiteral("mousemove"));
        handleMouse(buttons, type, event.position);
    }
}

void InputModel::onPointUpImage(const PointerEvent& event)
{
    // Cleared before the filters, so a press released without moving leaves no query behind for a
    // later move.
    queryOtherWindowsOnMove_ = false;
    if (viewOnlyWithoutCursor() || isCamera() || event.kind != PointerKind::mouse) {
        return;
    }
    if (mouseIsPhysical_) {
        const auto [buttons, type] = mouseEventOf(event.buttons, QStringLiteral("mouseup"));
        handleMouse(buttons, type, event.position);
    }
}

// Answers true when the event must be dropped because the peer's side holds the pointer. Each path
// with a live session records the position, which is what refreshMousePos later repeats.
bool InputModel::checkPeerControlProtected(double x, double y)
{
    if (!session_) {
        return false;
    }
    CursorModel& cursor = session_->cursorModel();
    if (cursor.isPeerControlProtected()) {
        lastPointerPos_ = QPointF(x, y);
        return true;
    }
    if (!cursor.gotMouseControl()) {
        // Without control, a jump of at most 12 on both axes is swallowed and becomes the new
        // reference. From (100, 100), a move to (110, 108) is dropped; a following one to (125,
        // 108) is 15 away and takes control.
        if (std::abs(x - lastPointerPos_.x()) <= 12 && std::abs(y - lastPointerPos_.y()) <= 12) {
            lastPointerPos_ = QPointF(x, y);
            return true;
        }
        cursor.setGotMouseControl(true);
    }
    lastPointerPos_ = QPointF(x, y);
    return false;
}

void InputModel::handleMouse(int buttons, const QString& mouseType, QPointF position, bool onExit)
{
    if (!sessionOr("handleMouse") || isCamera()) {
        return;
    }
    const double x = position.x();
    const double y = std::max(0.0, position.y());
    if (checkPeerControlProtected(x, y)) {
        return;
    }
    QString type;
    if (mouseType == QLatin1String("mousedown")) {
        type = QStringLiteral("down");
    } else if (mouseType == QLatin1String("mouseup")) {
        type = QStringLiteral("up");
    } else if (mouseType == QLatin1String("mousemove")) {
        // The type stays empty for a move, and that emptiness is what marks a move below.
        movedSinceEnter_ = true;
    } else {
        return;
    }
    // Presses carry no position, so one that comes before any move is preceded by a move to the
    // same place. That nested call sets movedSinceEnter_ and is itself a move, so it does not
    // recurse further.
    if (type == QLatin1String("down") && !movedSinceEnter_) {
        lastPointerPos_ = QPointF(x, y);
        refreshMousePos();
    }
    const bool isMove = type.isEmpty();
    // Presses and releases are mapped too, although their coordinates are not sent: an empty
    // answer is what drops a press outside the remote picture.
    const auto point = handlePointerDevicePos(true, isMove, type, x, y, buttons, onExit);
    if (!point) {
        return;
    }
    QString tx = QStringLiteral("0");
    QString ty = QStringLiteral("0");
    if (isMove) {
        const auto ix = truncated(point->x());
        const auto iy = truncated(point->y());
        // A coordinate that is not finite or does not fit an int drops the whole move.
        if (!ix || !iy) {
            return;
        }
        tx = QString::number(*ix);
        ty = QString::number(*iy);
    }
    send(Call::mouse, mouseMessage(buttonName(buttons), type, tx, ty, modifiers()));
}

void InputModel::tryMoveEdgeOnExit(QPointF position)
{
    // Button 0 and the exit flag: mapPointerPos then pulls the point to the nearest edge of the
    // remote picture instead of letting it be dropped as outside.
    handleMouse(0, QStringLiteral("mousemove"), position, true);
}

void InputModel::refreshMousePos()
{
    handleMouse(0, QStringLiteral("mousemove"), lastPointerPos_);
}

// Picks the window that the position belongs to and hands the mapping to mapPointerPos. Answers
// nothing when the session is gone or no display rectangle is known.
std::optional<QPointF> InputModel::handlePointerDevicePos(bool mouse, bool isMove, const QString& type, double x,
                                                          double y, int buttons, bool onExit)
{
    if (!session_) {
        return std::nullopt;
    }
    CanvasModel& canvas = session_->canvasModel();
    CanvasCoords coords = CanvasCoords::fromCanvasModel(canvas);
    const std::optional<DisplayRect>& own = session_->ffiModel().rect();
    std::optional<DisplayRect> rect = own;
    if (isMove && !otherWindowCoords_->isEmpty() && currentWindowFrame_) {
        const bool inside =
            x >= 0 && x <= currentWindowFrame_->width() && y >= 0 && y <= currentWindowFrame_->height();
        if (!inside) {
            // The other window's canvas and rectangle replace this one's, and the position becomes
            // relative to that window: with an offset of (1000, 0), x = 1200 turns into 200. When
            // no window matches, the position is still mapped through this one.
            if (const auto r = findRemoteCoords(*otherWindowCoords_, x, y)) {
                coords = r->canvas;
                rect = DisplayRect{r->remoteRect.left(), r->remoteRect.top(), r->remoteRect.right(),
                                   r->remoteRect.bottom()};
                x -= r->relativeOffset.x();
                y -= r->relativeOffset.y();
                // The pointer is over another window, so this window's canvas must not follow it.
                isMove = false;
            }
        }
    }
    x -= canvas.leftToEdge();
    y -= canvas.topToEdge();
    if (isMove) {
        canvas.moveDesktopMouse(x, y);
    }
    if (!rect) {
        return std::nullopt;
    }
    return mapPointerPos(mouse, coords, *rect, type, buttons, x, y, onExit);
}

// Undoes the canvas placement, then the scale, then adds the displays' origin. The order matters:
// scroll and margins are in local pixels, while rect.left and rect.top are remote ones.
std::optional<QPointF> InputModel::mapPointerPos(bool mouse, const CanvasCoords& coords, const DisplayRect& rect,
                                                 const QString& type, int buttons, double x, double y, bool onExit)
{
    const double s = coords.scale;
    const double w = coords.size.width();
    const double h = coords.size.height();
    const double dw = rect.width() * s;
    const double dh = rect.height() * s;
    double px = 0;
    double py = 0;
    if (coords.scrollStyle == ScrollStyle::scrollbar) {
        px = x + dw * coords.scrollX;
        py = y + dh * coords.scrollY;
        // A picture narrower than the view is centred, and its margin has to come off: a view of
        // 1160 and a picture of 960 leave 100 on the left, so x = 100 is remote column 0.
        if (w > dw) {
            px -= (w - dw) / 2;
        }
        if (h > dh) {
            py -= (h - dh) / 2;
        }
    } else {
        px = x - coords.x;
        py = y - coords.y;
    }
    px /= s;
    py /= s;
    // With a shrunk picture the last remote column and row stay reachable.
    if (s > 0 && s < 1) {
        // At scale 0.5 a 1920 wide picture fills 960 local columns. The last one, x = 959, divides
        // to 1918, and the added 1 / 0.5 - 1 = 1 makes it 1919.
        if (w - x < 3) {
            px += 1 / s - 1;
        }
        if (h - y < 3) {
            py += 1 / s - 1;
        }
    }
    px += rect.left;
    py += rect.top;
    if (onExit) {
        const QPointF edge = setNearestEdge(rect, px, py);
        px = edge.x();
        py = edge.y();
    }
    return getPointInRemoteRect(peerPlatform(), mouse, type, rect, buttons, px, py);
}

std::optional<QPointF> InputModel::getPointInRemoteRect(const QString& peerPlatform, bool mouse, const QString& type,
                                                        const DisplayRect& rect, int buttons, double x, double y)
{
    const bool windows = peerPlatform == QLatin1String("Windows");
    const double left = rect.left;
    const double top = rect.top;
    // The far edge is inclusive and depends on the peer: for a width of 1920 from 0 it is 1920 on
    // Windows and 1919 elsewhere. A point at -3 snaps to 0, one at -6 stays outside.
    const double right = rect.left + rect.width() - (windows ? 0 : 1);
    const double bottom = rect.top + rect.height() - (windows ? 0 : 1);
    if (left - 5 <= x && x < left) {
        x = left;
    }
    if (right < x && x <= right + 5) {
        x = right;
    }
    if (top - 5 <= y && y < top) {
        y = top;
    }
    if (bottom < y && y <= bottom + 5) {
        y = bottom;
    }
    const bool outside = x < left || x > right || y < top || y > bottom;
    // The left release passes even from outside, or a drag let go beyond the picture would leave
    // the button held on the peer. Points that are not from a mouse pass unchanged as well.
    if (mouse && outside && !(buttons == 1 && type == QLatin1String("up"))) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

// Moves the point along one axis, to the edge with the strictly smallest distance; on a tie it
// stays where it is. In 1920 by 1080 the point (1900, 500) is 19 from the right and becomes (1919,
// 500). A point beyond an edge has a negative distance there, so that edge wins.
QPointF InputModel::setNearestEdge(const DisplayRect& rect, double x, double y)
{
    const double dl = x - rect.left;
    const double dr = (rect.right - 1) - x;
    const double dt = y - rect.top;
    const double db = (rect.bottom - 1) - y;
    double nx = x;
    double ny = y;
    if (dl < dr && dl < dt && dl < db) {
        nx = rect.left;
    }
    if (dr < dl && dr < dt && dr < db) {
        nx = rect.right - 1;
    }
    if (dt < dl && dt < dr && dt < db) {
        ny = rect.top;
    }
    if (db < dl && db < dr && db < dt) {
        ny = rect.bottom - 1;
    }
    return {nx, ny};
}

void InputModel::onPointerSignalImage(QPointF scrollDelta)
{
    if (!session_ || session_->ffiModel().viewOnly() || isCamera()) {
        return;
    }
    const auto sx = truncated(scrollDelta.x());
    const auto sy = truncated(scrollDelta.y());
    if (!sx || !sy) {
        return;
    }
    // Only the direction survives, with its sign turned: a delta of (0, 120) becomes (0, -1).
    // Deltas below 1 were already truncated to 0.
    const auto step = [](int v) { return v > 0 ? -1 : v < 0 ? 1 : 0; };
    send(Call::mouse, wheelMessage(step(*sx), step(*sy)));
}

// --- other windows ----------------------------------------------------------

QFuture<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(
    std::shared_ptr<QList<RemoteWindowCoords>> list)
{
    engine::Engine* engine = session_ ? session_->engine() : nullptr;
    std::shared_ptr<RemoteWindows> windows = engine ? engine->registry().find<RemoteWindows>() : nullptr;
    if (!windows) {
        throw std::runtime_error("the window cannot reach the other windows");
    }
    const qint64 windowId = engine->windowId();
    const QList<RemoteWindowCoords> others = co_await windows->getOtherRemoteWindowCoordsFromMain();
    QRectF own;
    try {
        // Read before anything is appended, so a window without a readable frame leaves the list
        // as it was.
        own = co_await windows->getFrame();
    } catch (...) {
        log(QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId));
        co_return std::optional<QRectF>();
    }
    for (RemoteWindowCoords r : others) {
        // The offset is the distance between the two frames' corners: own left 100 and other left
        // 900 give 800, and a window further left gives a negative value.
        r.relativeOffset = QPointF(r.windowRect.left() - own.left(), r.windowRect.top() - own.top());
        list->append(r);
    }
    co_return std::optional<QRectF>(own);
}

std::optional<RemoteWindowCoords> InputModel::findRemoteCoords(const QList<RemoteWindowCoords>& list, double x,
                                                               double y)
{
    // Edges are inclusive and the first match wins, so where windows overlap the order of the list
    // decides.
    for (const RemoteWindowCoords& r : list) {
        const QPointF o = r.relativeOffset;
        if (o.x() <= x && x <= o.x() + r.windowRect.width() && o.y() <= y && y <= o.y() + r.windowRect.height()) {
            return r;
        }
    }
    return std::nullopt;
}

} // namespace app
