/*
 * Works out where the peer's cursor falls over the frame and draws it there. Each paint gathers
 * the cursor, canvas and display state afresh into one input, a free function turns that into a
 * position and a scale, and the painter applies both. No position is kept between paints, so a
 * change in the cursor model, the canvas model or the zoom flag only has to ask for a repaint.
 * Without a placement or an image the widget stays blank.
 */
#include "pages/session/remote_page_cursor_paint.h"

#include "pages/session/remote_page_frame_view.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/base/observable.h"
#include "models/session/custom_cursor.h"

#include <QPainter>

#include <cmath>

namespace app {

std::optional<CursorPlacement> cursorPaintPlacement(const CursorPaintInput& in)
{
    QPointF hot = in.hotspot;
    // With no image in the model the built-in one is drawn, and its centre serves as the hotspot:
    // a 32 by 32 image gives (16, 16).
    if (!in.hasImage && !in.defaultImageSize.isEmpty()) {
        hot = QPointF(in.defaultImageSize.width() / 2, in.defaultImageSize.height() / 2);
    }
    double cx = in.canvasX;
    double cy = in.canvasY;
    if (in.viewOriginal && in.scrollBar) {
        if (!in.displaysRect) {
            qCDebug(lcSession).noquote() << QStringLiteral("unreachable! The displays rect is null.");
            return std::nullopt;
        }
        // A negative offset gives way to the scrolled distance, while zero or more is kept. With a
        // rectangle 1920 wide, scale 1 and scrollX 0.25, cx becomes -480.
        if (cx < 0) {
            cx = -(in.displaysRect->width() * in.scale) * in.scrollX;
        }
        if (cy < 0) {
            cy = -(in.displaysRect->height() * in.scale) * in.scrollY;
        }
    }
    const QPointF p = in.pos - in.displayOrigin - hot;
    // The painter is scaled before it draws, so the canvas offset is divided by the scale here.
    // With p.x 100, cx -50 and scale 2 this gives 75, which lands at 150; the return below gives
    // 150 at scale 1, the same spot with an unscaled cursor.
    if (in.zoomCursor || in.viewOriginal) {
        return CursorPlacement{p.x() + cx / in.scale, p.y() + cy / in.scale, in.scale};
    }
    return CursorPlacement{p.x() * in.scale + cx, p.y() * in.scale + cy, 1};
}

CursorPaint::CursorPaint(FFI& session, ObservableBool* zoomCursor, QWidget* parent)
    : QWidget(parent), session_(&session), zoomCursor_(zoomCursor)
{
    setObjectName(QStringLiteral("CursorPaint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&session.cursorModel(), &ChangeNotifier::changed, this, [this] { update(); });
    connect(&session.canvasModel(), &ChangeNotifier::changed, this, [this] { update(); });
    if (zoomCursor) {
        connect(zoomCursor, &ObservableBool::changed, this, [this] { update(); });
    }
}

std::optional<CursorPlacement> CursorPaint::placement() const
{
    if (!session_) {
        return std::nullopt;
    }
    CursorModel& cursor = session_->cursorModel();
    CanvasModel& canvas = session_->canvasModel();
    CursorPaintInput in;
    in.pos = cursor.offset();
    in.hotspot = QPointF(cursor.hotx(), cursor.hoty());
    in.displayOrigin = cursor.displayOrigin();
    in.hasImage = cursor.image().has_value();
    if (!in.hasImage && session_->engine()) {
        in.defaultImageSize = preDefaultCursor(*session_->engine()).image.size();
    }
    in.canvasX = canvas.x();
    in.canvasY = canvas.y();
    in.scale = canvas.scale();
    in.scrollX = canvas.scrollX();
    in.scrollY = canvas.scrollY();
    in.viewOriginal = canvas.lastViewStyle().style == QLatin1String("original");
    in.scrollBar = canvas.scrollStyle() == ScrollStyle::scrollbar;
    in.displaysRect = session_->ffiModel().displaysRect();
    in.zoomCursor = zoomCursor_ && zoomCursor_->value();
    return cursorPaintPlacement(in);
}

void CursorPaint::paintEvent(QPaintEvent*)
{
    if (!session_) {
        return;
    }
    const std::optional<CursorPlacement> at = placement();
    // A NaN canvas offset carries through to x or y, and nothing is drawn until it is a number.
    if (!at || std::isnan(at->x) || std::isnan(at->y)) {
        return;
    }
    QImage image;
    if (const auto& own = session_->cursorModel().image()) {
        image = *own;
    } else if (session_->engine()) {
        image = preDefaultCursor(*session_->engine()).image;
    }
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothFrameFilter(at->scale));
    painter.scale(at->scale, at->scale);
    painter.drawImage(QPointF(std::trunc(at->x), std::trunc(at->y)), image);
}

} // namespace app
