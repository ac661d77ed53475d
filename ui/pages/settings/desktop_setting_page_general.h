#pragma once

#include "pages/settings/desktop_setting_widgets.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace app {

class DesktopSettingPage;
class ObservableBool;
class Scheduler;

// The General page: the local service, theme, language, hardware codec,
// audio input, recording and further switches. Built afresh whenever shown.
class GeneralPage : public CardsPage {
    Q_OBJECT
public:
    explicit GeneralPage(DesktopSettingPage& settings, QWidget* parent = nullptr);
    GeneralPage(engine::Engine& engine, Scheduler& scheduler, QWidget* parent = nullptr);

    QPushButton* serviceButton() const { return service_; }
    // The last start or stop, finished once the button's rest began.
    QFuture<void> lastServiceAttempt() const { return serviceAttempt_; }
protected:
    void rebuild() override;

private:
    QWidget* serviceCard();
    void followService();
    QWidget* themeCard();
    QWidget* languageCard();
    QWidget* hardwareCodecCard();
    QWidget* recordingCard();
    // Shown only while the core keeps a screen-cast restore token.
    QWidget* waylandCard();
    QWidget* otherCard();

    engine::Engine& engine_;
    Scheduler& scheduler_;
    QPointer<ObservableBool> stopped_;
    bool serviceEnabled_ = true;
    QPointer<QPushButton> service_;
    QFuture<void> serviceAttempt_;
    bool outgoingOnly_ = false;
    bool incomingOnly_ = false;
};

} // namespace app
