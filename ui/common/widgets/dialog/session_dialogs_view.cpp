/*
 * Builds the dialogs a remote session needs, from login prompts to print jobs, and sends the
 * user's answers back. A method hands the OverlayDialogManager a builder, which receives a close
 * function and returns a CustomAlertDialog; its buttons then call the global FFI object or the
 * core behind PlatformFFI. Some methods first dismiss the open dialogs, others add a tag that
 * names the dialog. Builders and buttons run later than the method, so they hold the engine and
 * the manager through QPointer. provideSessionDialogs puts the view into the engine's registry.
 */
#include "common/widgets/dialog/session_dialogs_view.h"

#include "bridge/pellora_impl.h"
#include "common/widgets/dialog/custom_alert_dialog.h"
#include "common/widgets/dialog/msgbox.h"
#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/dialog/show_loading.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/logging/log_categories.h"
#include "models/model/ffi.h"
#include "models/platform_model/platform_ffi.h"
#include "models/printer_model/printer_model.h"
#include "models/shell/shell_env.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

using Close = std::function<void(QVariant)>;

// This text starts the tags of a session's dialogs, for example id + "-wait-uac". Code that shows
// a dialog and code that looks for it with existing() must build the tag in the same way, or the
// lookup finds nothing.
QString idText(const QUuid& sessionId)
{
    return sessionId.toString(QUuid::WithoutBraces);
}

// One button: the role is its object name, so tests and styles find it.
QPushButton* button(ShellEnv* env, const QString& label, std::function<void()> pressed, bool outline = false)
{
    QPushButton* b = dialogButton(env, label, std::move(pressed), outline);
    b->setObjectName(label);
    return b;
}

// With no environment the title is shown untranslated.
QLabel* titleLabel(ShellEnv* env, const QString& title)
{
    auto* label = new QLabel(env ? env->translate(title) : title);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 21px;"));
    return label;
}

// Adds a caption and a line edit below what the layout already holds, and returns the edit so that
// the submit function can read it later. The layout is already set on a widget, which becomes the
// owner of both. `name` is the object name, not a text on screen.
QLineEdit* field(QVBoxLayout* layout, ShellEnv* env, const QString& name, const QString& caption, bool secret)
{
    layout->addWidget(new QLabel(env ? env->translate(caption) : caption));
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (secret) {
        edit->setEchoMode(QLineEdit::Password);
    }
    layout->addWidget(edit);
    return edit;
}

// The window's global session object, which sends logins for any session.
FFI& globalSession(engine::Engine& engine)
{
    return engine.registry().get<FFI>();
}

// Gives null while the platform has no binding, so callers must test the result before they use
// it.
bridge::PelloraImpl* coreOf(engine::Engine& engine)
{
    PlatformFFI& platform = engine.registry().get<PlatformFFI>();
    return platform.hasBinding() ? &platform.ffiBind() : nullptr;
}

// Follows a login or a code that was just sent. The callers close their own dialog first, and
// cancelling the loading box ends the connection.
void showLoggingIn(engine::Engine& engine, OverlayDialogManager& dm)
{
    QPointer<engine::Engine> eng(&engine);
    app::showLoading(&engine.registry().get<ShellEnv>(), dm, QStringLiteral("Logging in..."), [eng] {
        if (eng) {
            closeConnection(*eng);
        }
    });
}

// The label widget that holds a message box's content of a type, title and text.
QWidget* content(engine::Engine& engine, const QString& type, const QString& title, const QString& text)
{
    return msgboxContent(&engine.registry().get<ShellEnv>(), type, title, text);
}

// Closes the dialog, then the session's tab.
std::function<void()> closeWithConnection(Close close, QPointer<engine::Engine> eng)
{
    // Both values are captured by copy, so the function stays usable after its maker has returned.
    // The dialog closes even when the engine is already gone; only the second step needs the
    // engine.
    return [close, eng] {
        close(QVariant());
        if (eng) {
            closeConnection(*eng);
        }
    };
}

