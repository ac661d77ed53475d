#pragma once

#include "main/startup/window_startup.h"

namespace app {

// The main window's start-up. Its steps, in the order they run after the
// window's preparation and the environment set-up; the service, the plugins
// and the user refresh are started and not waited for.
class MainWindowStartUp : public WindowStartUp {
    Q_OBJECT
public:
    using WindowStartUp::WindowStartUp;

private:
    void prepareWindow(std::function<void()> ready) override;
    void environmentReady() override { checkForUpdate(); }
    void checkForUpdate();
    void awaitConnectStatus();
    void startServiceAndPlugins();
    void awaitAccountCaches();
    void startUserRefresh();
    void buildMainPage();
    void waitUntilReadyToShow();
    void restoreFrame();
    void handleLaunch();
    void showOrHide(bool handledByLaunch);
    void finish();

    void closeOnLastActiveWindow();

    QString appName_;
    // An embedded view shows its page before the environment is set up.
    bool pageBuilt_ = false;
};

} // namespace app
