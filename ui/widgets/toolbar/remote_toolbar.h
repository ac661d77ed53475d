#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace app {

class FFI;
class MenuButton;
class ScreenAdjustor;
class SessionTimers;
class ToolbarAutoHide;
class ToolbarState;

// What the toolbar needs from the page that shows it: to hear when the
// pointer enters (true) or leaves (false) the remote image.
class RemoteToolbarHost {
public:
    virtual ~RemoteToolbarHost() = default;
    virtual void registerImageHoverCallback(int key, std::function<void(bool entered)> callback) = 0;
    virtual void removeImageHoverCallback(int key) = 0;
};

// The toolbar floating at the top of a session view: expanded, a bordered
// row of buttons with the handle below it; collapsed, the handle alone,
// which the user drags sideways and which switches full screen and shows the
// row again. The widget covers its parent's width; only the row and the
// handle take pointer events.
class RemoteToolbar : public QWidget {
    Q_OBJECT
public:
    RemoteToolbar(FFI& ffi, ToolbarState& state, RemoteToolbarHost& host, std::shared_ptr<SessionTimers> timers,
                  QWidget* parent);
    ~RemoteToolbar() override;

    static constexpr int buttonSize = 32;
    // The side of the pictures on the toolbar's buttons.
    static constexpr int iconSize = 20;
    static const QColor blue;
    static const QColor blueHover;
    static const QColor inactive;
    static const QColor inactiveHover;
    static const QColor red;
    static const QColor redHover;

    ToolbarAutoHide& autoHide() { return *autoHide_; }
    double dragFraction() const { return fraction_; }
    bool dragging() const { return dragging_; }
    QWidget* row() const;
    QWidget* handle() const;

signals:
    // The toolbar's size or shape (its mask) changed.
    void placed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuButton* addButton(const QString& name);
    void paintGround();
    void refreshPin();
    void refreshRecord();
    void refreshHandle();
    void placeAll();
    void trackMenuButtons();
    void trackPointer();
    void handleChanged();
    void loadBounds();
    void loadDragX();
    void startDrag(const QPoint& globalPos);
    void moveDrag(const QPoint& globalPos);
    void endDrag(const QPoint& globalPos);

    FFI& ffi_;
    ToolbarState& state_;
    RemoteToolbarHost& host_;
    std::unique_ptr<ToolbarAutoHide> autoHide_;
    int hoverKey_ = 0;

    QScrollArea* rowArea_ = nullptr;
    QFrame* rowFrame_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    MenuButton* pin_ = nullptr;
    MenuButton* control_ = nullptr;
    MenuButton* display_ = nullptr;
    ScreenAdjustor* adjustor_ = nullptr;
    MenuButton* record_ = nullptr;
    MenuButton* close_ = nullptr;

    QFrame* handle_ = nullptr;
    QLabel* grip_ = nullptr;
    QToolButton* fullscreen_ = nullptr;
    QToolButton* showHide_ = nullptr;
    QLabel* dragCopy_ = nullptr;

    double fraction_ = 0.5;
    double leftBound_ = 0.0;
    double rightBound_ = 1.0;
    bool dragging_ = false;
    QPoint dragStart_;
    QSize handleSize_;
    QPoint pressGlobal_;
};

} // namespace app
