/*
 * Declares the widget side of two interfaces the session models use, SessionDialogs and
 * LocalClipboard, so that the models need no widget code. The view keeps no state about open
 * dialogs; it holds only the engine, and each call names the manager that is to show the box.
 * provideSessionDialogs has to run before a model looks either interface up in the registry.
 */
#pragma once

#include "models/session/session_dialogs.h"

namespace engine {
class Engine;
}

namespace app {

// The window's dialogs for its session models: the login and elevation
// dialogs, the standard boxes and the session's own boxes, each shown with
// the window's shell services.
class SessionDialogsView : public SessionDialogs {
public:
    // Stores the reference and does nothing else, so the view can be made before any dialog or
    // window widget exists.
    explicit SessionDialogsView(engine::Engine& engine) : engine_(engine) {}

    void wrongPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager, const QString& type,
                             const QString& title, const QString& text) override;
    void enter2FaDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager) override;
    void enterPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager) override;
    void enterUserLoginDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                              const QString& osAccountDescTip, bool canRememberAccount) override;
    void enterUserLoginAndPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                         const QString& osAccountDescTip, bool canRememberAccount) override;
    void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                              OverlayDialogManager& dialogManager) override;
    void showOnBlockDialog(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                           OverlayDialogManager& dialogManager) override;
    void showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager, const QString& type) override;
    void showElevationError(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                            OverlayDialogManager& dialogManager) override;
    void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogManager,
                                   const QUuid& sessionId, const QString& windowsSessions) override;

    void msgBox(OverlayDialogManager& dialogManager, const SessionMsgBox& box) override;
    // Passes on the string app::showLoading returns.
    QString showLoading(OverlayDialogManager& dialogManager, const QString& text,
                        std::function<void()> onCancel) override;
    // An empty text gives a loading toast, and a type containing "error" an error toast.
    void showToast(const QString& type, const QString& text, int durationMs) override;

    // reconnect gets true from the relay button and false from Retry. It is copied into the
    // buttons, so what it captures must stay valid while the box is open.
    void showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                             OverlayDialogManager& dialogManager, std::function<void(bool forceRelay)> reconnect) override;
    void showWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                             OverlayDialogManager& dialogManager) override;
    void showScreenshotActions(const QUuid& sessionId, OverlayDialogManager& dialogManager) override;
    // The answer does not come back through this call; it goes to answerPrinterRequest with the
    // same session, job id and path.
    void showPrinterRequest(const QUuid& sessionId, OverlayDialogManager& dialogManager, int jobId,
                            const QString& path, const PrinterOptions& options) override;

private:
    // Not owned, and it must outlive the view. Callbacks that may run later take a QPointer made
    // from it.
    engine::Engine& engine_;
};

// The window's clipboard for its models.
class QtClipboard : public LocalClipboard {
public:
    // Does nothing when the application has no clipboard.
    void setText(const QString& text) override;
};

// Puts the dialogs and the clipboard into the window's registry, unless a
// window built earlier did.
void provideSessionDialogs(engine::Engine& engine);

} // namespace app
