#pragma once

#include "pages/settings/desktop_setting_widgets.h"

#include <QFuture>

namespace app {

class DesktopSettingPage;
class ObservableBool;
class UnlockBar;

// The Network page: server settings, proxy and the WebSocket switch, locked
// like the Security page in an installed application.
class NetworkPage : public CardsPage {
    Q_OBJECT
public:
    explicit NetworkPage(DesktopSettingPage& settings, QWidget* parent = nullptr);
    UnlockBar* unlockBar() const { return bar_; }

protected:
    void rebuild() override;

private:
    engine::Engine& engine_;
    std::shared_ptr<ObservableBool> locked_;
    UnlockBar* bar_ = nullptr;
};

// The proxy dialog on the window's dialog manager; completes once it shows.
QFuture<void> changeSocks5Proxy(engine::Engine& engine);

} // namespace app
