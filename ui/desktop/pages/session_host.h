#pragma once

#include "main/window_kinds.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

class FFI;
class OverlayLayer;

// Hosts a remote-desktop or camera window's session until its page is
// built: the session object under the peer id, the peer's shared states,
// the dialogs on the window's overlay, the start with the request's values,
// the window's fallback event switch and a tab controller with the one tab.
// It lives in the window's registry, so rebuilding the page keeps the
// session; closing the tab or the window ends it.
class SessionHost : public QObject {
    Q_OBJECT
public:
    SessionHost(engine::Engine& engine, const RoleDecision& decision, bool viewCamera);
    ~SessionHost() override;

    FFI& session() const { return *session_; }
    const QString& peerId() const { return peerId_; }
    // A page for the window; the dialogs move onto its overlay.
    QWidget* buildPage();
    // Ends the session once: the core's session unless the tab was handed
    // over, the registry entry and the peer's states.
    void dispose();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    engine::Engine& engine_;
    QString peerId_;
    std::shared_ptr<FFI> session_;
    QPointer<OverlayLayer> overlay_;
    QPointer<QWidget> window_;
    bool viewCamera_ = false;
    bool disposed_ = false;
};

// The page factory of the remote-desktop and camera rows.
WindowKind::PageFactory sessionHostPage(bool viewCamera);

} // namespace app
