#pragma once

#include <QPointer>

#include "models/base/observable.h"
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QScrollBar;

namespace engine {
class RgbaTexture;
}

namespace app {

class FFI;

// Where the content of the scroll-bar layout goes in a view of size
// `layout`: a content no larger than the view along an axis is centred
// there by a whole-pixel gap; a larger one scrolls along it. The horizontal
// bar sits inside the vertical scroll view when both scroll, so it answers
// notifications one level deeper.
struct CrossScrollLayout {
    int gapX = 0;
    int gapY = 0;
    bool horizontal = false;
    bool vertical = false;
    int horizontalDepth = 0;
    bool operator==(const CrossScrollLayout&) const = default;
};
CrossScrollLayout crossScrollLayout(QSizeF layout, QSizeF content);

// The local pointer over the frame: the surrounding views', none at all,
// the peer's shape, or the forbidden sign of a session without keyboard.
enum class FrameCursor { surrounding, hidden, peer, forbidden };
FrameCursor frameCursor(bool cursorOverImage, bool cursorEmbedded, bool keyboardEnabled, bool remoteCursorMoved);

// Smoothing costs a filter pass per pixel; at scale 1 (within 0.001) it
// changes nothing.
bool smoothFrameFilter(double scale);

// The peer's picture in a session view: the decoded frame at the canvas's
// scale and offset, or one texture per shown display (all displays shown,
// or texture rendering on), in the canvas's scroll style. It sits where the
// canvas puts the view area in the window and keeps the canvas told of the
// window's size. A new frame schedules one repaint and makes no widget.
class ImagePaint : public QWidget {
    Q_OBJECT
public:
    struct Observables {
        // Null for the camera view, whose pointer keeps the surrounding cursor.
        ObservableBool* zoomCursor = nullptr;
        ObservableBool* keyboardEnabled = nullptr;
        ObservableBool* remoteCursorMoved = nullptr;
        ObservableBool* cursorOverImage = nullptr;
    };

    // Lays itself out in `page`, which stands for the window's content.
    ImagePaint(FFI& session, Observables observables, QWidget* page);
    ~ImagePaint() override;

    FFI* session() const;
    // Where the picture is drawn, in this widget.
    QRectF frameRect() const;
    // The boxes of the texture views, one per shown display; empty on the
    // image path or without a displays rectangle.
    std::vector<QRectF> textureBoxes() const { return textureBoxes_; }
    bool usesTextures() const;
    CrossScrollLayout scrollLayout() const { return scroll_; }
    QScrollBar* horizontalBar() const { return hBar_; }
    QScrollBar* verticalBar() const { return vBar_; }
    // Where the bars stand: the part of the picture scrolled out before the
    // view, as a fraction of the whole picture; 0 along an axis that does
    // not scroll.
    QPointF barFractions() const;
    FrameCursor cursorChoice() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutInPage();
    void relayout();
    void followTextures();
    void updatePointerShape();
    void showBarsBriefly();
    QSizeF contentSize() const;

    QPointer<FFI> session_;
    QPointer<QWidget> page_;
    QPointer<ObservableBool> zoomCursor_;
    QPointer<ObservableBool> keyboardEnabled_;
    QPointer<ObservableBool> remoteCursorMoved_;
    QPointer<ObservableBool> cursorOverImage_;
    CrossScrollLayout scroll_;
    QScrollBar* hBar_ = nullptr;
    QScrollBar* vBar_ = nullptr;
    QTimer barsTimer_;
    std::vector<std::shared_ptr<engine::RgbaTexture>> textures_;
    std::vector<QMetaObject::Connection> textureFrames_;
    std::vector<QRectF> textureBoxes_;
    std::optional<QString> cursorKey_;
    bool settingBars_ = false;
};

} // namespace app
