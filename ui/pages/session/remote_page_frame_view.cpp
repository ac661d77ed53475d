/*
 * Shows the peer's picture in the page and keeps its placement, scroll bars and pointer shape in
 * step with the session's models. A page resize reports the window to the canvas, places the
 * widget and then lays out the bars; a canvas change repeats only the bar layout. Each layout ends
 * by recomputing the texture boxes, since these depend on the scroll position and scale. Painting
 * then reads the stored boxes and textures, or the decoded image with the canvas offset. The bars
 * and the canvas both hold a scroll position, so a flag keeps layout changes from being taken for
 * the user's scrolling.
 */
#include "pages/session/remote_page_frame_view.h"

#include "engine/engine.h"
#include "engine/plugins/pixelpost.h"
#include "models/session/texture_model.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/base/observable.h"
#include "models/session/custom_cursor.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <optional>

namespace app {

// Each axis is decided on its own, and a NaN size counts as fitting with no gap. A layout of 800
// by 600 with content of 1000 by 500 scrolls horizontally and gets a gapY of 50. An odd difference
// loses its half pixel: 301 gives 150.
CrossScrollLayout crossScrollLayout(QSizeF layout, QSizeF content)
{
    CrossScrollLayout out;
    const auto fits = [](double l, double c) { return std::isnan(l) || std::isnan(c) || l >= c; };
    if (fits(layout.width(), content.width())) {
        out.gapX = std::isnan(layout.width() - content.width()) ? 0 : int((layout.width() - content.width()) / 2);
    } else {
        out.horizontal = true;
    }
    if (fits(layout.height(), content.height())) {
        out.gapY = std::isnan(layout.height() - content.height()) ? 0 : int((layout.height() - content.height()) / 2);
    } else {
        out.vertical = true;
    }
    out.horizontalDepth = out.horizontal && out.vertical ? 1 : 0;
    return out;
}

// The order of the tests matters: outside the image nothing else counts, and a cursor embedded in
// the picture hides the local one even without keyboard control. Movement by the peer hides it
// only while the keyboard is enabled; otherwise the forbidden sign stays.
FrameCursor frameCursor(bool cursorOverImage, bool cursorEmbedded, bool keyboardEnabled, bool remoteCursorMoved)
{
    if (!cursorOverImage) {
        return FrameCursor::surrounding;
    }
    if (cursorEmbedded || (keyboardEnabled && remoteCursorMoved)) {
        return FrameCursor::hidden;
    }
    return keyboardEnabled ? FrameCursor::peer : FrameCursor::forbidden;
}

bool smoothFrameFilter(double scale)
{
    return std::abs(scale - 1) > 0.001;
}

namespace {

constexpr int kBarThickness = 12;

bool isViewOriginal(const CanvasModel& canvas)
{
    return canvas.lastViewStyle().style == QLatin1String("original");
}

// The scroll-bar style alone is not enough. While the picture does not overflow, this is false and
// the frame is placed by the canvas offset, as in the other styles.
bool scrollBarLayout(CanvasModel& canvas)
{
    return canvas.imageOverflow().value() && canvas.scrollStyle() == ScrollStyle::scrollbar;
}

// A grey thumb without a track, thick enough to grab.
QScrollBar* makeBar(Qt::Orientation orientation, QWidget* parent)
{
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(orientation == Qt::Horizontal ? QStringLiteral("frameHorizontalBar")
                                                     : QStringLiteral("frameVerticalBar"));
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 0; }"
        "QScrollBar::handle { background: rgba(128, 128, 128, 200); border-radius: 6px; min-width: 24px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    bar->hide();
    return bar;
}

} // namespace

