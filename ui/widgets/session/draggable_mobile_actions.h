#pragma once

#include "widgets/session/draggable.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace app {

class FFI;

// The action bar's scale for a canvas scale: twice the canvas scale, never
// below 0.85 so the buttons stay usable on a small image.
double mobileActionsScale(double canvasScale);

// The floating bar (back, home, recent apps, hide) over the view of an
// Android peer: 200 x 45 at its scale, moved by dragging its background.
class DraggableMobileActions : public Draggable {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onBackPressed;
        std::function<void()> onHomePressed;
        std::function<void()> onRecentPressed;
        std::function<void()> onHidePressed;
    };
    static constexpr double kWidth = 200;
    static constexpr double kHeight = 45;

    DraggableMobileActions(double scale, DraggableKeyPosition& position, Actions actions, QWidget* parent);

    double scale() const { return scale_; }

private:
    double scale_;
};

// The bar of one session, laid over `parent`: built anew at every change of
// the session's canvas (its scale follows the canvas) and placed at the
// stored position, pulled back inside the window, or centred 125 x scale
// above the bottom the first time.
class MobileActionsOverlay : public QObject {
    Q_OBJECT
public:
    // The bar is a child of `parent` and goes with this object.
    MobileActionsOverlay(FFI& session, DraggableKeyPosition& position, std::function<void()> onHide, QWidget* parent);
    ~MobileActionsOverlay() override;

    DraggableMobileActions* bar() const { return bar_; }
    void setVisible(bool visible);
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<FFI> session_;
    QPointer<DraggableKeyPosition> position_;
    std::function<void()> onHide_;
    QPointer<QWidget> parent_;
    QPointer<DraggableMobileActions> bar_;
    bool visible_ = true;
};

} // namespace app
