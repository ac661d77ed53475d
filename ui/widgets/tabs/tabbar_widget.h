#pragma once

#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/tab_strip.h"
#include "services/windows/multi_window_listener.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace engine {
class Engine;
}

namespace app {

class Scheduler;
class TitleRow;

// The body of every tabbed window: the title row (78 blank, the tab strip,
// the action panel) above the page area that shows the selected tab's page.
// It is also the window's listener of its native events: the close button
// (asking the window's page first), maximize, minimize, focus, and the frame
// saved once moves and resizes have rested a second.
//
// The first window of a process (tab types main and cm) is operated through
// the window-manager plugin; a session window through the multi-window
// plugin's window channel.
class DesktopTab : public QWidget, public MultiWindowListener {
    Q_OBJECT
public:
    struct Options {
        // False: a double click on the title row does not maximize.
        bool showMaximize = true;
        // Wraps the page area.
        std::function<QWidget*(QWidget* pageArea)> pageViewBuilder;
        TabMenuBuilder tabMenuBuilder;
        // At the right end of the title row.
        QWidget* tail = nullptr;
        // Asked before a session window closes; false keeps it open.
        std::function<QFuture<bool>()> onWindowCloseButton;
        TabBuilder tabBuilder;
        LabelGetter labelGetter;
        int maxLabelWidth = 200;
        std::optional<quint32> selectedBorderColor;
        // The body's timers (wheel, frame save, close polls); the loop's
        // unless a test gives its own clock.
        Scheduler* scheduler = nullptr;
    };

    DesktopTab(engine::Engine& engine, DesktopTabController& controller, Options options, QWidget* parent = nullptr);
    ~DesktopTab() override;

    // A peer's label as tabs show it: its alias, else its ID, with the host
    // name it is known by.
    static LabelGetter tablabelGetter(engine::Engine& engine);

    DesktopTabController& controller() const { return controller_; }
    TabStrip* strip() const { return strip_; }
    WindowActionPanel* actionPanel() const { return panel_; }
    QWidget* titleRow() const;
    QStackedWidget* pageArea() const { return pages_; }
    bool isMainWindow() const;

    // The title row's double click.
    QFuture<bool> toggleMaximize();

    void onWindowClose() override;
    void onWindowFocus() override;
    void onWindowBlur() override;
    void onWindowMaximize() override;
    void onWindowUnmaximize() override;
    void onWindowMinimize() override;
    void onWindowMoved() override;
    void onWindowResized() override;

private:
    void build();
    void followTheme();
    void syncPages();
    void showPage(int index);
    void listenToWindowManager();
    void checkMaximizedLater();
    void setMaximizedAndSave(bool value);
    void saveFrameLater();
    void saveFrame();
    void titleTapped();
    void titleDragged();
    void titleDragEnded();

    QFuture<void> closeMainWindow();
    QFuture<void> closeSessionWindow();
    QFuture<void> leaveFullScreenThenClose(bool mainWindow);
    QFuture<void> mainWindowClose();
    QFuture<void> notMainWindowClose();
    QFuture<bool> isFullScreen(bool mainWindow);

    engine::Engine& engine_;
    DesktopTabController& controller_;
    Options options_;
    Scheduler& scheduler_;
    TitleRow* titleRow_ = nullptr;
    TabStrip* strip_ = nullptr;
    WindowActionPanel* panel_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QList<QPointer<QObject>> pageCache_;
    unsigned frameSaveGeneration_ = 0;
    int closePollCount_ = 0;
    bool closing_ = false;
};

} // namespace app
