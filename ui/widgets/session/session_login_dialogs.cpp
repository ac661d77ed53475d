/*
 * Builds the boxes that take a remote session through sign-in and on to its close question. The
 * three credential entry points funnel through connectDialog, which looks up the remembered flag
 * when the form needs it, then showConnectDialog, which assembles one form from the parts asked
 * for. Submitting hands the values to the core and puts up the busy box; cancelling closes the box
 * and then the connection. Button handlers run long after the opening function has returned, so
 * they hold the engine and the dialog manager through QPointers. The cancel-only box and the
 * elevation notice leave other open dialogs in place.
 */
#include "widgets/session/session_login_dialogs.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/combo_box.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/dialog/show_loading.h"
#include "models/base/log_categories.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/session_dialog_rules.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace app {
namespace {


// After a credential went out: the busy box until the session's next box.
void showLoggingIn(engine::Engine& engine, OverlayDialogManager& dm)
{
    // The callback given to showLoading can outlive the engine. A QPointer turns null when its
    // object is deleted, so a late call then does nothing instead of using a dead reference.
    QPointer<engine::Engine> e(&engine);
    showLoading(&engine, dm, QStringLiteral("Logging in..."), [e] {
        if (e) {
            closeConnection(*e);
        }
    });
}

// Which parts the form gets. The OS account block needs both OS flags; one alone adds nothing. The
// callers below use {false, false, true}, {true, true, false} and {true, true, true}.
struct ConnectDialogFields {
    bool osUsername = false;
    bool osPassword = false;
    bool password = false;
};

// Builds the OS account block, the connection password, or both. Widgets of a part that was not
// asked for stay null, and submit tests those pointers to learn what it may read. The remembered
// flag is only the starting tick of the check boxes; what the user leaves ticked is what counts on
// OK.
void showConnectDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dm,
                       ConnectDialogFields fields, const QString& osAccountDescTip, bool canRememberAccount,
                       bool remembered)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dm);
    // Clears the stack before the form opens. The wrong-password box depends on this: its Retry
    // handler does not close the box itself.
    dm.dismissAll();
    dm.show([e, dmp, sessionId, fields, osAccountDescTip, canRememberAccount,
             remembered](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        QLineEdit* user = nullptr;
        QLineEdit* osPassword = nullptr;
        QLineEdit* password = nullptr;
        DialogTextField* userField = nullptr;
        QCheckBox* rememberAccount = nullptr;
        QCheckBox* rememberPassword = nullptr;
        if (fields.osUsername && fields.osPassword) {
            if (!osAccountDescTip.isEmpty()) {
                column->addWidget(dialogDescription(translate(eng, osAccountDescTip)));
            }
            user = new QLineEdit;
            user->setObjectName(QStringLiteral("osUsername"));
            DialogTextField::Options o;
            o.title = translate(eng, QStringLiteral("Username"));
            // The user name is typed first; the passwords below wait their turn.
            o.autoFocus = true;
            userField = new DialogTextField(o, user);
            column->addWidget(userField);
            osPassword = new QLineEdit;
            osPassword->setObjectName(QStringLiteral("osPassword"));
            column->addWidget(new PasswordWidget(&eng, osPassword, false));
            // Without the caller's permission there is no check box, the pointer stays null, and
            // submit reads that as an account not to be remembered.
            if (canRememberAccount) {
                rememberAccount = denseCheckBox(eng, QStringLiteral("remember_account_tip"), remembered);
                rememberAccount->setObjectName(QStringLiteral("rememberAccount"));
                column->addWidget(rememberAccount);
            }
            // Typing clears the error under the user name.
            QObject::connect(user, &QLineEdit::textChanged, userField, [userField] {
                userField->setErrorText(std::nullopt);
            });
        }
        // The gap separates two blocks, so it is added only when both are present.
        if (user && fields.password) {
            column->addSpacing(12);
        }
        if (fields.password) {
            column->addWidget(dialogDescription(translate(eng, QStringLiteral("verify_pellora_password_tip"))));
            password = new QLineEdit;
            password->setObjectName(QStringLiteral("password"));
            // The password takes the focus only when no user name field stands above it: true for
            // enterPasswordDialog, false for the combined form.
            column->addWidget(new PasswordWidget(&eng, password, user == nullptr));
            rememberPassword = denseCheckBox(eng, QStringLiteral("Remember password"), remembered);
            rememberPassword->setObjectName(QStringLiteral("rememberPassword"));
            column->addWidget(rememberPassword);
        }
        // The box goes before the connection, because closing the connection also closes the tab
        // that the box belongs to.
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(*e);
            }
        };
        auto submit = [e, dmp, sessionId, close, user, osPassword, password, userField, rememberAccount,
                       rememberPassword] {
            if (!e) {
                return;
            }
            // Parts the form does not have keep the defaults of LoginFields, so the decision below
            // works on one structure for all three forms.
            LoginFields f;
            if (user) {
                f.osUsername = user->text();
                f.osPassword = osPassword->text();
            }
            if (password) {
                f.password = password->text();
            }
            f.rememberAccount = rememberAccount && rememberAccount->isChecked();
            // Two outcomes return early and leave the form open with the typed text intact:
            // emptyUsername shows an error, nothing stays silent. The first must come only from a
            // form with the OS block, since userField is null without it.
            const LoginSubmit s = decideLoginSubmit(f);
            if (s.outcome == LoginSubmit::Outcome::emptyUsername) {
                userField->setErrorText(translate(*e, QStringLiteral("Empty Username")));
                return;
            }
            if (s.outcome == LoginSubmit::Outcome::nothing) {
                return;
            }
            bridge::PelloraImpl& core = coreOf(*e);
            // The account is saved as two peer options before the login is sent. Both calls use
            // the values in s, the result of the decision, so what is stored and what is sent
            // cannot differ.
            if (s.storeAccount) {
                core.sessionPeerOption(sessionId, QStringLiteral("os-username"), s.osUsername);
                core.sessionPeerOption(sessionId, QStringLiteral("os-password"), s.osPassword);
            }
            // The remember box for the password exists only beside the password field, so a form
            // with the OS account alone passes false here.
            core.sessionLogin(sessionId, s.osUsername, s.osPassword, s.password,
                              rememberPassword && rememberPassword->isChecked());
            // The texts were copied out of the fields above, so the form can close now. The busy
            // box opens after that, which keeps this close from having anything to do with it.
            close(QVariant());
            if (dmp) {
                showLoggingIn(*e, *dmp);
            }
        };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Password Required"), QStringLiteral(":/assets/key.svg")), content, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), submit);
    });
}