// A box whose one outlined Cancel (and Escape) ends the session.
void showCancelOnlyBox(engine::Engine& engine, OverlayDialogManager& dialogManager, const QString& type,
                       const QString& title, const QString& text, const QString& tag = {})
{
    // No submit handler is set, so this box has no action of its own for Enter. An empty tag is
    // passed on when the caller gives none.
    ShellEnv* env = &engine.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine);
    dialogManager.show(
        [env, eng, type, title, text](std::function<void()>, Close close) -> QObject* {
            const auto cancel = closeWithConnection(close, eng);
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, title, text);
            o.actions = {button(env, QStringLiteral("Cancel"), cancel, true)};
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        tag);
}

} // namespace

// The one builder behind the three login entry points; `fields` decides which inputs exist. The
// password choice leaves user and osPassword null, the account choice leaves password and
// rememberPassword null, and the combined choice creates all four. The submit function later reads
// these null pointers as "not asked for".
void SessionDialogsView::connectDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager, Fields fields,
                                       const QString& osAccountDescTip, bool canRememberAccount)
{
    // The login prompt replaces what is on screen, such as a loading box or an earlier prompt,
    // instead of being stacked on top of it.
    dialogManager.dismissAll();
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    // Remembering the account is left to the real login dialog, which decides
    // how the operating-system password is kept.
    Q_UNUSED(canRememberAccount);
    dialogManager.show([env, eng, dm, sessionId, fields, osAccountDescTip](
                           std::function<void()>, Close close) -> QObject* {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        QLineEdit* user = nullptr;
        QLineEdit* osPassword = nullptr;
        QLineEdit* password = nullptr;
        QCheckBox* rememberPassword = nullptr;
        QLabel* error = nullptr;
        if (fields != Fields::password) {
            if (!osAccountDescTip.isEmpty()) {
                layout->addWidget(new QLabel(env->translate(osAccountDescTip)));
            }
            user = field(layout, env, QStringLiteral("osUsername"), QStringLiteral("Username"), false);
            // Created in the same branch as the user name field, so the submit function may use it
            // whenever `user` is set. It stays hidden until a check fails.
            error = new QLabel;
            error->setObjectName(QStringLiteral("error"));
            error->setStyleSheet(QStringLiteral("color: #E04F5F; font-size: 12px;"));
            error->hide();
            layout->addWidget(error);
            osPassword = field(layout, env, QStringLiteral("osPassword"), QStringLiteral("Password"), true);
        }
        if (fields != Fields::osAccount) {
            if (user) {
                layout->addSpacing(12);
            }
            layout->addWidget(new QLabel(env->translate(QStringLiteral("verify_pellora_password_tip"))));
            password = field(layout, env, QStringLiteral("password"), QStringLiteral("Password"), true);
            rememberPassword = new QCheckBox(env->translate(QStringLiteral("Remember password")));
            layout->addWidget(rememberPassword);
            // The edit is also the timer's context object: if the dialog is gone before the next
            // turn of the event loop, the call is dropped and no dead widget is touched.
            if (!user) {
                // Only the password to type: it has the keyboard once shown.
                QTimer::singleShot(0, password, [password] { password->setFocus(); });
            }
        }
        const auto cancel = closeWithConnection(close, eng);
        // The widget pointers are copied into the function, since the builder's local variables
        // are gone when a button is pressed. A blank user name shows the error and keeps the
        // dialog open; a blank session password just keeps it open. The operating-system password
        // is not checked and may be sent empty.
        auto submit = [=] {
            if (user && user->text().trimmed().isEmpty()) {
                error->setText(env->translate(QStringLiteral("Empty Username")));
                error->show();
                return;
            }
            if (password && password->text().trimmed().isEmpty()) {
                return;
            }
            // Checked before anything is sent, because both the login and the loading box after it
            // need these objects.
            if (!eng || !dm) {
                return;
            }
            // Fields that were not asked for are sent as empty strings. A password-only dialog
            // with " abc " typed and the box unticked calls login("", "", sessionId, "abc",
            // false).
            const QString name = user ? user->text().trimmed() : QString();
            const QString os = osPassword ? osPassword->text().trimmed() : QString();
            globalSession(*eng).login(name, os, sessionId, password ? password->text().trimmed() : QString(),
                                      rememberPassword && rememberPassword->isChecked());
            // The prompt is closed before the loading box is shown, so the two do not overlap.
            close(QVariant());
            showLoggingIn(*eng, *dm);
        };
        CustomAlertDialog::Options o;
        o.title = titleLabel(env, QStringLiteral("Password Required"));
        o.content = body;
        o.actions = {button(env, QStringLiteral("Cancel"), cancel, true), button(env, QStringLiteral("OK"), submit)};
        // The same function as the OK button, so a submit from the keyboard passes the same
        // checks.
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void SessionDialogsView::enterPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    // The account tip is read only when an account is asked for, so it is empty here, and the last
    // argument has no effect on the dialog.
    connectDialog(sessionId, dialogManager, Fields::password, QString(), true);
}

void SessionDialogsView::enterUserLoginDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                              const QString& osAccountDescTip, bool canRememberAccount)
{
    // Asks for the operating-system account alone; login then gets an empty session password and
    // false for remembering it.
    connectDialog(sessionId, dialogManager, Fields::osAccount, osAccountDescTip, canRememberAccount);
}

void SessionDialogsView::enterUserLoginAndPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                                         const QString& osAccountDescTip, bool canRememberAccount)
{
    // Asks for both in one dialog, the account above the session password with a gap of 12 between
    // them.
    connectDialog(sessionId, dialogManager, Fields::osAccountAndPassword, osAccountDescTip, canRememberAccount);
}

