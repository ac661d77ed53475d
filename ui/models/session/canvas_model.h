#pragma once

#include "models/base/observable.h"

#include <QFuture>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace app {

class FFI;

enum class ScrollStyle { scrollbar, scrollauto };
QString scrollStyleText(ScrollStyle style);

// One computed view style: the style's name, the view area and the size of
// the shown displays.
struct ViewStyle {
    QString style;
    double width = 1080;
    double height = 720;
    int displayWidth = 1080;
    int displayHeight = 720;

    // "adaptive" fits the displays into the view, enlarging as well as
    // reducing; every other style is 1 ("original" is set by the canvas).
    double scale() const;
    // Sizes compared at two decimal places.
    bool operator==(const ViewStyle& other) const;
};

// Where and how large the remote screen is drawn in a session's view: the
// scale, the offset of the picture's top-left corner in the view area, and
// the view area itself. The view reports the window's size; the rest comes
// from the session.
class CanvasModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit CanvasModel(FFI* parent = nullptr);

    double x() const { return x_; }
    double y() const { return y_; }
    double scale() const { return scale_; }
    double devicePixelRatio() const { return devicePixelRatio_; }
    QSizeF size() const { return size_; }
    double scrollX() const { return scrollX_; }
    double scrollY() const { return scrollY_; }
    ScrollStyle scrollStyle() const { return scrollStyle_; }
    const ViewStyle& lastViewStyle() const { return lastViewStyle_; }
    ObservableBool& imageOverflow() { return imageOverflow_; }
    void setPeerId(const QString& id) { peerId_ = id; }
    const QString& peerId() const { return peerId_; }

    // The window's edges in logical pixels, from the window's state.
    double windowBorderWidth() const;
    double tabBarHeight() const;
    double leftToEdge() const { return windowBorderWidth(); }
    double rightToEdge() const { return windowBorderWidth(); }
    double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }
    double bottomToEdge() const { return windowBorderWidth(); }

    // What the view knows of its window: its logical size and pixel ratio.
    void setWindowGeometry(const QSizeF& logicalSize, double devicePixelRatio);
    const QSizeF& windowSize() const { return windowSize_; }
    // The window less its edges; a side below 0 is 0.
    QSizeF getSize() const;
    QSizeF updateSize();
    // The shown displays' size; 1080 x 720 without session or displays.
    int getDisplayWidth() const;
    int getDisplayHeight() const;
    bool cursorEmbedded() const;

    // Reads the session's view style and recomputes scale and offsets;
    // notifies only when the view style changed.
    QFuture<void> updateViewStyle(bool refreshMousePos = true);
    QFuture<void> updateScrollStyle();
    // With the scroll-bar style and "original", the scroll positions start
    // over (after `delayMs`); none asks the core for the style first.
    QFuture<void> tryUpdateScrollStyle(int delayMs, std::optional<QString> style = std::nullopt);
    void setScrollPercent(double x, double y);
    // The scroll-bar view's bars read as fractions (0 = at the start). The
    // view installs it while it lives; without one both read 0.
    using ScrollReader = std::function<QPointF()>;
    void setScrollReader(QObject* view, ScrollReader reader);
    // The scroll positions read back from the scroll-bar view.
    void updateScrollPercent();
    // Centres the picture for the current display size.
    void resetOffset();
    // Pans an overflowing picture so the pointer's place in the view is the
    // same place in the picture; (x, y) relative to the view area.
    void moveDesktopMouse(double x, double y);
    void clear();

private:
    void centre();
    QPointer<FFI> parent_;
    QUuid sessionId_;
    QString peerId_;
    double x_ = 0;
    double y_ = 0;
    double scale_ = 1;
    double devicePixelRatio_ = 1;
    QSizeF size_{0, 0};
    QSizeF windowSize_{0, 0};
    double windowDevicePixelRatio_ = 1;
    double scrollX_ = 0;
    double scrollY_ = 0;
    QPointer<QObject> scrollView_;
    ScrollReader scrollReader_;
    ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
    ViewStyle lastViewStyle_{QString(), 1080, 720, 1080, 720};
    ObservableBool imageOverflow_;
};

// On the first picture: the cursor's display origin at the top-left corner
// of the shown displays (0, 0 without), which also centres the canvas.
void initializeCursorAndCanvas(FFI& session);

} // namespace app
