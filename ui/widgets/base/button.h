#pragma once

#include <QPushButton>
#include <QToolButton>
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

// A push button drawn as a rounded ground of one colour with its label in
// white, without an outline, as wide as its label and the padding at each
// side. Painted here rather than through a style sheet: on a page of the first
// window, one style sheet brings in the whole style-sheet engine.
class FilledButton : public QPushButton {
public:
    FilledButton(const QString& text, QColor ground, QWidget* parent = nullptr);

    QColor ground() const { return ground_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kRadius = 5;
    static constexpr int kPadding = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ground_;
};

// A tool button in a thin rounded grey outline with its icon in the middle;
// painted for the same reason as FilledButton.
class OutlinedToolButton : public QToolButton {
public:
    explicit OutlinedToolButton(QWidget* parent = nullptr) : QToolButton(parent) {}

    static constexpr int kRadius = 5;
    static constexpr QRgb kOutline = 0x5A808080; // grey at 90 of 255

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
