#pragma once

#include "widgets/tabs/tab_strip.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// A small square icon button with a tooltip and a hover colour. Without an
// action it shows a grey icon and does nothing.
class ActionIcon : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Translated tooltip; none without.
        QString message;
        // A resource path of the picture.
        QString icon;
        std::function<void()> onTap;
        std::function<void(const QPoint& globalPos)> onTapDown;
        // Hovers red, with a white icon.
        bool isClose = false;
        int iconSize = 12;
        int boxSize = 27;
    };
    ActionIcon(Options options, const TabbarTheme& theme, engine::Engine* engine = nullptr, QWidget* parent = nullptr);

    void setTheme(const TabbarTheme& theme);
    bool hovered() const { return hover_; }
    // The icon's colour as now painted.
    quint32 iconColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Options options_;
    TabbarTheme theme_;
    bool hover_ = false;
};

// The picture of the buttons that add a connection or a terminal.
QString addButtonIcon();

// "New Connection": brings the main window forward.
ActionIcon* makeAddButton(engine::Engine& engine, const TabbarTheme& theme);

// The drop-down that offers the tabs scrolled out of view.
class TabDropDownButton : public QWidget {
    Q_OBJECT
public:
    TabDropDownButton(DesktopTabController& controller, LabelGetter labelGetter, const TabbarTheme& theme,
                      QWidget* parent = nullptr);
    // The keys it offers, of those given, in tab order.
    void setHiddenKeys(const QStringList& keys);
    QStringList listedKeys() const;
    // Opens the menu at the last press.
    QMenu* openMenu();
    QMenu* menu() const { return menu_; }
    // An item's text: its 1-based place in the strip, ". ", its label.
    QString itemText(const QString& key) const;

private:
    DesktopTabController& controller_;
    LabelGetter labelGetter_;
    QStringList hidden_;
    QPoint pressedAt_;
    ActionIcon* button_ = nullptr;
    QPointer<QMenu> menu_;
};

// The right end of a title row: the drop-down of hidden tabs, then the
// window's own tail (its add button).
class WindowActionPanel : public QWidget {
    Q_OBJECT
public:
    WindowActionPanel(DesktopTabController& controller, TabStrip& strip, QWidget* tail, LabelGetter labelGetter,
                      QWidget* parent = nullptr);

    // More than one tab, in a window that is not a main or terminal window.
    bool showTabDropDown() const;
    // The hidden keys the controller still has, in the order they were hidden.
    QStringList existingInvisibleTab() const;
    TabDropDownButton* dropDown() const { return dropDown_; }

private:
    void refresh();

    DesktopTabController& controller_;
    TabStrip& strip_;
    TabDropDownButton* dropDown_ = nullptr;
};

} // namespace app
