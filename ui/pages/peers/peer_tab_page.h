#pragma once

#include "models/peers/peer_card_menu.h"
#include "models/peers/peer_search.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <utility>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class ObservableBool;
class PopupMenuRoute;
class TurnAnimation;
class PeerTabModel;
class PeerViewState;
class PeersView;

// The refresh tool of the account tabs: its icon, upside down, makes one
// turn in 200 ms per click, one when loading starts, and one more after
// each turn that ends while loading goes on.
class RefreshButton : public QToolButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget* parent = nullptr);
    // The flag it follows; it may change (the current book does).
    void setLoading(ObservableBool* loading);
    // The turns asked for, and the turns the icon stands at now.
    double turns() const;
    double shownTurns() const;
    bool turning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ObservableBool> loading_;
    QMetaObject::Connection loadingStarts_;
    TurnAnimation* turn_;
};

// The peer tabs of the main window: a bar 32 high with the tab switcher and
// the tools (or, while several peers are selected, the selection bar), and
// below it the current tab's peers.
class PeerTabPage : public QWidget {
    Q_OBJECT
public:
    explicit PeerTabPage(engine::Engine& engine, QWidget* parent = nullptr);

    QTabBar* switcher() const { return switcher_; }
    // The peers of a tab, its page built now if it was not yet.
    PeersView* view(int tab);
    // The tab visibility menu, as a secondary click opens it.
    PopupMenuRoute* openVisibilityMenu(const QPoint& globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The icons are drawn in the text colour of the theme in force.
    void changeEvent(QEvent* event) override;

private:
    // What needs the window's core: the stored layout, the build's fixed options.
    void coreReady();
    void loadLocalOptions();
    QWidget* buildBar();
    // The selection bar and the search box are hidden until used, and built
    // then: most starts never show them.
    void buildSelectionBar();
    QWidget* buildSearch();
    void buildSearchBox();
    void openSearch();
    // Dresses `button` (a new plain one when none is given) as a tool of the bar.
    QToolButton* toolButton(const QString& icon, const QString& tooltip, const QString& name,
                            QToolButton* button = nullptr);
    // The tab's page, built on first use; null for no tab.
    QWidget* tabPage(int tab);
    bool tabBuilt(int tab) const;
    void syncFromModel();
    void syncSwitcher();
    void syncTools();
    void syncSelectionTools();
    void handleTabSelection(int tab);
    // Where the last press on `chooser` was, taking it.
    QPoint pressedAt(QWidget* chooser);
    void openViewMenu(const QPoint& globalPos);
    void openSortMenu(const QPoint& globalPos);
    QStringList selectedIds() const;
    // Ends the selection after a bulk action; "Successful" unless it was quiet.
    PeerActions::Done endSelection();
    void deleteSelected();
    void addSelectedToFavourites();
    void addSelectedToAb();
    void editSelectedTags();
    // The account tabs' pull: forced by the refresh tool, not by a switch.
    void reloadTab(int tab, bool forced);
    void toggleTags();
    QColor textColor() const;
    void tintIcons();
    // Gives a tool of the bars its icon in the colours of the theme now.
    void tintTool(QToolButton* button);

    engine::Engine& engine_;
    PeerTabModel& model_;
    PeerViewState& state_;
    bool visibleFixed_ = false;
    bool indexFixed_ = false;
    bool uiTypeFixed_ = false;
    bool syncing_ = false;

    QWidget* bar_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* selectionBar_ = nullptr;
    QTabBar* switcher_ = nullptr;
    QWidget* searchCollapsed_ = nullptr;
    QFrame* searchExpanded_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* select_ = nullptr;
    QToolButton* viewChooser_ = nullptr;
    QToolButton* sortChooser_ = nullptr;
    RefreshButton* abRefresh_ = nullptr;
    RefreshButton* groupRefresh_ = nullptr;
    // Where the pointer pressed the view or the sort chooser: their menus open there.
    std::pair<QWidget*, QPoint> chooserPress_;
    QToolButton* toggleTags_ = nullptr;
    QToolButton* addToAbSelected_ = nullptr;
    QToolButton* editTagSelected_ = nullptr;
    QWidget* selectionActions_ = nullptr;
    QToolButton* deleteSelected_ = nullptr;
    QToolButton* favSelected_ = nullptr;
    QLabel* selectedCount_ = nullptr;
    QToolButton* selectAll_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* noTab_ = nullptr;
    std::array<QWidget*, 5> tabPages_{};
};

} // namespace app
