#pragma once

#include "models/cm/server_model.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QStackedWidget;

namespace engine {
class Engine;
}

namespace app {

class BlockedFlag;
class CmClickGuard;
class DesktopTab;
class FFI;

// How the window's width W is shared: the side page is open when W > 300;
// the tab column gives up to 50 points of what the window lacks of its
// nominal width (700 open, 300 closed), and keeps 300 when it lacks more.
struct CmSideLayout {
    bool sideOpen = false;
    int tabWidth = 300;
    int sideWidth = 0;
};
CmSideLayout cmSideLayout(int width);

// The connection-manager window's page: one tab per incoming client (its
// connection card), the chat or file log of the selected client beside it,
// and the bare title bar with "Waiting" while no client is there. It is also
// the window the models show, hide, minimise and close.
class DesktopServerPage : public QWidget, public CmWindowOps {
    Q_OBJECT
public:
    explicit DesktopServerPage(engine::Engine& engine, QWidget* parent = nullptr);
    ~DesktopServerPage() override;

    CmClickGuard& clickGuard() const { return *guard_; }
    DesktopTab* tabView() const { return tabs_; }
    // The side page shown now: a ChatPage, a CmFileLogPage, or null.
    QWidget* sidePage() const { return side_; }
    QWidget* emptyView() const { return empty_; }
    BlockedFlag* mainBlocked() const { return mainBlocked_; }
    BlockedFlag* sideBlocked() const { return sideBlocked_; }
    // Whether the window closed (all connections closed, process ending).
    bool closing() const { return closing_; }

    // Asked by the frame's close button (through the tab view): with two tabs or
    // more the user confirms first, unless "enable-confirm-closing-tabs" is
    // "N". Answers whether the window closes.
    QFuture<bool> closeCheck();

    // CmWindowOps
    void showCm() override;
    void hideCm() override;
    void closeCm() override;
    void minimizeCm() override;
    void cmToFront() override;
    QFuture<void> showCmAtTopRight(int width) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The page's one-pixel frame in the theme's border colour.
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildEmptyView();
    QWidget* buildTabLabel(const QString& key, QWidget* label);
    void onSelected(const QString& key);
    void followClients();
    void followChat();
    void rebuildSide();
    void applyWidths();
    bool allowRemoteModification() const;
    void recheckBlocked();

    engine::Engine& engine_;
    FFI& global_;
    CmClickGuard* guard_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* sideHolder_ = nullptr;
    QWidget* tabHolder_ = nullptr;
    DesktopTab* tabs_ = nullptr;
    QPointer<QWidget> side_;
    BlockedFlag* mainBlocked_ = nullptr;
    BlockedFlag* sideBlocked_ = nullptr;
    bool closing_ = false;
    bool sideFollowPending_ = false;
};

} // namespace app
