#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace app {

// A button that turns its content once around, clockwise, on every press
// (the main window's password refresh). Presses while it turns add turns.
class AnimatedRotationWidget : public QWidget {
    Q_OBJECT
public:
    AnimatedRotationWidget(QPixmap content, std::function<void()> onPressed,
                           std::function<void(bool)> onHover = {}, QWidget* parent = nullptr);

    // Full turns asked for so far.
    double turns() const { return turns_; }
    // The angle drawn now, in degrees.
    double angle() const { return angle_; }
    bool isTurning() const { return animation_.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override { return content_.deviceIndependentSize().toSize(); }

    static constexpr int kTurnMs = 200;

    // What is drawn (turned by the angle); a hover may change its colour.
    const QPixmap& content() const { return content_; }
    void setContent(QPixmap content)
    {
        content_ = std::move(content);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void press();

    QPixmap content_;
    std::function<void()> onPressed_;
    std::function<void(bool)> onHover_;
    double turns_ = 0;
    double angle_ = 0;
    QVariantAnimation animation_;
};

} // namespace app
