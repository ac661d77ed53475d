#pragma once

#include "models/home/home_cards.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace bridge {
class PelloraImpl;
}
namespace engine {
class Engine;
}

namespace app {

class BlockedFlag;
class ConnectionPage;
class ConnectionPageState;
class OnlineStatusWidget;
class RemoteBlock;
class ServiceStopped;

// What the home tab keeps for the main window's whole life. A rebuilt page
// (a language change builds the window anew) takes it over, so a closed
// update card stays closed, a card being watched is still watched and the
// remote-ID box keeps what the user typed.
class HomeState {
public:
    explicit HomeState(engine::Engine& engine);
    ~HomeState();
    HomeState(const HomeState&) = delete;
    HomeState& operator=(const HomeState&) = delete;

    QString coreErrorText;
    bool awaitingScreenRecording = false;
    bool awaitingAccessibility = false;
    bool awaitingInputMonitoring = false;
    bool updateCardDismissed = false;
    int leftPaneScroll = 0;
    std::shared_ptr<ServiceStopped> serviceStopped;
    std::shared_ptr<ConnectionPageState> connection;

private:
    // The window's engine may go first.
    QPointer<engine::Engine> engine_;
};

// The main window's Home tab: the left pane with the own ID, the one-time
// password and the attention card, and the connection page beside it. It
// also carries the main window's duties: the answers to the other windows,
// and a poll each second of the own ID, the core's error and whether the
// service is stopped.
class DesktopHomePage : public QWidget {
    Q_OBJECT
public:
    // A page built anew over `kept` carries on where the page that held it was.
    explicit DesktopHomePage(engine::Engine& engine, std::shared_ptr<HomeState> kept = {}, QWidget* parent = nullptr);
    ~DesktopHomePage() override;

    // Called with the left pane's content size about 300 ms after the cards
    // or the status line changed (incoming-only builds size the window by it).
    void setContentMeasured(std::function<void(QSize)> measured);

    const std::shared_ptr<HomeState>& state() const { return state_; }
    HomeCard currentCard() const { return card_; }
    QWidget* cardWidget() const { return cardWidget_; }
    // How often the cards area was built.
    int cardBuilds() const { return cardBuilds_; }
    QLineEdit* idField() const { return idField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QWidget* refreshButton() const { return refresh_; }
    QWidget* editButton() const { return edit_; }
    QWidget* idSettingsButton() const { return idSettings_; }
    QWidget* leftPane() const { return leftPane_; }
    QWidget* leftPaneContent() const { return content_; }
    ConnectionPage* connectionPage() const { return connectionPage_; }
    RemoteBlock* block() const { return block_; }
    // The latest poll, finished or not, and how many have finished.
    QFuture<void> lastCheck() const { return lastCheck_; }
    int checksDone() const { return checksDone_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildLeftPane();
    QWidget* buildTip();
    QWidget* buildIdBoard();
    QWidget* buildPasswordBoard();
    void rebuildPasswordBoard();
    void rebuildCards();
    void rebuildPluginEntries();
    QWidget* buildCard(HomeCard card);
    std::function<void()> askThenWatch(bool (bridge::PelloraImpl::*ask)(bool), bool* awaiting);
    void measureLater();
    QSize renderedContentSize() const;
    QFuture<void> homePeriodicCheck();
    void copyField(QLineEdit* field, bool allowed);

    engine::Engine& engine_;
    // A window's engine may go before its pages.
    QPointer<engine::Engine> engineAlive_;
    std::shared_ptr<HomeState> state_;
    BlockedFlag* inputBlocked_ = nullptr;
    bool incomingOnly_ = false;
    bool outgoingOnly_ = false;
    QTimer* periodicTimer_ = nullptr;
    QFuture<void> lastCheck_;
    int checksDone_ = 0;
    std::function<void(QSize)> measured_;

    QWidget* leftPane_ = nullptr;
    QWidget* content_ = nullptr;
    QLineEdit* idField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QWidget* refresh_ = nullptr;
    QWidget* edit_ = nullptr;
    QWidget* idSettings_ = nullptr;
    QWidget* passwordRow_ = nullptr;
    QVBoxLayout* cardsArea_ = nullptr;
    QVBoxLayout* pluginEntries_ = nullptr;
    QWidget* cardWidget_ = nullptr;
    HomeCard card_ = HomeCard::none;
    int cardBuilds_ = 0;
    ConnectionPage* connectionPage_ = nullptr;
    RemoteBlock* block_ = nullptr;
};

} // namespace app
