#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QTabWidget;

namespace app {

// A colour chosen from primary-colour swatches or on a hue and saturation
// wheel with a value slider, with a preview of the choice.
class ColorPicker : public QWidget {
    Q_OBJECT
public:
    ColorPicker(const QColor& initial, const QString& primaryLabel, const QString& hsvLabel, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QTabWidget* tabs() const { return tabs_; }
    // The primary swatches, in order.
    static const QList<QRgb>& primaryColors();

signals:
    void colorChanged(const QColor& color);

private:
    QColor color_;
    QTabWidget* tabs_;
    QWidget* preview_;
};

// Hue around, saturation outwards; value is set beside it.
class HsvWheel : public QWidget {
    Q_OBJECT
public:
    explicit HsvWheel(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {180, 180}; }
    // The colour at a point of the widget (value as set), none outside the wheel.
    std::optional<QColor> colorAt(const QPoint& pos) const;

signals:
    void picked(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor color_;
};

} // namespace app
