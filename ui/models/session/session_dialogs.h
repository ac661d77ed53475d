#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class OverlayDialogManager;
struct PrinterOptions;

// A standard message box as the session model asks for it.
struct SessionMsgBox {
    QUuid sessionId;
    QString type;
    QString title;
    QString text;
    QString link;
    std::optional<bool> hasCancel;
    // Set for a box that may reconnect: what "Reconnect" does, and the seconds
    // its count-down starts from.
    std::function<void(OverlayDialogManager&, const QUuid&, bool forceRelay)> reconnect;
    std::optional<int> reconnectTimeout;
};

// The dialogs a session model opens. Models stay free of widgets: the views
// of a window put one implementation into its registry (like the overlay
// host of a dialog manager), and the session's event switch finds it there.
// Every dialog goes into the dialog manager it is given.
class SessionDialogs {
public:
    virtual ~SessionDialogs() = default;

    // Login and action dialogs of a session.
    virtual void wrongPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager, const QString& type,
                                     const QString& title, const QString& text) = 0;
    virtual void enter2FaDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager) = 0;
    virtual void enterPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager) = 0;
    virtual void enterUserLoginDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                      const QString& osAccountDescTip, bool canRememberAccount) = 0;
    virtual void enterUserLoginAndPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                                 const QString& osAccountDescTip, bool canRememberAccount) = 0;
    virtual void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                      OverlayDialogManager& dialogManager) = 0;
    virtual void showOnBlockDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                   const QString& text, OverlayDialogManager& dialogManager) = 0;
    virtual void showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                   const QString& type) = 0;
    virtual void showElevationError(const QUuid& sessionId, const QString& type, const QString& title,
                                    const QString& text, OverlayDialogManager& dialogManager) = 0;
    virtual void showWindowsSessionsDialog(const QString& title, const QString& text,
                                           OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                           const QString& windowsSessions) = 0;

    // The shell's boxes.
    virtual void msgBox(OverlayDialogManager& dialogManager, const SessionMsgBox& box) = 0;
    // The progress dialog; answers its tag.
    virtual QString showLoading(OverlayDialogManager& dialogManager, const QString& text,
                                std::function<void()> onCancel) = 0;
    // A short notice over the window: a loading one for an empty text, red
    // for a type holding "error"; one at a time, closed by a click.
    virtual void showToast(const QString& type, const QString& text, int durationMs) = 0;

    // The session's own boxes.
    virtual void showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                     const QString& text, OverlayDialogManager& dialogManager,
                                     std::function<void(bool forceRelay)> reconnect) = 0;
    // The waiting-for-image box under its tag; its Cancel closes the connection.
    virtual void showWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                     const QString& text, OverlayDialogManager& dialogManager) = 0;
    // The screenshot actions: save as, copy, drop.
    virtual void showScreenshotActions(const QUuid& sessionId, OverlayDialogManager& dialogManager) = 0;
    // The incoming print job of the peer.
    virtual void showPrinterRequest(const QUuid& sessionId, OverlayDialogManager& dialogManager, int jobId,
                                    const QString& path, const PrinterOptions& options) = 0;
};

// The local clipboard, which models may write but not reach themselves.
class LocalClipboard {
public:
    virtual ~LocalClipboard() = default;
    virtual void setText(const QString& text) = 0;
};

// Single-shot timers of a session model, replaceable by a fake clock in tests.
class SessionTimers {
public:
    // Cancels the timer when it goes, unless it fired already.
    class Handle {
    public:
        virtual ~Handle() = default;
    };
    virtual ~SessionTimers() = default;
    virtual std::unique_ptr<Handle> start(int milliseconds, std::function<void()> fire) = 0;
};

// Timers on the window's event loop.
std::shared_ptr<SessionTimers> loopTimers();

} // namespace app
