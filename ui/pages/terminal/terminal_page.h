#pragma once

#include "models/terminal/terminal_connection_manager.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace engine {
class Engine;
}

namespace app {

class FFI;
class OverlayLayer;
class TerminalModel;
class TerminalView;

// One remote terminal in a tab: the terminal view of its model, over the
// peer's terminal session that this window's tabs of that peer share. The
// first tab of a peer shows "Connecting..." until the peer answers; a
// further tab opens its terminal at once. Its end lets go of the session,
// which the last tab of the peer closes.
class TerminalPage : public QWidget {
    Q_OBJECT
public:
    // Terminal `terminalId` of the peer `start` names, connecting with its values.
    TerminalPage(engine::Engine& engine, const SessionStart& start, int terminalId, QWidget* parent = nullptr);
    ~TerminalPage() override;

    FFI& session() { return *session_; }
    TerminalModel& model() { return *model_; }
    TerminalView* view() const { return view_; }

signals:
    // Cancel on "Connecting...": whoever shows the page closes its tab.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void afterFirstFrame();

    engine::Engine& engine_;
    QString id_;
    int terminalId_;
    std::shared_ptr<FFI> session_;
    std::shared_ptr<TerminalModel> model_;
    TerminalView* view_ = nullptr;
    QPointer<OverlayLayer> overlay_;
};

} // namespace app