void SessionDialogsView::enter2FaDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    dialogManager.dismissAll();
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    dialogManager.show([env, eng, dm, sessionId](std::function<void()>, Close close) -> QObject* {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        QLineEdit* code = field(layout, env, QStringLiteral("code"), QStringLiteral("Verification code"), false);
        QCheckBox* trust = nullptr;
        // The trust box appears only if there is a core and it allows trusted devices for this
        // session. Otherwise `trust` stays null, and send2FA is told false.
        bridge::PelloraImpl* core = eng ? coreOf(*eng) : nullptr;
        if (core && core->sessionGetEnableTrustedDevices(sessionId)) {
            trust = new QCheckBox(env->translate(QStringLiteral("Trust this device")));
            layout->addWidget(trust);
        }
        const auto cancel = closeWithConnection(close, eng);
        auto submit = [close, eng, dm, sessionId, code, trust] {
            if (!eng || !dm) {
                return;
            }
            globalSession(*eng).send2FA(sessionId, code->text().trimmed(), trust && trust->isChecked());
            close(QVariant());
            showLoggingIn(*eng, *dm);
        };
        QPushButton* ok = button(env, QStringLiteral("OK"), submit);
        // The field starts empty and textChanged fires only on a change, so the button has to be
        // switched off by hand at the start.
        ok->setEnabled(false);
        // The whole text must be six digits: "12345" and "12345a" keep OK disabled, "123456"
        // enables it. Blanks count too, so " 123456" does not match even though the code is
        // trimmed when it is sent. The expression is static and so is built once.
        QObject::connect(code, &QLineEdit::textChanged, ok, [ok](const QString& t) {
            static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
            ok->setEnabled(sixDigits.match(t).hasMatch());
        });
        CustomAlertDialog::Options o;
        o.title = titleLabel(env, QStringLiteral("enter-2fa-title"));
        o.content = body;
        o.actions = {button(env, QStringLiteral("Cancel"), cancel, true), ok};
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void SessionDialogsView::wrongPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                             const QString& type, const QString& title, const QString& text)
{
    dialogManager.dismissAll();
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    dialogManager.show([this, env, eng, dm, sessionId, type, title, text](std::function<void()>, Close close) -> QObject* {
        const auto cancel = closeWithConnection(close, eng);
        // There is no call to close here: enterPasswordDialog goes through connectDialog, which
        // dismisses the open dialogs, this box among them, before it shows the new prompt. Cancel,
        // by contrast, ends the connection.
        auto retry = [this, dm, sessionId] {
            if (dm) {
                enterPasswordDialog(sessionId, *dm);
            }
        };
        CustomAlertDialog::Options o;
        o.content = content(*eng, type, title, text);
        o.actions = {button(env, QStringLiteral("Cancel"), cancel, true), button(env, QStringLiteral("Retry"), retry)};
        o.onSubmit = retry;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void SessionDialogsView::showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                              OverlayDialogManager& dialogManager)
{
    // Clears the earlier dialogs, then leaves the user one choice while the other side decides:
    // cancelling, which ends the connection.
    dialogManager.dismissAll();
    showCancelOnlyBox(engine_, dialogManager, type, title, text);
}

void SessionDialogsView::showOnBlockDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                           const QString& text, OverlayDialogManager& dialogManager)
{
    const QString id = idText(sessionId);
    // While this session already waits for, or is asking for, elevation, the notice is dropped
    // instead of covering that dialog. The first tag is the one showWaitUacDialog gives its box,
    // so the two endings must stay equal.
    if (dialogManager.existing(id + QStringLiteral("-wait-uac")) ||
        dialogManager.existing(id + QStringLiteral("-request-elevation"))) {
        return;
    }
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    // The tip is joined to the text after a single line break if the type contains "uac", and
    // after an empty line otherwise. Both halves are translated on their own, because the joined
    // message would not be found as a translation key.
    const QString message = env->translate(text) +
                            (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
                            env->translate(QStringLiteral("request_elevation_tip"));
    dialogManager.show(
        [env, eng, type, title, message](std::function<void()>, Close close) -> QObject* {
            // Closes the notice and nothing else. The session goes on, unlike with the boxes whose
            // Cancel uses closeWithConnection.
            auto wait = [close] { close(QVariant()); };
            // The elevation request dialog is not built yet: the notice only closes.
            auto request = [close] { close(QVariant()); };
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, title, message);
            o.actions = {button(env, QStringLiteral("Wait"), wait, true),
                         button(env, QStringLiteral("Request Elevation"), request)};
            o.onSubmit = request;
            o.onCancel = wait;
            return new CustomAlertDialog(std::move(o));
        },
        id + QLatin1Char('-') + type);
}

void SessionDialogsView::showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                           const QString& type)
{
    dialogManager.dismissAll();
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    // The tag at the end of this call lets showOnBlockDialog see that the wait is on screen and
    // hold back its notice. OK only closes the box and leaves the session running.
    dialogManager.show(
        [env, eng, type](std::function<void()>, Close close) -> QObject* {
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
            o.actions = {button(env, QStringLiteral("OK"), [close] { close(QVariant()); })};
            return new CustomAlertDialog(std::move(o));
        },
        idText(sessionId) + QStringLiteral("-wait-uac"));
}

void SessionDialogsView::showElevationError(const QUuid& sessionId, const QString& type, const QString& title,
                                            const QString& text, OverlayDialogManager& dialogManager)
{
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    dialogManager.show(
        [env, eng, type, title, text](std::function<void()>, Close close) -> QObject* {
            // Closes the box and keeps the connection, since a failed elevation does not end the
            // session. Earlier dialogs are not dismissed by this method either.
            auto cancel = [close] { close(QVariant()); };
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, title, text);
            o.actions = {button(env, QStringLiteral("Cancel"), cancel, true)};
            // The comparison uses the text as received, before translation, so it works in every
            // language. "No permission" leaves Cancel as the only button.
            if (text != QLatin1String("No permission")) {
                o.actions << button(env, QStringLiteral("Retry"), cancel);
            }
            o.onSubmit = cancel;
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        idText(sessionId) + QLatin1Char('-') + type);
}

void SessionDialogsView::showWindowsSessionsDialog(const QString& title, const QString& text,
                                                   OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                                   const QString& windowsSessions)
{
    QStringList ids;
    QStringList names;
    // Expects a list of objects with text values: [{"sid":"2","name":"Console"}] gives the id "2"
    // and the name "Console". A number as sid would give an empty id, because toString converts
    // only JSON strings.
    const QJsonDocument doc = QJsonDocument::fromJson(windowsSessions.toUtf8());
    // Input that is no list is logged but does not stop the method. doc.array() is then empty, so
    // the dialog appears with no entries and Connect disabled.
    if (!doc.isArray()) {
        qCWarning(lcSession) << "the Windows sessions are no JSON list";
    }
    // Both lists grow by one in each round, even for an entry with missing values, so the same
    // index always refers to the same session in both.
    for (const QJsonValue& v : doc.array()) {
        ids << v.toObject().value(QStringLiteral("sid")).toString();
        names << v.toObject().value(QStringLiteral("name")).toString();
    }
    dialogManager.dismissAll();
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    dialogManager.show([env, eng, title, text, ids, names, sessionId](std::function<void()>, Close close) -> QObject* {
        auto* choice = new QComboBox;
        choice->setObjectName(QStringLiteral("windowsSessions"));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // The name is what the user sees; the id travels along as item data and is read back
            // through currentData.
            choice->addItem(names[i], ids[i]);
        }
        auto connectTo = [close, eng, choice, sessionId] {
            // Without an engine, an entry or a core nothing is sent, but the dialog still closes.
            if (eng && choice->count() > 0) {
                if (bridge::PelloraImpl* core = coreOf(*eng)) {
                    core->sessionSendSelectedSessionId(sessionId, choice->currentData().toString());
                }
            }
            close(QVariant());
        };
        QPushButton* connect = button(env, QStringLiteral("Connect"), connectTo);
        connect->setEnabled(!ids.isEmpty());
        CustomAlertDialog::Options o;
        o.content = content(*eng, QString(), title, text);
        // The combo box stands in the row of actions, directly before its Connect button, while
        // the content holds only the message.
        o.actions = {choice, connect};
        return new CustomAlertDialog(std::move(o));
    });
}