// Decides whether the remembered flag must be fetched before the form is built. A password always
// needs it; an OS account needs it only if it may be remembered. With {true, true, false} and
// canRememberAccount false, asks is false and the form opens at once. With canRememberAccount true
// the same form waits for the core's answer, because its check box needs a starting state.
void connectDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dm, ConnectDialogFields fields,
                   const QString& osAccountDescTip, bool canRememberAccount)
{
    const bool asks = fields.password || (canRememberAccount && fields.osUsername);
    if (!asks) {
        showConnectDialog(engine, sessionId, dm, fields, osAccountDescTip, canRememberAccount, false);
        return;
    }
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dm);
    const auto show = [e, dmp, sessionId, fields, osAccountDescTip, canRememberAccount](bool remembered) {
        // The answer arrives later, when the session may already be closed, so both pointers are
        // tested again before the form is built.
        if (e && dmp) {
            showConnectDialog(*e, sessionId, *dmp, fields, osAccountDescTip, canRememberAccount, remembered);
        }
    };
    // A missing value and a failed call both count as not remembered. The form opens in either
    // case, so a failed lookup costs the user a tick and not the chance to sign in.
    coro::onResult(
        &dm, coreOf(engine).sessionGetRemember(sessionId),
        [show](const std::optional<bool>& remembered) { show(remembered.value_or(false)); },
        [show](const QString& failure) {
            qCWarning(lcSession) << "session_get_remember:" << failure;
            show(false);
        });
}

} // namespace

void enterPasswordDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    // The last argument has no effect on this form: canRememberAccount matters only together with
    // the OS account block, which is left out here.
    connectDialog(engine, sessionId, dialogManager, {false, false, true}, {}, true);
}

void enterUserLoginDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                          const QString& osAccountDescTip, bool canRememberAccount)
{
    connectDialog(engine, sessionId, dialogManager, {true, true, false}, osAccountDescTip, canRememberAccount);
}

void enterUserLoginAndPasswordDialog(engine::Engine& engine, const QUuid& sessionId,
                                     OverlayDialogManager& dialogManager, const QString& osAccountDescTip,
                                     bool canRememberAccount)
{
    // The password flag alone forces the lookup here, even when canRememberAccount is false. In
    // that case the flag sets only the password's check box.
    connectDialog(engine, sessionId, dialogManager, {true, true, true}, osAccountDescTip, canRememberAccount);
}

void enter2FaDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.dismissAll();
    dialogManager.show([e, dmp, sessionId](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* code = new QLineEdit;
        code->setObjectName(QStringLiteral("code"));
        QPushButton* ok = nullptr;
        auto* field = new VerificationCodeField(&eng, CodeFieldRule::Kind::twoFactor, code, {}, {},
                                                translate(eng, QStringLiteral("Verification code")));
        column->addWidget(field);
        QCheckBox* trust = nullptr;
        // The trust box is built only when the core reports the feature as enabled for this
        // session. Otherwise trust stays null and submit sends false.
        if (coreOf(eng).sessionGetEnableTrustedDevices(sessionId)) {
            trust = denseCheckBox(eng, QStringLiteral("Trust this device"), false);
            trust->setObjectName(QStringLiteral("trustThisDevice"));
            column->addWidget(trust);
        }
        // Enter sends what was typed, ready or not.
        auto submit = [e, dmp, sessionId, close, code, trust] {
            if (!e) {
                return;
            }
            // Spaces around a pasted code are dropped, so " 123456 " is sent as "123456".
            coreOf(*e).sessionSend2Fa(sessionId, code->text().trimmed(), trust && trust->isChecked());
            close(QVariant());
            if (dmp) {
                showLoggingIn(*e, *dmp);
            }
        };
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(*e);
            }
        };
        ok = labelledButton(eng, QStringLiteral("OK"), submit);
        // The field starts empty, so OK starts disabled, and each edit asks the field again
        // whether the code is complete. This gate covers the button only, not the onSubmit path
        // set below.
        ok->setEnabled(false);
        QObject::connect(code, &QLineEdit::textChanged, ok, [ok, field] { ok->setEnabled(field->isReady()); });
        CustomAlertDialog::Options o;
        o.title = dialogTitle(eng, QStringLiteral("enter-2fa-title"));
        o.content = content;
        o.actions = {labelledButton(eng, QStringLiteral("Cancel"), cancel, true), ok};
        // The button and the dialog share the same handlers, so either way of confirming sends the
        // code and either way of cancelling ends the connection.
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void wrongPasswordDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                         const QString& type, const QString& title, const QString& text)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.dismissAll();
    dialogManager.show([e, dmp, sessionId, type, title, text](std::function<void()>,
                                                               std::function<void(QVariant)> close) -> QObject* {
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(*e);
            }
        };
        // Leaves the closing to the password form, which dismisses all dialogs as it opens. This
        // box therefore stays up while the remembered flag is being looked up, and the user does
        // not face an empty screen in between.
        auto retry = [e, dmp, sessionId] {
            if (e && dmp) {
                enterPasswordDialog(*e, sessionId, *dmp);
            }
        };
        return twoButtonDialog(*e, nullptr, msgboxContent(e.data(), type, title, text), QStringLiteral("Cancel"), cancel,
                               QStringLiteral("Retry"), retry);
    });
}

void showWaitAcceptDialog(engine::Engine& engine, const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager)
{
    // showCancelOnlyBox adds to the stack without clearing it, so the clearing has to happen here
    // first.
    dialogManager.dismissAll();
    showCancelOnlyBox(engine, dialogManager, type, title, text);
}

