#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

class Scheduler;

// The kind of tabbed window. `main` and `cm` are the first window of their
// process (the install window's page uses `main` too).
enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal };

// "DesktopTabType.<name>".
QString desktopTabTypeName(DesktopTabType type);
bool isMainTabType(DesktopTabType type);

// One tab; fixed once added.
struct TabInfo {
    // Unique within the controller.
    QString key;
    QString label;
    // Resource paths; the strip shows an icon only when both are given.
    QString selectedIcon;
    QString unselectedIcon;
    bool closable = true;
    // Run when the user closes the tab (its close button, the drop-down);
    // without one, closing removes the tab.
    std::function<void()> onClose;
    // Run after a click on the tab selected it.
    std::function<void()> onTap;
    // The page shown while the tab is selected. The controller owns it from
    // `add` on and lets it go when the tab goes: a page's end is what ends
    // its session.
    QPointer<QObject> page;
};

// The tab list of one tabbed window: the tabs in order, the selected index,
// and the rules that pick the next selection when tabs come and go. The body
// (strip, page area, action panel) follows `stateChanged`; the window's page
// adds, selects and closes through it and hears `onSelected` / `onRemoved`.
// One per window, in its registry under its type. Everything runs on the
// window's loop.
class DesktopTabController : public QObject {
    Q_OBJECT
public:
    // The delayed page jump and strip scroll run on `scheduler` (the loop's
    // timers unless a test gives its own clock).
    explicit DesktopTabController(DesktopTabType type = DesktopTabType::main, Scheduler* scheduler = nullptr,
                                  QObject* parent = nullptr);
    ~DesktopTabController() override;

    DesktopTabType tabType() const { return type_; }
    const QList<TabInfo>& tabs() const { return tabs_; }
    QStringList keys() const;
    int selectedIndex() const { return selected_; }
    int length() const { return static_cast<int>(tabs_.size()); }
    // -1 when no tab has the key.
    int indexOf(const QString& key) const;
    // The page of the first tab with the key; null when there is none.
    QObject* widget(const QString& key) const;
    // The strip's idea of how many tabs it lays out, and the page the page
    // area last jumped to.
    int scrollItemCount() const { return scrollItemCount_; }
    int pageIndex() const { return pageIndex_; }

    // Appends the tab unless its key is there already, then selects it
    // without announcing the selection (unless every selection is announced).
    void add(TabInfo tab);
    // A tab whose label is its key and that has no page.
    void add(const QString& key);
    // False only for a negative index.
    bool jumpTo(int index, bool callOnSelected = true);
    bool jumpToByKey(const QString& key);
    // Selects the tab of the key whose session shows `display` now.
    bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
    // Closes the tab with the key, or the selected one when none is given.
    void closeBy(const std::optional<QString>& key = std::nullopt);
    void remove(int index);
    // Every tab at once; neither callback runs and the selection stays.
    void clear();
    // Gives the tab at `index` a page built anew over the state of its old
    // one (a rebuild of the window); the old page goes on the loop's next
    // turn. Tabs and selection stay; nothing is announced.
    void replacePage(int index, QObject* page);
    // Hands the page of the first tab with the key back to the caller, who
    // owns it from then on; the tab keeps no page. Null when there is none.
    QObject* takePage(const QString& key);

    // Set by the window's page.
    std::function<void(const QString& key)> onSelected;
    std::function<void(int index, const QString& key)> onRemoved;
    // The display a tab's page shows now; none while it cannot tell.
    using DisplayOfPage = std::function<std::optional<int>(QObject* page, bool isCamera)>;
    void setDisplayOfPage(DisplayOfPage displayOf) { displayOf_ = std::move(displayOf); }
    // Incoming-only and outgoing-only builds announce every selection, the
    // ones that adding a tab makes included.
    void setAnnouncesEverySelection(bool on) { announceAll_ = on; }

signals:
    // Tabs or the selection changed; views rebuild from the controller.
    void stateChanged();
    // 100 ms after a selection: the page area shows this page...
    void pageJumpRequested(int index);
    // ...and the strip brings the tab into view.
    void scrollIntoViewRequested(int index);
    // After every single removal, once `onRemoved` has run.
    void tabRemoved(const QString& key, int index);

private:
    void releasePage(const TabInfo& tab);

    DesktopTabType type_;
    Scheduler* scheduler_;
    QList<TabInfo> tabs_;
    int selected_ = 0;
    int scrollItemCount_ = 0;
    int pageIndex_ = 0;
    bool announceAll_ = false;
    DisplayOfPage displayOf_;
    // Pages replaced by a rebuild and not yet deleted.
    QList<QPointer<QObject>> retired_;
};

} // namespace app