void SessionDialogsView::msgBox(OverlayDialogManager& dialogManager, const SessionMsgBox& box)
{
    // MsgBoxArgs extends SessionMsgBox, so the cast assigns just the shared part and the remaining
    // fields keep their defaults. The call below needs app::, because inside this class the plain
    // name would find this method instead of the free function.
    MsgBoxArgs args;
    static_cast<SessionMsgBox&>(args) = box;
    app::msgBox(engine_.registry().get<ShellEnv>(), dialogManager, args);
}

QString SessionDialogsView::showLoading(OverlayDialogManager& dialogManager, const QString& text,
                                        std::function<void()> onCancel)
{
    // Returns what the free function gives back. As in msgBox, app:: is needed to get past the
    // method of the same name.
    return app::showLoading(&engine_.registry().get<ShellEnv>(), dialogManager, text, std::move(onCancel));
}

void SessionDialogsView::showToast(const QString& type, const QString& text, int durationMs)
{
    // The engine's view may be missing or may not be a widget. The cast then gives null, and the
    // toast is called with a null window.
    auto* view = qobject_cast<QWidget*>(engine_.view());
    ShellEnv& env = engine_.registry().get<ShellEnv>();
    ToastOptions options;
    options.durationMs = durationMs;
    // The type is searched for the word, so "custom-error" counts as an error just as "error"
    // does.
    options.error = type.contains(QLatin1String("error"));
    // An empty text asks for a loading toast, so callers need no separate flag for it.
    options.loading = text.isEmpty();
    options.closable = true;
    app::showToast(view ? view->window() : nullptr, env.translate(text), env.effectiveThemeMode() == ThemeMode::dark,
                   options);
}

