#pragma once

#include <QColor>
#include <QTimer>
#include <QToolButton>

#include <functional>

class QMenu;

namespace app {

// A small icon button with rounded corners that fills with `hoverColor`
// while the pointer is over it. Given a menu builder it opens a menu whose
// entries are built afresh each time it opens and freed once it closed.
class MenuButton : public QToolButton {
    Q_OBJECT
public:
    MenuButton(const QIcon& icon, QColor color, QColor hoverColor, QWidget* parent = nullptr);

    void setTooltipText(const QString& text) { tooltip_ = text; }
    const QString& tooltipText() const { return tooltip_; }
    void setColors(QColor color, QColor hoverColor)
    {
        color_ = color;
        hoverColor_ = hoverColor;
        update();
    }
    void setOnPressed(std::function<void()> onPressed) { onPressed_ = std::move(onPressed); }
    // The builder fills the (empty) menu; it may add to it later while it is
    // open, for entries that arrive late.
    void setMenuBuilder(std::function<void(QMenu&)> builder);

    bool hovering() const { return hovering_; }

signals:
    // The pointer moved onto a line of this button's menu or of a submenu.
    void menuHovered();

public:
    QColor background() const { return hovering_ ? hoverColor_ : color_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor color_;
    QColor hoverColor_;
    QString tooltip_;
    std::function<void()> onPressed_;
    std::function<void(QMenu&)> builder_;
    bool hovering_ = false;
    QTimer tooltipDelay_;
};

} // namespace app
