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
#include "models/shell/shell_env.h"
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
void showLoggingIn(ShellEnv& env, OverlayDialogManager& dm)
{
    QPointer<ShellEnv> e(&env);
    showLoading(&env, dm, QStringLiteral("Logging in..."), [e] {
        if (e) {
            closeConnection(e->engine());
        }
    });
}

struct ConnectDialogFields {
    bool osUsername = false;
    bool osPassword = false;
    bool password = false;
};

void showConnectDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dm, ConnectDialogFields fields,
                       const QString& osAccountDescTip, bool canRememberAccount, bool remembered)
{
    QPointer<ShellEnv> e(&env);
    QPointer<OverlayDialogManager> dmp(&dm);
    dm.dismissAll();
    dm.show([e, dmp, sessionId, fields, osAccountDescTip, canRememberAccount,
             remembered](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        ShellEnv& shell = *e;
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
                column->addWidget(dialogDescription(shell.translate(osAccountDescTip)));
            }
            user = new QLineEdit;
            user->setObjectName(QStringLiteral("osUsername"));
            DialogTextField::Options o;
            o.title = shell.translate(QStringLiteral("Username"));
            // The user name is typed first; the passwords below wait their turn.
            o.autoFocus = true;
            userField = new DialogTextField(o, user);
            column->addWidget(userField);
            osPassword = new QLineEdit;
            osPassword->setObjectName(QStringLiteral("osPassword"));
            column->addWidget(new PasswordWidget(&shell, osPassword, false));
            if (canRememberAccount) {
                rememberAccount = denseCheckBox(shell, QStringLiteral("remember_account_tip"), remembered);
                rememberAccount->setObjectName(QStringLiteral("rememberAccount"));
                column->addWidget(rememberAccount);
            }
            // Typing clears the error under the user name.
            QObject::connect(user, &QLineEdit::textChanged, userField, [userField] {
                userField->setErrorText(std::nullopt);
            });
        }
        if (user && fields.password) {
            column->addSpacing(12);
        }
        if (fields.password) {
            column->addWidget(dialogDescription(shell.translate(QStringLiteral("verify_pellora_password_tip"))));
            password = new QLineEdit;
            password->setObjectName(QStringLiteral("password"));
            column->addWidget(new PasswordWidget(&shell, password, user == nullptr));
            rememberPassword = denseCheckBox(shell, QStringLiteral("Remember password"), remembered);
            rememberPassword->setObjectName(QStringLiteral("rememberPassword"));
            column->addWidget(rememberPassword);
        }
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(e->engine());
            }
        };
        auto submit = [e, dmp, sessionId, close, user, osPassword, password, userField, rememberAccount,
                       rememberPassword] {
            if (!e) {
                return;
            }
            LoginFields f;
            if (user) {
                f.osUsername = user->text();
                f.osPassword = osPassword->text();
            }
            if (password) {
                f.password = password->text();
            }
            f.rememberAccount = rememberAccount && rememberAccount->isChecked();
            const LoginSubmit s = decideLoginSubmit(f);
            if (s.outcome == LoginSubmit::Outcome::emptyUsername) {
                userField->setErrorText(e->translate(QStringLiteral("Empty Username")));
                return;
            }
            if (s.outcome == LoginSubmit::Outcome::nothing) {
                return;
            }
            bridge::PelloraImpl& core = coreOf(e->engine());
            if (s.storeAccount) {
                core.sessionPeerOption(sessionId, QStringLiteral("os-username"), s.osUsername);
                core.sessionPeerOption(sessionId, QStringLiteral("os-password"), s.osPassword);
            }
            core.sessionLogin(sessionId, s.osUsername, s.osPassword, s.password,
                              rememberPassword && rememberPassword->isChecked());
            close(QVariant());
            if (dmp) {
                showLoggingIn(*e, *dmp);
            }
        };
        return twoButtonDialog(shell, dialogTitle(shell, QStringLiteral("Password Required"), QStringLiteral(":/assets/key.svg")), content, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), submit);
    });
}

void connectDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dm, ConnectDialogFields fields,
                   const QString& osAccountDescTip, bool canRememberAccount)
{
    const bool asks = fields.password || (canRememberAccount && fields.osUsername);
    if (!asks) {
        showConnectDialog(env, sessionId, dm, fields, osAccountDescTip, canRememberAccount, false);
        return;
    }
    QPointer<ShellEnv> e(&env);
    QPointer<OverlayDialogManager> dmp(&dm);
    const auto show = [e, dmp, sessionId, fields, osAccountDescTip, canRememberAccount](bool remembered) {
        if (e && dmp) {
            showConnectDialog(*e, sessionId, *dmp, fields, osAccountDescTip, canRememberAccount, remembered);
        }
    };
    coro::onResult(
        &dm, coreOf(env.engine()).sessionGetRemember(sessionId),
        [show](const std::optional<bool>& remembered) { show(remembered.value_or(false)); },
        [show](const QString& failure) {
            qCWarning(lcSession) << "session_get_remember:" << failure;
            show(false);
        });
}

} // namespace

void enterPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    connectDialog(env, sessionId, dialogManager, {false, false, true}, {}, true);
}

void enterUserLoginDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                          const QString& osAccountDescTip, bool canRememberAccount)
{
    connectDialog(env, sessionId, dialogManager, {true, true, false}, osAccountDescTip, canRememberAccount);
}

void enterUserLoginAndPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                     const QString& osAccountDescTip, bool canRememberAccount)
{
    connectDialog(env, sessionId, dialogManager, {true, true, true}, osAccountDescTip, canRememberAccount);
}

void enter2FaDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    QPointer<ShellEnv> e(&env);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.dismissAll();
    dialogManager.show([e, dmp, sessionId](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        ShellEnv& shell = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* code = new QLineEdit;
        code->setObjectName(QStringLiteral("code"));
        QPushButton* ok = nullptr;
        auto* field = new VerificationCodeField(&shell, CodeFieldRule::Kind::twoFactor, code, {}, {},
                                                shell.translate(QStringLiteral("Verification code")));
        column->addWidget(field);
        QCheckBox* trust = nullptr;
        if (coreOf(shell.engine()).sessionGetEnableTrustedDevices(sessionId)) {
            trust = denseCheckBox(shell, QStringLiteral("Trust this device"), false);
            trust->setObjectName(QStringLiteral("trustThisDevice"));
            column->addWidget(trust);
        }
        // Enter sends what was typed, ready or not.
        auto submit = [e, dmp, sessionId, close, code, trust] {
            if (!e) {
                return;
            }
            coreOf(e->engine()).sessionSend2Fa(sessionId, code->text().trimmed(), trust && trust->isChecked());
            close(QVariant());
            if (dmp) {
                showLoggingIn(*e, *dmp);
            }
        };
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(e->engine());
            }
        };
        ok = labelledButton(shell, QStringLiteral("OK"), submit);
        ok->setEnabled(false);
        QObject::connect(code, &QLineEdit::textChanged, ok, [ok, field] { ok->setEnabled(field->isReady()); });
        CustomAlertDialog::Options o;
        o.title = dialogTitle(shell, QStringLiteral("enter-2fa-title"));
        o.content = content;
        o.actions = {labelledButton(shell, QStringLiteral("Cancel"), cancel, true), ok};
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void wrongPasswordDialog(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                         const QString& type, const QString& title, const QString& text)
{
    QPointer<ShellEnv> e(&env);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.dismissAll();
    dialogManager.show([e, dmp, sessionId, type, title, text](std::function<void()>,
                                                               std::function<void(QVariant)> close) -> QObject* {
        auto cancel = [e, close] {
            close(QVariant());
            if (e) {
                closeConnection(e->engine());
            }
        };
        auto retry = [e, dmp, sessionId] {
            if (e && dmp) {
                enterPasswordDialog(*e, sessionId, *dmp);
            }
        };
        return twoButtonDialog(*e, nullptr, msgboxContent(e.data(), type, title, text), QStringLiteral("Cancel"), cancel,
                               QStringLiteral("Retry"), retry);
    });
}