void SessionDialogsView::showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                             const QString& text, OverlayDialogManager& dialogManager,
                                             std::function<void(bool forceRelay)> reconnect)
{
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    QString message = env->translate(text);
    // The extra tip is left out if the text holds either number. Both tests are needed, as "10054"
    // does not contain "104". They look at the text as received, since a translation might not
    // keep the numbers.
    if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
        message += QStringLiteral("\n\n") + env->translate(QStringLiteral("relay_hint_tip"));
    }
    dialogManager.show(
        [env, eng, type, title, message, reconnect](std::function<void()>, Close close) -> QObject* {
            const auto closeIt = closeWithConnection(close, eng);
            const QString green = QStringLiteral("background-color: #388E3C;");
            // Relay and Retry call the same callback and differ only in the flag: true forces the
            // relay, false does not. Neither closes the box itself. Close and Escape also end the
            // connection.
            QPushButton* relay = dialogButton(env, QStringLiteral("Connect via relay"), [reconnect] { reconnect(true); },
                                              type == QLatin1String("relay-hint"), green);
            relay->setObjectName(QStringLiteral("Connect via relay"));
            if (type == QLatin1String("relay-hint")) {
                // setStyleSheet replaces the whole sheet, so the green is appended to the existing
                // one to keep the button's other styling.
                relay->setStyleSheet(relay->styleSheet() + green);
            }
            QPushButton* retry = button(env, QStringLiteral("Retry"), [reconnect] { reconnect(false); });
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, title, message);
            o.actions = {button(env, QStringLiteral("Close"), closeIt, true)};
            // The type decides which way of reconnecting comes first: "relay-hint" gives Close,
            // relay, Retry, and other types give Close, Retry, relay.
            if (type == QLatin1String("relay-hint")) {
                o.actions << relay << retry;
            } else {
                o.actions << retry << relay;
            }
            o.onCancel = closeIt;
            return new CustomAlertDialog(std::move(o));
        },
        idText(sessionId) + QLatin1Char('-') + type);
}