ImagePaint::ImagePaint(FFI& session, Observables observables, QWidget* page)
    : QWidget(page), session_(&session), page_(page), zoomCursor_(observables.zoomCursor),
      keyboardEnabled_(observables.keyboardEnabled), remoteCursorMoved_(observables.remoteCursorMoved),
      cursorOverImage_(observables.cursorOverImage)
{
    setObjectName(QStringLiteral("ImagePaint"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    hBar_ = makeBar(Qt::Horizontal, this);
    vBar_ = makeBar(Qt::Vertical, this);
    // The thumbs show only while the picture scrolls.
    barsTimer_.setSingleShot(true);
    barsTimer_.setInterval(1000);
    connect(&barsTimer_, &QTimer::timeout, this, [this] {
        hBar_->hide();
        vBar_->hide();
    });
    // Runs on every value change of either bar, including those relayout causes through setRange
    // and setValue. The settingBars_ test drops the latter; without it a half-updated pair of bars
    // would be written to the canvas as a scroll by the user.
    const auto userScrolled = [this] {
        if (settingBars_ || !session_) {
            return;
        }
        const QPointF at = barFractions();
        session_->canvasModel().setScrollPercent(at.x(), at.y());
        showBarsBriefly();
    };
    session.canvasModel().setScrollReader(this, [this] { return barFractions(); });
    connect(hBar_, &QScrollBar::valueChanged, this, userScrolled);
    connect(vBar_, &QScrollBar::valueChanged, this, userScrolled);

    // The page's resize events arrive through eventFilter, which is how this widget learns that
    // its place and the window's size must be worked out again.
    page->installEventFilter(this);
    connect(&session.imageModel(), &ChangeNotifier::changed, this, [this] { update(); });
    connect(&session.canvasModel(), &ChangeNotifier::changed, this, [this] {
        relayout();
        updatePointerShape();
    });
    connect(&session.ffiModel(), &ChangeNotifier::changed, this, &ImagePaint::followTextures);
    connect(&session.textureModel(), &TextureModel::controlChanged, this, &ImagePaint::followTextures);
    connect(&session.cursorModel(), &ChangeNotifier::changed, this, &ImagePaint::updatePointerShape);
    for (ObservableBool* o : {observables.zoomCursor, observables.keyboardEnabled, observables.remoteCursorMoved,
                              observables.cursorOverImage}) {
        if (o) {
            connect(o, &ObservableBool::changed, this, &ImagePaint::updatePointerShape);
        }
    }
    if (observables.cursorOverImage) {
        // The user scrolls the picture only from outside it; over it the
        // wheel belongs to the peer.
        connect(observables.cursorOverImage, &ObservableBool::changed, this, [this](bool over) {
            hBar_->setAttribute(Qt::WA_TransparentForMouseEvents, over);
            vBar_->setAttribute(Qt::WA_TransparentForMouseEvents, over);
        });
    }
    layoutInPage();
    followTextures();
}

ImagePaint::~ImagePaint() = default;

QPointF ImagePaint::barFractions() const
{
    // The share of the picture that lies before the view: the pointer and
    // the cursor find a picture point as the view's point plus this share of
    // the picture's size.
    const QSizeF c = contentSize();
    // The divisor is the content size and not the bar's maximum, so the end of the way is less
    // than 1. Content 1000 wide in a view of 800 has a maximum of 200 and ends at 0.2. The floor
    // of 1 avoids a division by zero for empty content.
    return {scroll_.horizontal ? hBar_->value() / std::max(1.0, c.width()) : 0,
            scroll_.vertical ? vBar_->value() / std::max(1.0, c.height()) : 0};
}

FFI* ImagePaint::session() const
{
    return session_;
}

QSizeF ImagePaint::contentSize() const
{
    if (!session_) {
        return {};
    }
    const CanvasModel& canvas = session_->canvasModel();
    return {canvas.getDisplayWidth() * canvas.scale(), canvas.getDisplayHeight() * canvas.scale()};
}

bool ImagePaint::usesTextures() const
{
    return session_ && (session_->imageModel().useTextureRender() || session_->ffiModel().pi().currentDisplay == -1);
}

QRectF ImagePaint::frameRect() const
{
    if (!session_) {
        return {};
    }
    CanvasModel& canvas = session_->canvasModel();
    const QSizeF c = contentSize();
    if (scrollBarLayout(canvas)) {
        // The scroll fraction is a share of the whole picture, so it is multiplied by the content
        // size: 0.25 of 1000 puts the left edge at -250. An axis that fits uses its centring gap
        // instead. Both are cut to whole pixels, unlike the canvas offset returned below.
        const double x = scroll_.horizontal ? -canvas.scrollX() * c.width() : scroll_.gapX;
        const double y = scroll_.vertical ? -canvas.scrollY() * c.height() : scroll_.gapY;
        return {QPointF(std::trunc(x), std::trunc(y)), c};
    }
    return {QPointF(canvas.x(), canvas.y()), c};
}

void ImagePaint::layoutInPage()
{
    if (!session_ || !page_) {
        return;
    }
    CanvasModel& canvas = session_->canvasModel();
    // The canvas measures the whole window (tab bar and border included);
    // the view area is placed where the canvas puts it in the window.
    QWidget* window = page_->window();
    // The canvas gets the window's current size before its area and edges are read, so that the
    // geometry set below is not based on the size before the resize. The edges are in window
    // coordinates and have to be mapped into the page, this widget's parent.
    canvas.setWindowGeometry(window->size(), page_->devicePixelRatioF());
    const QSizeF area = canvas.getSize();
    const QPoint origin = page_->mapFrom(window, QPoint(int(canvas.leftToEdge()), int(canvas.topToEdge())));
    setGeometry(QRect(origin, QSize(int(area.width()), int(area.height()))));
    canvas.updateViewStyle();
    relayout();
}

void ImagePaint::relayout()
{
    if (!session_) {
        return;
    }
    CanvasModel& canvas = session_->canvasModel();
    const bool bars = scrollBarLayout(canvas);
    const int oldH = hBar_->value();
    const int oldV = vBar_->value();
    // The bars hold the scroll positions: a new layout keeps each where it
    // stood along its way, and the canvas reads them from here. A bar that
    // had no way to go yet starts where the canvas has it (its share of the
    // picture before the view).
    const QSizeF c = contentSize();
    // Captures a bar's relative position now, because setRange below may clamp the value and
    // change the maximum. A bar at 100 of 200 goes to 200 when the new maximum is 400. A bar whose
    // maximum was 0 has no such share, so the canvas fraction is used: 0.25 of content 1000 gives
    // 250, which setValue limits to the range.
    const auto standing = [](const QScrollBar* bar, double canvasFraction, double content) {
        return [way = bar->maximum() > 0 ? std::optional<double>(double(bar->value()) / bar->maximum()) : std::nullopt,
                canvasFraction, content](int maximum) {
            return int(std::round(way ? *way * maximum : canvasFraction * content));
        };
    };
    const auto keptH = standing(hBar_, canvas.scrollX(), c.width());
    const auto keptV = standing(vBar_, canvas.scrollY(), c.height());
    scroll_ = bars ? crossScrollLayout(size(), c) : CrossScrollLayout{};
    // Stays set until both bars have their new range and value. The new scroll_ must already be
    // stored at this point, since the ranges depend on which axes scroll.
    settingBars_ = true;
    hBar_->setRange(0, scroll_.horizontal ? int(c.width() - width()) : 0);
    hBar_->setPageStep(width());
    hBar_->setValue(keptH(hBar_->maximum()));
    vBar_->setRange(0, scroll_.vertical ? int(c.height() - height()) : 0);
    vBar_->setPageStep(height());
    vBar_->setValue(keptV(vBar_->maximum()));
    settingBars_ = false;
    // When both axes scroll, each bar stops 12 pixels short of the corner so that they do not
    // overlap.
    hBar_->setGeometry(0, height() - kBarThickness, width() - (scroll_.vertical ? kBarThickness : 0), kBarThickness);
    vBar_->setGeometry(width() - kBarThickness, 0, kBarThickness, height() - (scroll_.horizontal ? kBarThickness : 0));
    // The thumbs appear only if the layout moved a position along a scrolling axis; a canvas
    // change that leaves both values alone does not flash them.
    if ((scroll_.horizontal && hBar_->value() != oldH) || (scroll_.vertical && vBar_->value() != oldV)) {
        showBarsBriefly();
    }
    if (!scroll_.horizontal) {
        hBar_->hide();
    }
    if (!scroll_.vertical) {
        vBar_->hide();
    }
    followTextures();
    update();
}

void ImagePaint::showBarsBriefly()
{
    hBar_->setVisible(scroll_.horizontal);
    vBar_->setVisible(scroll_.vertical);
    // Starting a running timer restarts it, so the thumbs go one second after the last scroll and
    // not after the first.
    barsTimer_.start();
}

void ImagePaint::followTextures()
{
    std::vector<std::shared_ptr<engine::RgbaTexture>> textures;
    std::vector<QRectF> boxes;
    if (session_ && session_->engine() && usesTextures()) {
        const PeerInfo& pi = session_->ffiModel().pi();
        const std::optional<DisplayRect> rect = session_->ffiModel().displaysRect();
        if (rect) {
            const double s = session_->canvasModel().scale();
            const QPointF origin = frameRect().topLeft();
            const QList<Display> shown = pi.getCurDisplays();
            for (int i = 0; i < shown.size(); ++i) {
                // With all displays shown the list index is also the display number; with a single
                // one the list position says nothing about it, so currentDisplay is used.
                const int d = pi.currentDisplay == -1 ? i : pi.currentDisplay;
                TextureModel& model = session_->textureModel();
                if (!model.control(d)) {
                    model.ensureControl(d);
                }
                const TextureControl* control = model.control(d);
                std::shared_ptr<engine::RgbaTexture> texture;
                if (control && control->textureId != -1) {
                    texture = session_->engine()->registry().find<engine::RgbaTexture>(qint64(control->textureId));
                }
                const Display& disp = shown[i];
                // Displays are placed relative to the corner of the rectangle that encloses them,
                // then scaled and moved to the frame's origin. A display at x 1920, with
                // rect->left 0, scale 0.5 and origin 10, starts at 970.
                boxes.emplace_back((disp.x - rect->left) * s + origin.x(), (disp.y - rect->top) * s + origin.y(),
                                   disp.width * s, disp.height * s);
                // A texture not found yet is stored as null, which keeps the two lists aligned by
                // index; painting skips that entry.
                textures.push_back(std::move(texture));
            }
        }
    }
    textureBoxes_ = std::move(boxes);
    // Layouts call this often, mostly with the same textures, so the connections are renewed only
    // when the list differs. The old ones are cut first, or a texture no longer shown would go on
    // causing repaints. The shared pointers in textures_ keep the shown textures alive between
    // calls.
    if (textures != textures_) {
        for (const auto& c : textureFrames_) {
            disconnect(c);
        }
        textureFrames_.clear();
        textures_ = std::move(textures);
        for (const auto& t : textures_) {
            if (t) {
                // One repaint per frame: the texture's frames arrive on the
                // decoder's thread and are painted on the next turn.
                textureFrames_.push_back(
                    connect(t.get(), &engine::RgbaTexture::frameReady, this, [this] { update(); }, Qt::QueuedConnection));
            }
        }
    }
    update();
}

void ImagePaint::paintEvent(QPaintEvent*)
{
    if (!session_) {
        return;
    }
    CanvasModel& canvas = session_->canvasModel();
    if (!(width() > 0 && height() > 0)) {
        return;
    }
    QPainter painter(this);
    if (usesTextures()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !isViewOriginal(canvas));
        for (std::size_t i = 0; i < textureBoxes_.size() && i < textures_.size(); ++i) {
            if (textures_[i]) {
                painter.drawImage(textureBoxes_[i], textures_[i]->image());
            }
        }
        return;
    }
    const auto& image = session_->imageModel().image();
    const double s = canvas.scale();
    // The scale must be positive because the offset is divided by it below, and a NaN offset would
    // give no usable position.
    if (!image || std::isnan(canvas.x()) || std::isnan(canvas.y()) || s <= 0) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothFrameFilter(s));
    if (scrollBarLayout(canvas)) {
        // The translation comes before the scaling, so the frame's corner is taken in widget
        // pixels and not multiplied by the scale.
        painter.translate(frameRect().topLeft());
        painter.scale(s, s);
        painter.drawImage(QPointF(0, 0), *image);
    } else {
        painter.scale(s, s);
        // The painter is already scaled, so the offset is turned into picture pixels and cut to a
        // whole one. At scale 2 an offset of 15 becomes 7.5, then 7, and the picture starts at
        // widget pixel 14.
        painter.drawImage(QPointF(std::trunc(canvas.x() / s), std::trunc(canvas.y() / s)), *image);
    }
}

