#pragma once

#include "models/shell/option_keys.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class AbModel;
class AccountTabFrame;
class PeersView;
class PopupMenuRoute;

// The address-book tab: the side panel (book selector, tags, permissions)
// beside the current book's peers, filtered by the selected tags. Every
// value comes from the window's AbModel; the page follows its signals.
class AddressBookPage : public QWidget {
    Q_OBJECT
public:
    explicit AddressBookPage(engine::Engine& engine, QWidget* parent = nullptr);

    AccountTabFrame* frame() const { return frame_; }
    PeersView* peersView() const { return peers_; }
    QFrame* sidePanel() const { return side_; }
    QPushButton* bookSelector() const { return selector_; }
    // The menus as the pointer opens them.
    PopupMenuRoute* openTagMenu(const QPoint& globalPos);
    PopupMenuRoute* openChipMenu(const QString& tag, const QPoint& globalPos);
    QMenu* openBookMenu();

private:
    void coreReady();
    void followCurrentBook();
    void sync();
    void syncSelector();
    void syncTags();
    void syncPermissions();
    void syncBanners();
    void toggleTag(const QString& tag);
    QFuture<void> storeSwitch(const TextOptionKey& key, bool on);
    bool switchOn(const TextOptionKey& key);
    bool canWrite() const;

    engine::Engine& engine_;
    AbModel& ab_;
    AccountTabFrame* frame_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QVBoxLayout* banners_ = nullptr;
    QFrame* side_ = nullptr;
    QPushButton* selector_ = nullptr;
    QWidget* tagHeader_ = nullptr;
    QToolButton* tagMenuButton_ = nullptr;
    QWidget* tags_ = nullptr;
    QHBoxLayout* permissions_ = nullptr;
    PeersView* peers_ = nullptr;
    QPoint menuAnchor_;
    QList<QMetaObject::Connection> bookConnections_;
    bool selectorFixed_ = false;
};

} // namespace app