void SessionDialogsView::showWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                             const QString& text, OverlayDialogManager& dialogManager)
{
    // The tag ends in a fixed word and not in the type, so it stays the same for this session
    // whatever type is passed. Open dialogs are not dismissed first.
    showCancelOnlyBox(engine_, dialogManager, type, title, text, idText(sessionId) + QStringLiteral("-waiting-for-image"));
}

void SessionDialogsView::showScreenshotActions(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    // Type and title also make up the dialog's tag. It holds no session id, so it is the same for
    // every session.
    const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
    const QString title = QStringLiteral("Take screenshot");
    // Sends the user's decision to the core: "0:" plus a path saves the picture, "1" copies it and
    // "2" is sent on cancelling. The future carries an error text, empty if there was none.
    // Without a core a finished future with an empty text is returned, so callers need no special
    // case.
    const auto handle = [eng, sessionId](const QString& action) -> QFuture<QString> {
        bridge::PelloraImpl* core = eng ? coreOf(*eng) : nullptr;
        return core ? core->sessionHandleScreenshot(sessionId, action) : QtFuture::makeReadyFuture(QString());
    };
    dialogManager.show(
        [env, eng, dm, sessionId, type, title, handle](std::function<void()>, Close) -> QObject* {
            // The screenshot dialog goes away before the file chooser opens. The buttons here
            // dismiss through the manager, which is why the builder leaves its close function
            // unnamed.
            auto saveAs = [env, eng, dm, sessionId, title, handle] {
                if (dm) {
                    dm->dismissAll();
                }
                // The chooser is opened on the next turn of the event loop, after the dismissal
                // has been dealt with. The engine is the timer's context, so the call is dropped
                // if the engine is destroyed before then.
                QTimer::singleShot(0, eng.data(), [env, eng, dm, sessionId, title, handle] {
                    // Seconds since 1970 make the suggested name differ from one second to the
                    // next, for example screenshot_1700000000.png.
                    const QString name =
                        QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
                    engine::MethodChannel(eng->messenger(), engine::channels::fileSelector())
                        .invokeMethod(
                            QStringLiteral("getSavePath"),
                            QVariantMap{{QStringLiteral("confirmButtonText"),
                                         env->translate(QStringLiteral("Save as")) + QStringLiteral("...")},
                                        {QStringLiteral("suggestedName"), name},
                                        {QStringLiteral("acceptedExtensions"), QStringList{QStringLiteral("png")}}},
                            [env, dm, sessionId, title, handle](const engine::MethodReply& reply) {
                                // A failed call and a chooser closed without a choice both end as
                                // an empty path. Either way "2" is sent, as for Cancel, so the
                                // core gets an answer for the picture.
                                const QString path = reply.kind == engine::MethodReply::Kind::Success
                                                         ? reply.value.toString()
                                                         : QString();
                                if (path.isEmpty()) {
                                    handle(QStringLiteral("2"));
                                    return;
                                }
                                // An empty text means the picture was saved and nothing more is
                                // shown. Otherwise the error appears in a message box under the
                                // same title, provided the manager and the environment still
                                // exist.
                                handle(QStringLiteral("0:") + path).then([env, dm, sessionId, title](QString error) {
                                    if (!error.isEmpty() && dm && env) {
                                        MsgBoxArgs args;
                                        args.sessionId = sessionId;
                                        args.type = QStringLiteral("custom-nook-nocancel-hasclose-error");
                                        args.title = title;
                                        args.text = error;
                                        app::msgBox(*env, *dm, args);
                                    }
                                });
                            });
                });
            };
            auto copy = [dm, handle] {
                // The action is sent before the dialog is dismissed, and its result is not read,
                // so an error from copying is not shown here.
                handle(QStringLiteral("1"));
                if (dm) {
                    dm->dismissAll();
                }
            };
            auto cancel = [dm, handle] {
                handle(QStringLiteral("2"));
                if (dm) {
                    dm->dismissAll();
                }
            };
            // Built without the button helper because the dots are added after translation: the
            // key is "Save as", while the object name includes the dots.
            QPushButton* save = dialogButton(env, QStringLiteral("Save as"), saveAs);
            save->setText(env->translate(QStringLiteral("Save as")) + QStringLiteral("..."));
            save->setObjectName(QStringLiteral("Save as..."));
            CustomAlertDialog::Options o;
            o.content = content(*eng, type, title, QStringLiteral("screenshot-action-tip"));
            o.actions = {save, button(env, QStringLiteral("Copy to clipboard"), copy),
                         button(env, QStringLiteral("Cancel"), cancel)};
            return new CustomAlertDialog(std::move(o));
        },
        type + QLatin1Char('-') + title + QLatin1Char('-') + title);
}

