#pragma once

#include <QWidget>

#include <functional>

namespace app {

// The thin line between two column headers that the user drags to move the
// boundary between them. It changes no width itself: every move made with a
// button held reports its horizontal distance (positive to the right).
class DraggableDivider : public QWidget {
    Q_OBJECT
public:
    explicit DraggableDivider(std::function<void(double)> onPointerMove, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr int kThickness = 1;
    static constexpr int kInset = 1;

    std::function<void(double)> onPointerMove_;
    // Where the last move was, in the parent's coordinates: the divider itself
    // moves as the caller applies each distance.
    double lastX_ = 0;
};

} // namespace app
