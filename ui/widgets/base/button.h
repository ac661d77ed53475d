#pragma once

#include <QWidget>

#include <functional>

namespace app {

// The action button of a home card: 150 wide, a white label on the card's
// gradient, outlined white, grey while hovered, filled blue while pressed.
class FixedWidthButton : public QWidget {
    Q_OBJECT
public:
    FixedWidthButton(QString label, std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    bool hovered() const { return hovered_; }
    bool pressed() const { return pressed_; }
    QSize sizeHint() const override { return {150, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString label_;
    std::function<void()> onTap_;
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace app
