#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QWidget;
class QKeyEvent;
class QMouseEvent;

namespace engine {
class Engine;
}

namespace app {

class InputModel;

// What the pointer regions report to the page, in window coordinates.
struct PointerRegionCallbacks {
    std::function<void()> onEnter;
    std::function<void(QPointF)> onExit;
    // Runs before the input model sees a pointer down.
    std::function<void()> onPointerDown;
    // The region's local point in the window (the input model's coordinates).
    std::function<QPointF(QPointF)> toWindow;
};

// What both pointer regions share: the filter on `target` (which follows
// the pointer) and the page's enter and leave.
class PointerRegion : public QObject {
    Q_OBJECT
protected:
    PointerRegion(InputModel& input, QWidget* target, PointerRegionCallbacks callbacks);
    QPointF windowPos(QPointF local) const;
    // Reports an enter or a leave to the page; true for either.
    bool enterOrLeave(const QEvent& event);

    QPointer<InputModel> input_;
    QPointer<QWidget> target_;
    PointerRegionCallbacks callbacks_;
};

// Every pointer event over `target` (buttons, moves, hover, wheel, trackpad
// pan and pinch) goes to the session's input model; enter and leave go to
// the page. Touch is the gesture region's, so a touch never arrives here as
// a mouse.
class RawPointerMouseRegion : public PointerRegion {
    Q_OBJECT
public:
    RawPointerMouseRegion(InputModel& input, QWidget* target, PointerRegionCallbacks callbacks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mouse(const QMouseEvent& event);

    double pinchScale_ = 1;
};

// The camera view's reduced region: pointer downs go to the page, hover
// positions to the input model, nothing else.
class CameraRawPointerMouseRegion : public PointerRegion {
    Q_OBJECT
public:
    CameraRawPointerMouseRegion(InputModel& input, QWidget* target, PointerRegionCallbacks callbacks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The key scope of the remote-desktop view: every key that reaches `target`
// goes to the input model and stops there, shortcuts of the window
// included, and Tab never moves the focus out of the view.
class RawKeyFocusScope : public QObject {
    Q_OBJECT
public:
    RawKeyFocusScope(InputModel& input, engine::Engine* engine, QWidget* target,
                     std::function<void(bool focused)> onFocusChange);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void key(QKeyEvent* event);

    QPointer<InputModel> input_;
    QPointer<engine::Engine> engine_;
    QPointer<QWidget> target_;
    std::function<void(bool)> onFocusChange_;
};

} // namespace app
