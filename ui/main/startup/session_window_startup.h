#pragma once

#include "main/startup/window_startup.h"

namespace app {

// The start-up of a session window (remote desktop, file transfer, camera,
// port forward, terminal), whose kind's row gives its title and page.
class SessionWindowStartUp : public WindowStartUp {
    Q_OBJECT
public:
    using WindowStartUp::WindowStartUp;

private:
    void prepareWindow(std::function<void()> ready) override;
    void environmentReady() override { buildSessionPage(); }
    void buildSessionPage();
    void restoreFrame();
    void show();
};

} // namespace app