void showWaitAcceptDialog(ShellEnv& env, const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager)
{
    dialogManager.dismissAll();
    showCancelOnlyBox(env, dialogManager, type, title, text);
}

void showCancelOnlyBox(ShellEnv& env, OverlayDialogManager& dialogManager, const QString& type, const QString& title,
                       const QString& text, const QString& tag)
{
    QPointer<ShellEnv> e(&env);
    dialogManager.show(
        [e, type, title, text](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto cancel = [e, close] {
                close(QVariant());
                if (e) {
                    closeConnection(e->engine());
                }
            };
            CustomAlertDialog::Options o;
            o.content = msgboxContent(e.data(), type, title, text);
            o.actions = {labelledButton(*e, QStringLiteral("Cancel"), cancel, true)};
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        tag);
}

void showOnBlockDialog(ShellEnv& env, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogManager)
{
    const QString id = sessionIdText(sessionId);
    if (!showsOnBlockNotice(id, [&dialogManager](const QString& tag) { return dialogManager.existing(tag); })) {
        return;
    }
    const QString shown = onBlockText(type, env.translate(text), env.translate(QStringLiteral("request_elevation_tip")));
    QPointer<ShellEnv> e(&env);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.show(
        [e, dmp, sessionId, type, title, shown](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto wait = [close] { close(QVariant()); };
            auto request = closeThenRequestElevation(*e, sessionId, *dmp, close);
            return twoButtonDialog(*e, nullptr, msgboxContent(e.data(), type, title, shown), QStringLiteral("Wait"), wait,
                                   QStringLiteral("Request Elevation"), request);
        },
        id + QLatin1Char('-') + type);
}

void showWindowsSessionsDialog(ShellEnv& env, const QString& title, const QString& text,
                               OverlayDialogManager& dialogManager, const QUuid& sessionId,
                               const QString& windowsSessionsJson)
{
    const WindowsSessions sessions = parseWindowsSessions(windowsSessionsJson);
    if (!sessions.error.isEmpty()) {
        qCWarning(lcSession) << "Windows sessions:" << sessions.error;
    }
    QPointer<ShellEnv> e(&env);
    dialogManager.dismissAll();
    dialogManager.show([e, title, text, sessionId, sessions](std::function<void()>,
                                                              std::function<void(QVariant)> close) -> QObject* {
        auto selected = std::make_shared<QString>(sessions.ids.value(0));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(msgboxContent(e.data(), QString(), title, text));
        auto* row = new QHBoxLayout;
        auto* combo = new ComboBox(sessions.ids, sessions.names, *selected, [selected](const QString& key) {
            *selected = key;
        });
        combo->setObjectName(QStringLiteral("windowsSessions"));
        row->addWidget(combo, 1);
        QPushButton* connectButton = labelledButton(*e, QStringLiteral("Connect"), [e, sessionId, selected, close] {
            if (e) {
                coreOf(e->engine()).sessionSendSelectedSessionId(sessionId, *selected);
            }
            close(QVariant());
        });
        // Nothing to choose: nothing to send.
        connectButton->setEnabled(!sessions.ids.isEmpty());
        row->addWidget(connectButton);
        column->addLayout(row);
        CustomAlertDialog::Options o;
        o.content = content;
        return new CustomAlertDialog(std::move(o));
    });
}

void clientClose(ShellEnv& env, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    MsgBoxArgs args;
    args.sessionId = sessionId;
    args.type = QStringLiteral("info");
    args.title = QStringLiteral("Close");
    args.text = QStringLiteral("Are you sure to close the connection?");
    msgBox(env, dialogManager, args);
}

} // namespace app
