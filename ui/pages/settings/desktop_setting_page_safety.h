#pragma once

#include "pages/settings/desktop_setting_widgets.h"
#include "models/shell/option_keys.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {

class DesktopSettingPage;
class ObservableBool;
class UnlockBar;

// The Security page: who may connect and what a connected peer may do.
// An installed application shows it locked until the unlock bar is passed;
// the lock lasts as long as the settings page.
class SafetyPage : public CardsPage {
    Q_OBJECT
public:
    explicit SafetyPage(DesktopSettingPage& settings, QWidget* parent = nullptr);

    bool locked() const;
    UnlockBar* unlockBar() const { return bar_; }
protected:
    void rebuild() override;

private:
    QWidget* permissionsCard();
    QWidget* passwordCard();
    void fillPasswordCard(QWidget* card);
    QWidget* twoFactorCard();
    QWidget* idCard();
    QWidget* securityCard();
    QWidget* numberRow(const BoolOptionKey& enable, const QString& label, const TextOptionKey& value,
                       const QString& hint);
    QWidget* dialogRow(const QString& label, const QString& name, bool checked, bool boxWorks,
                       std::function<void()> open, const QString& tip = {}, QWidget* warning = nullptr);

    engine::Engine& engine_;
    std::shared_ptr<ObservableBool> locked_;
    UnlockBar* bar_ = nullptr;
};

} // namespace app
