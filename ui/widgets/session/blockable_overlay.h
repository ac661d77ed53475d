#pragma once

#include "models/session/blockable_overlay_state.h"

#include <QPointer>
#include <QWidget>

namespace app {

class BackInterceptorStack;
class OverlayLayer;

// A session view with its overlay, bottom first: the view, the middle layer
// (a transparent catcher, there only while the state's `middleBlocked` is
// set), then the floating windows and the dialogs in the order they came.
class BlockableOverlay : public QWidget, public SessionOverlayTarget {
    Q_OBJECT
public:
    // Takes `underlying` as its bottom child; dialogs' back interceptors go
    // onto `stack` (the window's).
    BlockableOverlay(QWidget* underlying, BlockableOverlayState& state, BackInterceptorStack* stack,
                     QWidget* parent = nullptr);
    ~BlockableOverlay() override;

    // The key moves to a new state: dialogs and floating windows shown from
    // then on go through it, and the middle layer follows its flag.
    void setState(BlockableOverlayState& state);
    BlockableOverlayState* state() const { return state_; }
    // Moves the dialog layer, with its dialogs, into `host` right under
    // `below` (on top without one); a null host brings it back above the
    // middle layer. The page uses this to show dialogs above or below its
    // toolbar while the session starts.
    void placeDialogs(QWidget* host, QWidget* below = nullptr);

    QWidget* underlying() const { return underlying_; }
    QWidget* middleLayer() const { return middle_; }
    OverlayLayer* dialogLayer() const { return dialogs_; }

    QObject* insert(const Entry& entry) override;
    void remove(QObject* entry) override;
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override;
    void removeBackInterceptor(const QString& name) override;
    void insertFloating(QObject* window) override;
    void removeFloating(QObject* window) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restackDialogs();

    QPointer<BlockableOverlayState> state_;
    QMetaObject::Connection stateFlag_;
    QPointer<QWidget> dialogHost_;
    QPointer<QWidget> dialogBelow_;
    QPointer<QWidget> underlying_;
    QWidget* middle_ = nullptr;
    OverlayLayer* dialogs_ = nullptr;
};

} // namespace app
