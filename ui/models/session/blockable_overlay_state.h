#pragma once

#include "models/shell/overlay_dialog_manager.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace app {

class FFI;

// What a session overlay offers its key holder: the dialog layer and a place
// for floating windows above the middle layer. The view implements it, so
// the state (and the models that keep it) need no widgets.
class SessionOverlayTarget : public OverlayHost {
public:
    // `window` is a widget; it stays where it is put until removed.
    virtual void insertFloating(QObject* window) = 0;
    virtual void removeFloating(QObject* window) = 0;
};

// The key of a session's overlay. Dialogs and floating windows go to the
// overlay built for it; the middle layer of that overlay swallows pointer
// downs while `middleBlocked` is set, so a floating window that holds the
// pointer focus gets it back to the view with one click that the peer never
// sees.
class BlockableOverlayState : public QObject, public OverlayHost {
    Q_OBJECT
public:
    explicit BlockableOverlayState(QObject* parent = nullptr);
    ~BlockableOverlayState() override;

    bool middleBlocked() const { return middleBlocked_; }
    // Listeners hear only real changes.
    void setMiddleBlocked(bool blocked);
    // Called with the new value after every change, while `context` lives.
    void addMiddleBlockedListener(QObject* context, std::function<void(bool)> listener);

    // Run by a pointer down on the middle layer.
    const std::function<void()>& onMiddleBlocked() const { return onMiddleBlocked_; }
    void setOnMiddleBlocked(std::function<void()> callback) { onMiddleBlocked_ = std::move(callback); }

    // Makes this the overlay of the session's dialogs; a pointer down on the
    // middle layer then clears the block.
    void applyFfi(FFI& session);

    // The overlay built for this key, if any.
    SessionOverlayTarget* target() const { return target_; }
    // Called by the overlay when it is built and when it goes; floating
    // windows inserted before it existed move in when it attaches.
    void attach(SessionOverlayTarget* target);
    void detach(SessionOverlayTarget* target);

    // OverlayHost: forwards to the attached overlay; without one a dialog
    // has nowhere to show and insert answers nothing.
    QObject* insert(const Entry& entry) override;
    void remove(QObject* entry) override;
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override;
    void removeBackInterceptor(const QString& name) override;

    void insertFloating(QObject* window);
    void removeFloating(QObject* window);

signals:
    void middleBlockedChanged(bool blocked);

private:
    bool middleBlocked_ = false;
    std::function<void()> onMiddleBlocked_;
    SessionOverlayTarget* target_ = nullptr;
    std::vector<QPointer<QObject>> pendingFloating_;
    QPointer<FFI> session_;
};

} // namespace app
