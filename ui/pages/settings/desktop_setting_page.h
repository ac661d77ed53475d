#pragma once

#include "models/settings/settings_tab_key.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QStackedWidget;
class QTimer;

namespace engine {
class Engine;
}

namespace app {

class BlockedFlag;
class ObservableBool;
class RemoteBlock;

// The pictures of a page's navigation entry: the outlined one while another
// page is shown, the filled one while it is.
struct SettingsTabIcons {
    QString icon;
    QString selectedIcon;
};
SettingsTabIcons settingsTabIcons(SettingsTabKey key);

// The page view's controller: which page shows. Registered in the window's
// registry while a settings page exists; reports every jump.
class SettingPageController : public QObject {
    Q_OBJECT
public:
    int currentIndex() const { return index_; }
    void jumpTo(int index);

signals:
    void currentChanged(int index);

private:
    int index_ = -1;
};

// The highlighted page of the navigation column, also registered while a
// settings page exists.
class SettingPageTabKey : public QObject {
    Q_OBJECT
public:
    explicit SettingPageTabKey(SettingsTabKey key) : key_(key) {}
    SettingsTabKey value() const { return key_; }
    void setValue(SettingsTabKey key);

signals:
    void changed(app::SettingsTabKey key);

private:
    SettingsTabKey key_;
};

// What the Settings tab keeps while it is open: the page shown, and the
// locked flags of the pages that keep theirs. A settings page rebuilt in the
// open tab (a language change builds the window anew) takes it over; closing
// the tab lets it go. The registry entries go with it.
class SettingsPageState {
public:
    SettingsPageState(engine::Engine& engine, SettingsTabKey selected);
    ~SettingsPageState();
    SettingsPageState(const SettingsPageState&) = delete;
    SettingsPageState& operator=(const SettingsPageState&) = delete;

    std::shared_ptr<SettingPageController> controller;
    std::shared_ptr<SettingPageTabKey> selected;
    std::map<SettingsTabKey, std::shared_ptr<ObservableBool>> locked;

private:
    QPointer<engine::Engine> engine_;
};

// A page's builder: it gets the settings page, whose state a page may keep
// (the Security and Network pages' locked flag lives as long as it).
class DesktopSettingPage;
using SettingsPageFactory = std::function<QWidget*(DesktopSettingPage& settings)>;

// The Settings tab: a navigation column of the pages this build lists and
// the selected page beside it. Input from a controller of this computer is
// kept off it when the access settings say so.
class DesktopSettingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 200;

    DesktopSettingPage(engine::Engine& engine, SettingsTabKey initialPage, QWidget* parent = nullptr);
    // The page built anew over the state of an open one: same page, same locks.
    DesktopSettingPage(engine::Engine& engine, std::shared_ptr<SettingsPageState> kept, QWidget* parent = nullptr);
    ~DesktopSettingPage() override;

    engine::Engine& engine() { return engine_; }
    SettingsTabKey currentPage() const;
    // The navigation entry of `key`, or null when it is not listed.
    QWidget* navEntry(SettingsTabKey key) const;
    // The page shown now.
    QWidget* currentPageWidget() const;
    // The black layer shown while a controller of this computer is connected
    // and the access settings block it.
    QWidget* coverLayer() const { return cover_; }
    RemoteBlock* remoteBlock() const { return block_; }
    // Set while input that came from the controlled side is refused.
    BlockedFlag* blockFlag() const { return blockFlag_; }
    // State a page keeps while the settings page exists, by page. Whoever
    // unlocks later (a PIN dialog still open) holds the flag, not the page.
    std::shared_ptr<ObservableBool> lockedFlag(SettingsTabKey key);
    const std::shared_ptr<SettingsPageState>& state() const { return state_; }

    // The listed pages, computed once per window.
    static QList<SettingsTabKey> tabKeys(engine::Engine& engine);
    // How each page is built (desktop/pages/settings_pages.cpp).
    static SettingsPageFactory pageFactory(SettingsTabKey key);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void tap(SettingsTabKey key);
    void showIndex(int index);
    void highlight(SettingsTabKey key);
    void refreshBlock();

    engine::Engine& engine_;
    QList<SettingsTabKey> keys_;
    std::shared_ptr<SettingsPageState> state_;
    std::shared_ptr<SettingPageController> controller_;
    std::shared_ptr<SettingPageTabKey> selected_;
    std::map<SettingsTabKey, QWidget*> entries_;
    QStackedWidget* stack_ = nullptr;
    std::map<SettingsTabKey, QPointer<QWidget>> pages_;
    BlockedFlag* blockFlag_ = nullptr;
    RemoteBlock* block_ = nullptr;
    QWidget* cover_ = nullptr;
    bool canBeBlocked_ = false;
    QTimer* refresh_ = nullptr;
};

} // namespace app
