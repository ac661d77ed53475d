#pragma once

#include "main/startup/window_startup.h"

#include <functional>

namespace app {

// The connection-manager window's start-up: shown or hidden as the core's
// "hide_cm" says, at the top-right corner, never resizable.
class ConnectionManagerStartUp : public WindowStartUp {
    Q_OBJECT
public:
    using WindowStartUp::WindowStartUp;

private:
    void prepareWindow(std::function<void()> ready) override;
    void environmentReady() override { buildManagerPage(); }
    void buildManagerPage();
    void readHideConfig();
    void placeWindow(bool hidden);
    void finish();
};

} // namespace app
