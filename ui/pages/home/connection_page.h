#pragma once

#include "models/peers/peer.h"
#include "services/windows/multi_window_listener.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class AllPeersLoader;
class SuggestionList;
class IDTextEditingController;
class TextEditingController;

// The remote-ID box's values, registered in the window's registry so that
// `connect` writes every ID the main window connects to into the box. They
// live with the home tab's state, so a rebuilt page shows what was typed.
class ConnectionPageState {
public:
    explicit ConnectionPageState(engine::Engine& engine);
    ~ConnectionPageState();
    ConnectionPageState(const ConnectionPageState&) = delete;
    ConnectionPageState& operator=(const ConnectionPageState&) = delete;

    std::shared_ptr<IDTextEditingController> idValue;
    std::shared_ptr<TextEditingController> fieldValue;
    // The last remote ID is asked for once, by the first page.
    bool lastRemoteIdAsked = false;

private:
    QPointer<engine::Engine> engine_;
};

// The right side of the home tab: the card with the remote-ID box, its
// suggestions from the known peers, "Connect" and the menu of the other
// session kinds; the peer tabs under it; and the status line unless the
// build only connects out.
class ConnectionPage : public QWidget, public MultiWindowListener {
    Q_OBJECT
public:
    // A page over a kept `state` shows its values; without one it has its own.
    explicit ConnectionPage(engine::Engine& engine, std::shared_ptr<ConnectionPageState> state = {},
                            QWidget* parent = nullptr);
    ~ConnectionPage() override;

    QLineEdit* idBox() const { return box_; }
    QPushButton* connectButton() const { return connect_; }
    QToolButton* moreButton() const { return more_; }
    // The suggestion list under the box; hidden while there is none.
    SuggestionList* suggestionList() const { return list_; }
    const PeerList& suggestions() const { return suggestions_; }
    bool menuOpen() const { return menuOpen_; }
    // The menu of the other kinds (the application's popup menu), open at
    // `globalPos` until it closes.
    QWidget* openMenu(const QPoint& globalPos);

    void onConnect(bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false);
    // Finishes once the last remote ID was asked for and, when the box was
    // still empty, shown; at once when the box had an ID at start.
    QFuture<void> lastRemoteIdFetched() const { return lastRemoteIdFetched_; }

    // The main window's events: the core hears of every close request, and
    // the resize edges go in full screen.
    void onWindowClose() override;
    void onWindowEnterFullScreen() override;
    void onWindowLeaveFullScreen() override;

    // The page clips rather than holding the window wide.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildCard();
    void onEdited(const QString& text);
    void updateSuggestions();
    void showSuggestions();
    void selectPeer(const PeerPtr& peer);
    QFuture<void> fetchLastRemoteId();
    void paintArrow();

    engine::Engine& engine_;
    // A window's engine may go before its pages.
    QPointer<engine::Engine> engineAlive_;
    std::shared_ptr<ConnectionPageState> state_;
    std::shared_ptr<IDTextEditingController> idValue_;
    std::shared_ptr<TextEditingController> fieldValue_;
    std::unique_ptr<AllPeersLoader> loader_;
    QLineEdit* box_ = nullptr;
    QPushButton* connect_ = nullptr;
    QToolButton* more_ = nullptr;
    SuggestionList* list_ = nullptr;
    PeerList suggestions_;
    QString lastEdit_;
    bool menuOpen_ = false;
    QFuture<void> lastRemoteIdFetched_;
};

} // namespace app
