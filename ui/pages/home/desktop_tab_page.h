#pragma once

#include "models/home/incoming_only_size.h"
#include "models/settings/settings_tab_key.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace engine {
class Engine;
}

namespace app {

class DesktopHomePage;
class DesktopTab;
class DesktopTabController;

// The body of the main window: its Home tab, always there and first, and
// the Settings tab opened on demand. In an incoming-only build it also
// sizes the window to what the selected tab needs.
class DesktopTabPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopTabPage(engine::Engine& engine, QWidget* parent = nullptr);
    ~DesktopTabPage() override;

    // Adds the Settings tab at `initialPage`, or selects the open one and
    // leaves its page where it is.
    static void onAddSetting(engine::Engine& engine, SettingsTabKey initialPage = SettingsTabKey::general);
    // Brings the Settings tab to the front (opening it when needed) on `key`;
    // a page that is not listed is ignored.
    static void switchToSettings(engine::Engine& engine, SettingsTabKey key);

    DesktopTab* body() const { return body_; }
    QWidget* settingsAction() const { return settingsAction_; }
    // The incoming-only build's size policy; null in other builds.
    IncomingOnlySizePolicy* sizePolicy() const { return sizePolicy_.get(); }

private:
    // Builds every tab's page anew over its kept state; answers the Home page.
    DesktopHomePage* rebuildPages(DesktopTabController& tabs);

    engine::Engine& engine_;
    DesktopTab* body_ = nullptr;
    QWidget* settingsAction_ = nullptr;
    std::unique_ptr<MainWindowSizer> sizer_;
    std::unique_ptr<IncomingOnlySizePolicy> sizePolicy_;
};

} // namespace app