void SessionDialogsView::showPrinterRequest(const QUuid& sessionId, OverlayDialogManager& dialogManager, int jobId,
                                            const QString& path, const PrinterOptions& options)
{
    ShellEnv* env = &engine_.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine_);
    // Read before the dialog is built; it sets the starting state of the save box further down.
    const bool saveStart = env->mainGetLocalBoolOptionSync(QStringLiteral("allow-printer-dialog-save"));
    dialogManager.show([env, eng, sessionId, jobId, path, options, saveStart](std::function<void()>,
                                                                              Close close) -> QObject* {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->addWidget(new QLabel(env->translate(QStringLiteral("print-incoming-job-confirm-tip"))));
        auto* useDefault = new QRadioButton(env->translate(QStringLiteral("use-the-default-printer-tip")));
        useDefault->setObjectName(QStringLiteral("defaultPrinter"));
        auto* useSelected = new QRadioButton(env->translate(QStringLiteral("use-the-selected-printer-tip")));
        useSelected->setObjectName(QStringLiteral("selectedPrinter"));
        (options.action == QLatin1String("selected") ? useSelected : useDefault)->setChecked(true);
        // Adding them to the layout makes both radio buttons children of `body`, and Qt lets only
        // one of the radio buttons with the same parent be checked.
        layout->addWidget(useDefault);
        layout->addWidget(useSelected);
        auto* printers = new QListWidget;
        printers->setObjectName(QStringLiteral("printers"));
        printers->addItems(options.printerNames);
        // The list is 3 to 8 rows of 30 pixels high: no printers give 90, five give 150 and twelve
        // give 240, with the rest reached by scrolling.
        const int rows = std::clamp(static_cast<int>(options.printerNames.size()), 3, 8);
        printers->setFixedSize(500, 30 * rows);
        // indexOf gives -1 when the preset printer is not in the list; no row is selected then,
        // and the answer below falls back to the preset name.
        const int selected = static_cast<int>(options.printerNames.indexOf(options.printerName));
        if (selected >= 0) {
            printers->setCurrentRow(selected);
        }
        // The radio buttons were set before the signal below is connected, so the first state has
        // to be copied by hand. After that the list follows the "selected" button.
        printers->setEnabled(useSelected->isChecked());
        QObject::connect(useSelected, &QRadioButton::toggled, printers, &QWidget::setEnabled);
        layout->addWidget(printers);
        auto* save = new QCheckBox(env->translate(QStringLiteral("save-settings-tip")));
        save->setObjectName(QStringLiteral("saveSettings"));
        save->setChecked(saveStart);
        // The option is stored as soon as the box is toggled, so it stays changed even if the job
        // is then refused. Connecting after setChecked avoids writing the value just read back to
        // the store.
        QObject::connect(save, &QCheckBox::toggled, save, [env](bool on) {
            env->mainSetLocalBoolOption(QStringLiteral("allow-printer-dialog-save"), on);
        });
        layout->addWidget(save);
        auto* dontShow = new QCheckBox(env->translate(QStringLiteral("dont-show-again-tip")));
        dontShow->setObjectName(QStringLiteral("dontShowAgain"));
        layout->addWidget(dontShow);
        // OK and Cancel send the same full answer and differ only in `ok`. The choice is
        // "selected" or an empty string for the default printer, and a printer name is filled in
        // for both, so the choice must be read first. If the engine is gone the dialog just
        // closes.
        const auto answer = [=](bool ok) {
            if (eng) {
                PrinterAnswer a;
                a.ok = ok;
                a.choice = useSelected->isChecked() ? QStringLiteral("selected") : QString();
                a.printer = printers->currentItem() ? printers->currentItem()->text() : options.printerName;
                a.saveSettings = save->isChecked();
                a.dontShowAgain = dontShow->isChecked();
                answerPrinterRequest(*eng, sessionId, jobId, path, a);
            }
            close(QVariant());
        };
        CustomAlertDialog::Options o;
        // Room for the 500 wide printer list and the frame's margins.
        o.maxContentWidth = 540;
        o.title = titleLabel(env, QStringLiteral("Incoming Print Job"));
        o.content = body;
        o.actions = {button(env, QStringLiteral("OK"), [answer] { answer(true); }),
                     button(env, QStringLiteral("Cancel"), [answer] { answer(false); })};
        o.onSubmit = [answer] { answer(true); };
        // Escape counts as a refusal and is answered like Cancel, so the print job does not go
        // without a reply.
        o.onCancel = [answer] { answer(false); };
        return new CustomAlertDialog(std::move(o));
    });
}

void QtClipboard::setText(const QString& text)
{
    // Without a clipboard object the text is dropped silently.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

// Registers the dialogs and the clipboard only where the registry has none yet. Calling it twice
// does no harm, and an implementation that was put there earlier, such as one for a test, is kept.
// The two are checked separately, so one can be replaced without the other.
void provideSessionDialogs(engine::Engine& engine)
{
    if (!engine.registry().find<SessionDialogs>()) {
        engine.registry().put<SessionDialogs>(std::make_shared<SessionDialogsView>(engine));
    }
    if (!engine.registry().find<LocalClipboard>()) {
        engine.registry().put<LocalClipboard>(std::make_shared<QtClipboard>());
    }
}

} // namespace app
