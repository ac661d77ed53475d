#pragma once

#include "models/base/observable.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "models/state_model/toolbar_state.h"
#include "services/windows/multi_window_listener.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

class BlockableOverlay;
class BlockableOverlayState;
class CursorPaint;
class FFI;
class ImagePaint;
class MobileActionsOverlay;
class QualityMonitor;

// The page of a remote-desktop or camera tab. It owns the tab's session
// from the request to its disposal: it registers the session under the peer
// id, starts it, shows "Connecting...", lays out the frame view with the
// peer's cursor and the quality box inside the input regions, hosts the
// session's dialogs in its overlay, and ends the session when it goes,
// unless the tab was handed to another window.
//
// The session's dialogs sit above the toolbar until the peer information
// arrives, below it while the first image is awaited, and above the whole
// view once the image shows.
class SessionPage : public QWidget, public MultiWindowListener, public RemoteToolbarHost {
    Q_OBJECT
public:
    enum class DialogPlace { aboveToolbar, belowToolbar, wholeView };

    ~SessionPage() override;

    FFI& session() const { return *session_; }
    const QString& peerId() const { return peerId_; }
    bool isCamera() const { return viewCamera_; }
    ToolbarState& toolbarState() { return toolbar_; }
    BlockableOverlayState& overlayState() const { return *overlayState_; }
    DialogPlace dialogPlace() const { return place_; }
    BlockableOverlay* overlay() const { return overlay_; }
    ImagePaint* frameView() const { return frameView_; }
    CursorPaint* cursorPaint() const { return cursorPaint_; }
    QualityMonitor* qualityMonitor() const { return quality_; }
    MobileActionsOverlay* mobileActions() const;
    // The layer that holds the toolbar: it covers the toolbar's row and
    // handle only, so the pointer reaches the view everywhere else.
    QWidget* toolbarLayer() const { return toolbarLayer_; }
    RemoteToolbar* remoteToolbar() const { return remoteToolbar_; }
    ObservableBool& cursorOverImage() { return cursorOverImage_; }

    // The toolbar's hover callback; a later key replaces an earlier one and
    // only the registered key removes it.
    void registerImageHoverCallback(int key, std::function<void(bool)> callback) override;
    void removeImageHoverCallback(int key) override;

    // Ends the session once: its textures, dialogs and the core's session
    // (unless the tab was handed over), then the registry entry and the
    // peer's states while they are still this page's.
    void dispose();

    void onWindowFocus() override;
    void onWindowBlur() override;
    void onWindowMinimize() override;
    void onWindowMaximize() override;
    void onWindowRestore() override;
    void onWindowEnterFullScreen() override;
    void onWindowLeaveFullScreen() override;

signals:
    void dialogPlaceChanged(SessionPage::DialogPlace place);

protected:
    SessionPage(engine::Engine& engine, const QVariantMap& request, bool viewCamera, QWidget* parent);

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(const QVariantMap& request);
    void afterFirstLayout();
    void announceSelection();
    void updateLayers();
    void buildFrameView();
    void updateCursorPaint();
    void followDisplay(int display);
    void updateMobileActions();
    void renewOverlayState();
    void enterView();
    void leaveView(QPointF position);
    void hover(bool entered);
    void keepAwake(bool enable);
    void stopSystemKeyPropagate(bool stopped);
    void followWindow();
    void buildToolbar();
    void fitToolbarLayer();

    engine::Engine& engine_;
    QString peerId_;
    bool viewCamera_ = false;
    std::shared_ptr<FFI> session_;
    ToolbarState toolbar_;
    ObservableBool cursorOverImage_;
    BlockableOverlayState* overlayState_ = nullptr;
    DialogPlace place_ = DialogPlace::aboveToolbar;
    QWidget* body_ = nullptr;
    QWidget* viewStack_ = nullptr;
    QWidget* toolbarLayer_ = nullptr;
    QPointer<RemoteToolbar> remoteToolbar_;
    BlockableOverlay* overlay_ = nullptr;
    ImagePaint* frameView_ = nullptr;
    CursorPaint* cursorPaint_ = nullptr;
    QualityMonitor* quality_ = nullptr;
    QPointer<MobileActionsOverlay> mobile_;
    std::optional<int> imageHoverKey_;
    std::function<void(bool)> imageHoverCallback_;
    QPointer<QWidget> window_;
    bool disposed_ = false;
    bool awake_ = false;
};

// The page of a remote-desktop tab: keys over the view go to the peer, and
// the peer's cursor and shapes show over it.
class RemotePage : public SessionPage {
public:
    RemotePage(engine::Engine& engine, const QVariantMap& request, QWidget* parent = nullptr)
        : SessionPage(engine, request, false, parent)
    {
    }
};

} // namespace app
