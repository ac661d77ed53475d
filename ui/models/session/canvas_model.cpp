/*
 * Computes the scale and offset at which the remote picture is drawn, from the window's size, the
 * session's display rectangle and the style texts read from the core. updateViewStyle is the main
 * path: it reads the style asynchronously, refreshes the view size, compares the result with the
 * last one and, on a change, sets the scale, centres and notifies. setWindowGeometry only stores
 * its values, so updateSize or updateViewStyle has to run before the view size follows.
 * moveDesktopMouse later shifts the centred offset while the picture is larger than the view.
 */
#include "models/session/canvas_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/platform/platform_ffi.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"

#include <QTimer>

#include <cmath>
#include <memory>

namespace app {

QString scrollStyleText(ScrollStyle style)
{
    return style == ScrollStyle::scrollbar ? QStringLiteral("scrollbar") : QStringLiteral("scrollauto");
}

double ViewStyle::scale() const
{
    // A side of 0 gives 1, which avoids a division by zero and a scale of 0.
    if (style != QLatin1String("adaptive") || width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) {
        return 1;
    }
    // The smaller ratio keeps the whole picture visible: a 1920 x 1080 display in a 960 x 600 view
    // gives min(0.5, 0.556) = 0.5.
    return std::min(width / displayWidth, height / displayHeight);
}

bool ViewStyle::operator==(const ViewStyle& o) const
{
    // View sizes are compared in hundredths: 800.001 and 800.004 both become 80000 and count as
    // equal, so tiny layout differences cause no recomputation. Display sizes are integers and
    // must match exactly.
    return style == o.style && std::llround(width * 100) == std::llround(o.width * 100) &&
           std::llround(height * 100) == std::llround(o.height * 100) && displayWidth == o.displayWidth &&
           displayHeight == o.displayHeight;
}

CanvasModel::CanvasModel(FFI* parent)
    : ChangeNotifier(nullptr), parent_(parent), sessionId_(parent ? parent->sessionId() : QUuid())
{
}

double CanvasModel::windowBorderWidth() const
{
    engine::Engine* engine = parent_ ? parent_->engine() : nullptr;
    return engine ? engine->registry().get<StateGlobal>().windowBorderWidth : 1;
}

double CanvasModel::tabBarHeight() const
{
    engine::Engine* engine = parent_ ? parent_->engine() : nullptr;
    return engine ? engine->registry().get<StateGlobal>().tabBarHeight() : 28;
}

void CanvasModel::setWindowGeometry(const QSizeF& logicalSize, double devicePixelRatio)
{
    windowSize_ = logicalSize;
    // The ratio must stay above 0 because updateViewStyle divides by it for "original".
    windowDevicePixelRatio_ = devicePixelRatio > 0 ? devicePixelRatio : 1;
}

QSizeF CanvasModel::getSize() const
{
    // With a border of 1 and a tab bar of 28, a 1000 x 700 window leaves a view of 998 x 670.
    const double w = windowSize_.width() - leftToEdge() - rightToEdge();
    const double h = windowSize_.height() - topToEdge() - bottomToEdge();
    return {std::max(0.0, w), std::max(0.0, h)};
}

QSizeF CanvasModel::updateSize()
{
    size_ = getSize();
    return size_;
}

int CanvasModel::getDisplayWidth() const
{
    if (!parent_ || !parent_->ffiModel().rect()) {
        return 1080;
    }
    return int(parent_->ffiModel().rect()->width());
}

int CanvasModel::getDisplayHeight() const
{
    if (!parent_ || !parent_->ffiModel().rect()) {
        return 720;
    }
    return int(parent_->ffiModel().rect()->height());
}

bool CanvasModel::cursorEmbedded() const
{
    return parent_ && parent_->ffiModel().pi().cursorEmbedded();
}

void CanvasModel::centre()
{
    // In a view 1000 wide, a picture 800 wide starts at 100 and one 1920 wide at -460, with 460
    // hidden on either side. A negative offset on one axis is enough to report overflow.
    x_ = (size_.width() - getDisplayWidth() * scale_) / 2;
    y_ = (size_.height() - getDisplayHeight() * scale_) / 2;
    imageOverflow_.setValue(x_ < 0 || y_ < 0);
}

namespace {

// Reads one of the session's style texts from the core and hands it (none
// when the core holds none) to `apply` on the model's loop; the future ends
// when what `apply` started ended, or with the read's failure.
template <class Get, class Apply>
QFuture<void> readStyleThen(CanvasModel* /*owner*/, engine::Engine* engine, Get get, Apply apply)
{
    // get and apply are taken by value so that they live in the coroutine's frame across the wait;
    // references to the callers' temporaries would dangle.
    if (!engine) {
        co_return;
    }
    const std::optional<QString> style = co_await get(coreOf(*engine));
    // What `apply` started ends the read, whatever its outcome.
    try {
        co_await apply(style);
    } catch (const std::exception&) {
    }
}

} // namespace

QFuture<void> CanvasModel::updateViewStyle(bool refreshMousePos)
{
    const QUuid id = sessionId_;
    return readStyleThen(
        this, parent_ ? parent_->engine() : nullptr,
        [id](bridge::PelloraImpl& core) { return core.sessionGetViewStyle(id); },
        [this, refreshMousePos](const std::optional<QString>& style) {
            if (!style) {
                return coro::ready();
            }
            // The size has to be refreshed first, since the new view style is built from it.
            updateSize();
            const ViewStyle next{*style, size_.width(), size_.height(), getDisplayWidth(), getDisplayHeight()};
            if (next == lastViewStyle_) {
                return coro::ready();
            }
            // A mere change of size keeps the scroll positions; only another style starts them
            // over.
            if (next.style != lastViewStyle_.style) {
                scrollX_ = 0;
                scrollY_ = 0;
            }
            lastViewStyle_ = next;
            scale_ = next.scale();
            devicePixelRatio_ = windowDevicePixelRatio_;
            // One picture pixel is to cover one device pixel, so at a ratio of 2 the scale is 0.5.
            // This replaces the 1 from ViewStyle::scale() and must come before centre(), which
            // uses the scale.
            if (next.style == QLatin1String("original")) {
                scale_ = 1 / devicePixelRatio_;
            }
            centre();
            notifyListeners();
            // The pointer is refreshed only after the new scale and offsets are in place.
            if (refreshMousePos && parent_) {
                parent_->inputModel().refreshMousePos();
            }
            // Passing the style on saves a second read from the core.
            return tryUpdateScrollStyle(0, next.style);
        });
}

QFuture<void> CanvasModel::updateScrollStyle()
{
    const QUuid id = sessionId_;
    return readStyleThen(
        this, parent_ ? parent_->engine() : nullptr,
        [id](bridge::PelloraImpl& core) { return core.sessionGetScrollStyle(id); },
        [this](const std::optional<QString>& style) {
            // A missing style compares unequal and so ends up as scrollauto.
            if (style == QLatin1String("scrollbar")) {
                scrollStyle_ = ScrollStyle::scrollbar;
                scrollX_ = 0;
                scrollY_ = 0;
            } else {
                scrollStyle_ = ScrollStyle::scrollauto;
            }
            notifyListeners();
            return coro::ready();
        });
}

QFuture<void> CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style)
{
    if (scrollStyle_ != ScrollStyle::scrollbar) {
        return coro::ready();
    }
    const auto apply = [this, delayMs](const std::optional<QString>& s) {
        // A missing style compares unequal here too and leaves the scroll positions alone.
        if (s != QLatin1String("original")) {
            return coro::ready();
        }
        scrollX_ = 0;
        scrollY_ = 0;
        // The scroll-bar view has laid itself out for the new style by then;
        // a model that goes first cancels the wait.
        return coro::fromCallback<void>(this, [this, delayMs](auto read, auto) {
            // Even with a delay of 0 the timer fires from the event loop, after the current calls
            // have returned.
            QTimer::singleShot(delayMs, this, [this, read] {
                updateScrollPercent();
                read();
            });
        });
    };
    if (style) {
        return apply(style);
    }
    const QUuid id = sessionId_;
    return readStyleThen(
        this, parent_ ? parent_->engine() : nullptr,
        [id](bridge::PelloraImpl& core) { return core.sessionGetViewStyle(id); }, apply);
}

