#pragma once

#include "main/startup/window_startup.h"

namespace app {

// The install page's start-up: an 800 x 600 window in the middle of the screen.
class InstallPageStartUp : public WindowStartUp {
    Q_OBJECT
public:
    using WindowStartUp::WindowStartUp;

private:
    void prepareWindow(std::function<void()> ready) override;
    void environmentReady() override { buildInstallPage(); }
    void buildInstallPage();
    void show();
};

} // namespace app