void showCancelOnlyBox(engine::Engine& engine, OverlayDialogManager& dialogManager, const QString& type,
                       const QString& title, const QString& text, const QString& tag)
{
    QPointer<engine::Engine> e(&engine);
    dialogManager.show(
        [e, type, title, text](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto cancel = [e, close] {
                close(QVariant());
                if (e) {
                    closeConnection(*e);
                }
            };
            CustomAlertDialog::Options o;
            o.content = msgboxContent(e.data(), type, title, text);
            o.actions = {labelledButton(*e, QStringLiteral("Cancel"), cancel, true)};
            // The button and the dialog's own cancel run the same handler, so the box cannot be
            // dismissed while the connection stays open.
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        tag);
}

void showOnBlockDialog(engine::Engine& engine, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogManager)
{
    const QString id = sessionIdText(sessionId);
    // The rule gets the session id and a way to look up open dialogs by tag, and may decide that
    // no notice is needed. It must run before show, since the new box registers under a tag
    // itself.
    if (!showsOnBlockNotice(id, [&dialogManager](const QString& tag) { return dialogManager.existing(tag); })) {
        return;
    }
    // Both texts are translated before they are combined, so onBlockText receives finished
    // sentences and picks by type.
    const QString shown = onBlockText(type, translate(engine, text), translate(engine, QStringLiteral("request_elevation_tip")));
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.show(
        [e, dmp, sessionId, type, title, shown](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            // Wait only puts the notice away. Unlike Cancel in the sign-in boxes, it leaves the
            // connection alone.
            auto wait = [close] { close(QVariant()); };
            auto request = closeThenRequestElevation(*e, sessionId, *dmp, close);
            return twoButtonDialog(*e, nullptr, msgboxContent(e.data(), type, title, shown), QStringLiteral("Wait"), wait,
                                   QStringLiteral("Request Elevation"), request);
        },
        id + QLatin1Char('-') + type);
}

void showWindowsSessionsDialog(engine::Engine& engine, const QString& title, const QString& text,
                               OverlayDialogManager& dialogManager, const QUuid& sessionId,
                               const QString& windowsSessionsJson)
{
    // A parse error is logged but does not stop the dialog. It opens with the ids that were read,
    // and with none of them Connect stays disabled.
    const WindowsSessions sessions = parseWindowsSessions(windowsSessionsJson);
    if (!sessions.error.isEmpty()) {
        qCWarning(lcSession) << "Windows sessions:" << sessions.error;
    }
    QPointer<engine::Engine> e(&engine);
    dialogManager.dismissAll();
    dialogManager.show([e, title, text, sessionId, sessions](std::function<void()>,
                                                              std::function<void(QVariant)> close) -> QObject* {
        // The choice is shared because the combo box writes it and the Connect handler reads it
        // later. It starts at the first id, so Connect works without touching the list; value(0)
        // gives an empty string for an empty list where indexing would be out of range.
        auto selected = std::make_shared<QString>(sessions.ids.value(0));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(msgboxContent(e.data(), QString(), title, text));
        auto* row = new QHBoxLayout;
        // Ids and names are matched by position, and the callback receives the id, which is what
        // the core expects.
        auto* combo = new ComboBox(sessions.ids, sessions.names, *selected, [selected](const QString& key) {
            *selected = key;
        });
        combo->setObjectName(QStringLiteral("windowsSessions"));
        row->addWidget(combo, 1);
        QPushButton* connectButton = labelledButton(*e, QStringLiteral("Connect"), [e, sessionId, selected, close] {
            if (e) {
                coreOf(*e).sessionSendSelectedSessionId(sessionId, *selected);
            }
            close(QVariant());
        });
        // Nothing to choose: nothing to send.
        connectButton->setEnabled(!sessions.ids.isEmpty());
        row->addWidget(connectButton);
        column->addLayout(row);
        // No actions or cancel handler are set: the button that answers this dialog sits in the
        // content, next to the combo box.
        CustomAlertDialog::Options o;
        o.content = content;
        return new CustomAlertDialog(std::move(o));
    });
}

void clientClose(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    // Only the question is prepared here. What follows from the answer is left to msgBox, which
    // gets the session id for that.
    MsgBoxArgs args;
    args.sessionId = sessionId;
    args.type = QStringLiteral("info");
    args.title = QStringLiteral("Close");
    args.text = QStringLiteral("Are you sure to close the connection?");
    msgBox(engine, dialogManager, args);
}

} // namespace app