void CanvasModel::setScrollPercent(double x, double y)
{
    scrollX_ = x;
    scrollY_ = y;
}

void CanvasModel::setScrollReader(QObject* view, ScrollReader reader)
{
    scrollView_ = view;
    scrollReader_ = std::move(reader);
}

void CanvasModel::updateScrollPercent()
{
    // The view is held by a guarded pointer, so once it is destroyed the reader it installed is no
    // longer called.
    const QPointF at = scrollView_ && scrollReader_ ? scrollReader_() : QPointF();
    scrollX_ = at.x();
    scrollY_ = at.y();
}

void CanvasModel::resetOffset()
{
    centre();
    notifyListeners();
}

void CanvasModel::moveDesktopMouse(double x, double y)
{
    // The view's sides are divisors below.
    if (size_.width() == 0 || size_.height() == 0) {
        return;
    }
    const double imageWidth = getDisplayWidth() * scale_;
    const double imageHeight = getDisplayHeight() * scale_;
    double dx = 0;
    double dy = 0;
    // With a view 1000 wide and a picture 2000 wide, a pointer at 250 wants the offset 250 - 2000
    // * 0.25 = -250; from -500 that is a step of 250. At 0 the left edge shows, at 1000 the right
    // one. Steps are cut to whole pixels, and an axis on which the picture fits keeps its offset.
    if (imageWidth > size_.width()) {
        dx = std::trunc(x - imageWidth * (x / size_.width()) - x_);
    }
    if (imageHeight > size_.height()) {
        dy = std::trunc(y - imageHeight * (y / size_.height()) - y_);
    }
    // Casting a NaN is undefined: a pan that is no number changes nothing.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size %8x%9, , "
                              "the pan is no finite number")
                   .arg(x)
                   .arg(y)
                   .arg(x_)
                   .arg(y_)
                   .arg(scale_)
                   .arg(getDisplayWidth())
                   .arg(getDisplayHeight())
                   .arg(size_.width())
                   .arg(size_.height());
        return;
    }
    x_ += dx;
    y_ += dy;
    if (dx != 0 || dy != 0) {
        notifyListeners();
    }
    // This runs even when neither offset changed; a peer without such a state is skipped.
    if (parent_ && parent_->engine() && parent_->ffiModel().keyboard()) {
        if (ObservableBool* moved = RemoteCursorMovedState::find(*parent_->engine(), peerId_)) {
            moved->setValue(false);
        }
    }
}

void CanvasModel::clear()
{
    x_ = 0;
    y_ = 0;
    scale_ = 1;
    // The empty style name differs from a named one, so the next updateViewStyle computes
    // everything anew even at the same sizes.
    lastViewStyle_ = ViewStyle{};
}

void initializeCursorAndCanvas(FFI& session)
{
    const auto& rect = session.ffiModel().rect();
    session.cursorModel().updateDisplayOrigin(rect ? rect->left : 0, rect ? rect->top : 0);
}

} // namespace app