FrameCursor ImagePaint::cursorChoice() const
{
    // A view created without these observables, such as the camera's, leaves the pointer to its
    // surroundings. A missing remoteCursorMoved_ merely counts as false.
    if (!session_ || !cursorOverImage_ || !keyboardEnabled_) {
        return FrameCursor::surrounding;
    }
    return frameCursor(cursorOverImage_->value(), session_->canvasModel().cursorEmbedded(), keyboardEnabled_->value(),
                       remoteCursorMoved_ && remoteCursorMoved_->value());
}

void ImagePaint::updatePointerShape()
{
    if (!session_ || !session_->engine()) {
        return;
    }
    engine::Engine& engine = *session_->engine();
    const FrameCursor choice = cursorChoice();
    if (choice == FrameCursor::surrounding) {
        // A set key means that this widget has changed the pointer. Without one there is nothing
        // to undo, and repeated notices outside the image leave the cursor alone.
        if (cursorKey_) {
            unsetCursor();
            if (auto* view = qobject_cast<QWidget*>(engine.view())) {
                view->unsetCursor();
            }
            cursorKey_.reset();
        }
        return;
    }
    if (choice == FrameCursor::hidden) {
        setCursor(Qt::BlankCursor);
        // The blank cursor stores a key too, so that leaving the image restores the pointer and
        // the next real shape is seen as a change.
        cursorKey_ = QString();
        return;
    }
    unsetCursor();
    const CanvasModel& canvas = session_->canvasModel();
    const bool zoom = zoomCursor_ && zoomCursor_->value();
    // Follows the same rule as the painted peer cursor: the shape grows with the frame when zoomed
    // or at original size, and otherwise keeps scale 1.
    const double scale = zoom || isViewOriginal(canvas) ? canvas.scale() : 1;
    CursorModel& cursor = session_->cursorModel();
    CursorData* shape = nullptr;
    if (choice == FrameCursor::peer) {
        shape = cursor.cache();
        if (!shape) {
            auto& fallback = preDefaultCursor(engine);
            shape = fallback.cache ? &*fallback.cache : nullptr;
        }
    } else {
        auto& forbidden = preForbiddenCursor(engine);
        shape = forbidden.cache ? &*forbidden.cache : nullptr;
    }
    const std::optional<QString> key = buildCursorOfCache(engine, cursor, shape, scale);
    // Model changes can come in quick succession, so the system cursor is set only when the key
    // for this shape and scale differs from the last one.
    if (key && key != cursorKey_) {
        engine.registry().get<CursorManager>().setSystemCursor(*key);
    }
    cursorKey_ = key;
}

bool ImagePaint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) {
        layoutInPage();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
