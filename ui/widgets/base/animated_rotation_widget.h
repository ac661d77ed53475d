#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace app {

// Whole turns, clockwise, counted in turns: each asked turn is drawn in
// 200 ms, and a turn asked while one is drawn adds to it, the animation going
// on from the angle drawn now. `moved` tells the owner to redraw, `settled`
// that every asked turn is drawn.
class TurnAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 200;

    explicit TurnAnimation(QObject* parent = nullptr);

    void addTurn();
    // Full turns asked for so far, and the turns drawn now.
    double turns() const { return turns_; }
    double shown() const { return shown_; }
    bool isTurning() const { return animation_.state() == QAbstractAnimation::Running; }

signals:
    void moved();
    void settled();

private:
    QVariantAnimation animation_;
    double turns_ = 0;
    double shown_ = 0;
    bool rearming_ = false;
};

// A button that turns its content once around, clockwise, on every press
// (the main window's password refresh). Presses while it turns add turns.
class AnimatedRotationWidget : public QWidget {
    Q_OBJECT
public:
    AnimatedRotationWidget(QPixmap content, std::function<void()> onPressed,
                           std::function<void(bool)> onHover = {}, QWidget* parent = nullptr);

    // Full turns asked for so far.
    double turns() const { return turn_.turns(); }
    // The angle drawn now, in degrees.
    double angle() const { return turn_.shown() * 360.0; }
    bool isTurning() const { return turn_.isTurning(); }
    QSize sizeHint() const override { return content_.deviceIndependentSize().toSize(); }

    static constexpr int kTurnMs = TurnAnimation::kTurnMs;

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
    TurnAnimation turn_;
};

} // namespace app
