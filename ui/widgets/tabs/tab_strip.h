#pragma once

#include "models/shell/desktop_tab_controller.h"
#include "models/shell/theme_values.h"

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace app {

class Scheduler;

// What a tab builder is handed besides the icon and the label.
struct TabThemeConf {
    int iconSize = 18;
};

// Builds a tab's content from its key, its icon and its label.
using TabBuilder = std::function<QWidget*(const QString& key, QWidget* icon, QWidget* label, TabThemeConf conf)>;
// Builds a tab's right-click menu; `close` closes the pop-up it sits in.
using TabMenuBuilder = std::function<QWidget*(const QString& key, std::function<void()> close)>;
// A tab's label as shown, made from its label once when the tab is built.
using LabelGetter = std::function<QString(const QString& label)>;

// Shows the builder's widget in a frameless pop-up at `globalPos`, its top
// left corner there and kept on the screen. It closes through the function
// the builder and the caller receive, a click outside, or after five minutes.
std::function<void()> showRightMenu(std::function<QWidget*(std::function<void()> close)> builder,
                                    const QPoint& globalPos);

class TabWidget;

// The horizontal, scrollable row of tabs in a window's title row. It follows
// the controller: a tab widget per tab, kept while its tab lives, restyled
// when the selection moves. It reports which tabs are scrolled out of view.
class TabStrip : public QScrollArea {
    Q_OBJECT
public:
    struct Options {
        TabBuilder tabBuilder;
        TabMenuBuilder tabMenuBuilder;
        LabelGetter labelGetter;
        int maxLabelWidth = 200;
        std::optional<quint32> selectedBorderColor;
        // Translates labels and tooltips; none leaves them as they are.
        std::function<QString(const QString&)> translate;
    };

    TabStrip(DesktopTabController& controller, Options options, Scheduler& scheduler, QWidget* parent = nullptr);
    ~TabStrip() override;

    void setTheme(const TabbarTheme& theme);
    const TabbarTheme& theme() const { return theme_; }
    // Keys of the tabs less than three quarters visible.
    const QStringList& invisibleTabKeys() const { return invisible_; }
    // The widget of a tab; null when the strip shows no such tab.
    TabWidget* tabWidget(const QString& key) const;
    // The row's tabs as laid out; empty when the strip hides them.
    QList<TabWidget*> tabWidgets() const;
    // Whether the tabs are wider than the strip.
    bool canScroll() const;
    // The main window with only its home tab shows no tab at all.
    bool isHideSingleItem() const;
    // As wide as the tabs; the scroll area's own hint keeps the row's first size.
    QSize sizeHint() const override;

signals:
    void invisibleTabKeysChanged(const QStringList& keys);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void restyle();
    bool sameTabsAsLaidOut() const;
    void scheduleVisibilityCheck();
    void checkVisibility();
    void scrollIntoView(int index);
    void animateTo(int offset, int durationMs);

    DesktopTabController& controller_;
    Options options_;
    Scheduler& scheduler_;
    TabbarTheme theme_ = TabbarTheme::light();
    QWidget* row_ = nullptr;
    std::map<QString, TabWidget*> widgets_;
    // What the last full sync laid out, in tab order.
    bool synced_ = false;
    bool syncedHidden_ = false;
    QList<TabWidget*> laidOut_;
    // The selection and theme the tabs were last styled for.
    int restyledAround_ = -1;
    TabbarTheme styledTheme_ = TabbarTheme::light();
    QStringList invisible_;
    bool visibilityCheckPending_ = false;
    unsigned wheelGeneration_ = 0;
    QPointer<QPropertyAnimation> animation_;
};

// One tab: its icon and label (or what the window's tab builder makes of
// them), the close button while the pointer is over it, the selected look,
// and the divider after it.
class TabWidget : public QWidget {
    Q_OBJECT
public:
    TabWidget(DesktopTabController& controller, const TabInfo& tab, const TabStrip::Options& options,
              QWidget* parent = nullptr);

    const QString& key() const { return key_; }
    // Restyles only what changed.
    void setLook(bool selected, bool dividerShown, const TabbarTheme& theme);
    bool isSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }
    QLabel* label() const { return label_; }
    QLabel* icon() const { return icon_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void updateClose();
    void closeTab();
    void tap();

    DesktopTabController& controller_;
    QString key_;
    QString selectedIcon_;
    QString unselectedIcon_;
    bool closable_ = true;
    TabMenuBuilder menuBuilder_;
    std::optional<quint32> borderColor_;
    int tabHeight_ = 28;
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    QToolButton* close_ = nullptr;
    bool selected_ = false;
    bool divider_ = true;
    bool hovered_ = false;
    bool styled_ = false;
    TabbarTheme theme_;
    // The icon and the close button, unselected and selected, under the
    // theme; each drawn when the tab first shows it.
    void drawLook(bool selected);
    QPixmap iconLook_[2];
    QIcon closeLook_[2];
    bool lookDrawn_[2] = {false, false};
};

} // namespace app
