/*
 * Builds the dialogs a session opens for actions on its peer: restart, operating-system password
 * and account, note, switching sides, elevation, image quality and trackpad speed. Stored options
 * are read first where a dialog needs them, then the dialog manager is given a builder for the
 * widgets, and the buttons pass the user's choice to the core. Callbacks may run after the engine,
 * session or dialog manager has gone, so they hold these through QPointer. The elevation dialogs
 * form a chain: a request leads to the waiting dialog, and an error can lead back to the request.
 */
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/session/session_action_dialogs.h"

#include "bridge/pellora_impl.h"
#include "widgets/base/common.h"
#include "models/session/shared_state.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/base/plain_text.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/settings/image_quality_widgets.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/session_dialog_rules.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {


// The note field: Enter breaks the line and never submits.
class NoteEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Both the main Enter key and the keypad's are taken here, whatever modifiers are held,
        // and do not reach the base class. The newline goes in at the cursor and replaces a
        // selection.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            textCursor().insertText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        // The limit is applied after the base class has changed the text, so it also covers a
        // paste by keyboard. With 256 characters present and one typed at position 10, the text
        // grows to 257 and loses its last character, and the cursor is put back at 11. Without
        // that it would jump to the start, since setPlainText resets it.
        if (toPlainText().size() > kMaxNote) {
            QTextCursor c = textCursor();
            const int pos = c.position();
            setPlainText(toPlainText().left(kMaxNote));
            c.setPosition(std::min(pos, kMaxNote));
            setTextCursor(c);
        }
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        // The release is taken as well, so that it does not travel on to a parent widget that
        // might act on Enter.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyReleaseEvent(event);
    }

public:
    // Counted in QString units (UTF-16), so a character outside the basic plane uses up two.
    static constexpr int kMaxNote = 256;
};

// What `read` gives, `fallback` when it failed or was canceled.
template <class T>
QFuture<T> orFallback(QObject* owner, QFuture<T> read, T fallback)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        // A read that throws ends here as the fallback, so the helpers below can await several
        // reads without one failure ending the whole chain.
        co_return co_await read;
    } catch (const std::exception&) {
        co_return fallback;
    }
}

// Two options read in turn (nothing for a failed read), then `then(first,
// second)`; nothing once the dialog manager has gone.
template <class Then>
QFuture<void> afterBothRead(OverlayDialogManager& dialogs, QFuture<std::optional<QString>> first,
                            QFuture<std::optional<QString>> second, Then then)
{
    // Both reads were started by the caller; awaiting them in turn only fixes the order in which
    // the answers are taken. `then` runs once, after both.
    const std::optional<QString> one = co_await orFallback<std::optional<QString>>(&dialogs, first, std::nullopt);
    const std::optional<QString> two = co_await orFallback<std::optional<QString>>(&dialogs, second, std::nullopt);
    then(one, two);
}

// The quality dialog's three reads (a failed one counts as unset), then
// `open`; nothing once the session has gone.
template <class Open>
QFuture<void> openAfterQualityReads(FFI& session, QFuture<bool> publicServer,
                                    QFuture<std::optional<QList<qint32>>> quality,
                                    QFuture<std::optional<QString>> fps, Open open)
{
    // A bool has no unset state, so a failed read becomes false here, while the other two become
    // nullopt.
    const bool usingPublic = co_await orFallback(&session, publicServer, false);
    const std::optional<QList<qint32>> stored =
        co_await orFallback<std::optional<QList<qint32>>>(&session, quality, std::nullopt);
    const std::optional<QString> storedFps = co_await orFallback<std::optional<QString>>(&session, fps, std::nullopt);
    open(usingPublic, stored, storedFps);
}

} // namespace

void showRestartRemoteDevice(engine::Engine& engine, const PeerInfo& pi, const QString& peerId, const QUuid& sessionId,
                             OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    const QString text = restartConfirmText(translate(engine, QStringLiteral("Are you sure you want to restart")),
                                            pi.username, pi.hostname, peerId);
    const QFuture<QVariant> result =
        dialogManager.show([e, text](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            // Cancel answers with an invalid QVariant, whose toBool() is false, and OK with true,
            // so the result handler below needs a single test to tell them apart.
            auto cancel = [close] { close(QVariant()); };
            auto ok = [close] { close(true); };
            // Names the peer's user and host as the peer reported them.
            auto* label = plainLabel(text);
            label->setObjectName(QStringLiteral("restartText"));
            label->setWordWrap(true);
            return twoButtonDialog(*e, dialogTitle(*e, QStringLiteral("Restart remote device"), QStringLiteral(":/assets/warning.svg"),
                                  QStringLiteral("red")), label, QStringLiteral("Cancel"), cancel,
                                   QStringLiteral("OK"), ok);
        });
    // The restart is sent from the dialog's result, not from the button: only for a true answer,
    // and only while the engine still exists.
    coro::onResult(&dialogManager, result, [e, sessionId](const QVariant& answer) {
        if (answer.toBool() && e) {
            coreOf(*e).sessionRestartRemoteDevice(sessionId);
        }
    });
}

void showSetOSPassword(engine::Engine& engine, const QUuid& sessionId, bool login, OverlayDialogManager& dialogManager,
                       std::optional<QString> osPassword, std::function<void()> onClose)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    // A closure, because the options must be read before the dialog can be filled. Its weak
    // pointers are tested when it runs, since the engine or the dialog manager may have gone while
    // the reads were under way.
    auto show = [e, dmp, sessionId, login, onClose](const QString& password, bool autoLogin) {
        if (!e || !dmp) {
            return;
        }
        dmp->show([e, sessionId, login, onClose, password, autoLogin](std::function<void()>,
                                                                      std::function<void(QVariant)> close) -> QObject* {
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            auto* editor = new QLineEdit(password);
            editor->setObjectName(QStringLiteral("osPassword"));
            column->addWidget(new PasswordWidget(e.data(), editor, true));
            QCheckBox* autoBox = denseCheckBox(*e, QStringLiteral("Auto Login"), autoLogin);
            autoBox->setObjectName(QStringLiteral("autoLogin"));
            column->addWidget(autoBox);
            // Shared by Cancel and OK, so onClose runs after either, once the dialog has been told
            // to close. An empty onClose is skipped, because calling an empty std::function
            // throws.
            auto closeWithCallback = [close, onClose] {
                close(QVariant());
                if (onClose) {
                    onClose();
                }
            };
            auto ok = [e, sessionId, login, editor, autoBox, closeWithCallback] {
                if (e) {
                    // decideOsPassword turns the field, the box and `login` into the two values to
                    // store and the choice whether to send. Both options are written at each OK,
                    // while sessionInputOsPassword is called only when `send` is set. If the
                    // engine has gone, nothing is stored but the dialog still closes.
                    const OsPasswordSubmit s = decideOsPassword(editor->text(), autoBox->isChecked(), login);
                    coreOf(*e).sessionPeerOption(sessionId, QStringLiteral("os-password"), s.password);
                    coreOf(*e).sessionPeerOption(sessionId, QStringLiteral("auto-login"), s.autoLogin);
                    if (s.send) {
                        coreOf(*e).sessionInputOsPassword(sessionId, s.password);
                    }
                }
                closeWithCallback();
            };
            return twoButtonDialog(*e, dialogTitle(*e, QStringLiteral("OS Password"), QStringLiteral(":/assets/key.svg")), content, QStringLiteral("Cancel"), closeWithCallback,
                                   QStringLiteral("OK"), ok);
        });
    };
    bridge::PelloraImpl& core = coreOf(engine);
    auto autoLogin = core.sessionGetOption(sessionId, QStringLiteral("auto-login"));
    // A password handed in by the caller takes the place of the stored one as the start text.
    // Wrapping it in a finished future lets both cases take the same path. An empty string handed
    // in still counts as given, so the option is not read then.
    auto stored = osPassword ? QFuture<std::optional<QString>>(QtFuture::makeReadyFuture(std::optional<QString>(osPassword)))
                             : core.sessionGetOption(sessionId, QStringLiteral("os-password"));
    // The order of the two futures must match the lambda's parameters. Both have the same type, so
    // a swap would compile and put the auto-login value into the password field.
    afterBothRead(dialogManager, stored, autoLogin,
                  [show](const std::optional<QString>& password, const std::optional<QString>& autoLoginValue) {
                      show(password.value_or(QString()), autoLoginStartsSet(autoLoginValue));
                  });
}

void showSetOSAccount(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    // The password is the same os-password option that showSetOSPassword uses, so what one dialog
    // stores is what the other reads.
    auto user = coreOf(engine).sessionGetOption(sessionId, QStringLiteral("os-username"));
    auto pass = coreOf(engine).sessionGetOption(sessionId, QStringLiteral("os-password"));
    const auto open = [e, dmp, sessionId](const std::optional<QString>& storedUser,
                                          const std::optional<QString>& storedPass) {
        // An option that is unset, or whose read failed, gives an empty field.
        const QString username = storedUser.value_or(QString());
        const QString password = storedPass.value_or(QString());
        if (!e || !dmp) {
            return;
        }
        dmp->show([e, sessionId, username, password](std::function<void()>,
                                                      std::function<void(QVariant)> close) -> QObject* {
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->addWidget(dialogDescription(translate(*e, QStringLiteral("os_account_desk_tip"))));
            auto* userEdit = new QLineEdit(username);
            userEdit->setObjectName(QStringLiteral("osUsername"));
            DialogTextField::Options uo;
            uo.title = translate(*e, QStringLiteral("Username"));
            column->addWidget(new DialogTextField(uo, userEdit));
            auto* passEdit = new QLineEdit(password);
            passEdit->setObjectName(QStringLiteral("osPassword"));
            column->addWidget(new PasswordWidget(e.data(), passEdit, true));
            auto cancel = [close] { close(QVariant()); };
            auto ok = [e, sessionId, userEdit, passEdit, close] {
                if (e) {
                    // Surrounding spaces are dropped from both values, so " admin " is stored as
                    // "admin". This dialog only stores the options; unlike showSetOSPassword it
                    // has no step that sends the password as input.
                    coreOf(*e).sessionPeerOption(sessionId, QStringLiteral("os-username"),
                                                userEdit->text().trimmed());
                    coreOf(*e).sessionPeerOption(sessionId, QStringLiteral("os-password"),
                                                passEdit->text().trimmed());
                }
                close(QVariant());
            };
            return twoButtonDialog(*e, dialogTitle(*e, QStringLiteral("OS Account"), QStringLiteral(":/assets/key.svg")), content, QStringLiteral("Cancel"), cancel,
                                   QStringLiteral("OK"), ok);
        });
    };
    afterBothRead(dialogManager, user, pass, open);
}

void showAuditDialog(engine::Engine& engine, FFI& session)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<FFI> s(&session);
    session.dialogManager().show([e, s](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* note = new NoteEdit;
        note->setObjectName(QStringLiteral("note"));
        note->setFixedSize(250, 120);
        note->setFrameShape(QFrame::NoFrame);
        // The hint is shown as it is, untranslated.
        note->setPlaceholderText(QStringLiteral("input note here"));
        note->setPlainText(s ? s->note() : QString());
        // The focus waits for the next turn of the event loop, because the note is not yet part of
        // a dialog while this builder runs. With the note as the timer's context, the call is
        // dropped if the note is destroyed first.
        QTimer::singleShot(0, note, [note] { note->setFocus(); });
        auto cancel = [close] { close(QVariant()); };
        auto ok = [e, s, note, close] {
            const QString text = note->toPlainText();
            if (e && s) {
                // The text goes to the core and is also kept in the session, from which the next
                // opening fills the field. An emptied note takes the same path, and Cancel leaves
                // the kept note as it was.
                coreOf(*e).sessionSendNote(s->sessionId(), text);
                s->setNote(text);
            }
            close(QVariant());
        };
        return twoButtonDialog(*e, dialogTitle(*e, QStringLiteral("Note")), note, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), ok);
    });
}

void showConfirmSwitchSidesDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId,
                                  OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    dialogManager.show([e, dmp, sessionId, peerId](std::function<void()>,
                                                    std::function<void(QVariant)> close) -> QObject* {
        auto cancel = [close] { close(QVariant()); };
        // Unlike Cancel, OK does not call `close`: it asks the core to switch sides and closes the
        // peer's connection once the answer is in. If the engine or the dialog manager has gone,
        // it does nothing.
        auto ok = [e, dmp, sessionId, peerId] {
            if (!e || !dmp) {
                return;
            }
            QPointer<engine::Engine> eng = e;
            // The connection closes whether the switch went through or not.
            const auto closeAfter = [eng, peerId] {
                if (eng) {
                    closeConnection(*eng, peerId);
                }
            };
            coro::onResult(dmp.data(), coreOf(*e).sessionSwitchSides(sessionId), closeAfter,
                           [closeAfter](const QString&) { closeAfter(); });
        };
        // No separate title is passed, as "Switch Sides" is handed to the message content.
        return twoButtonDialog(*e, nullptr, msgboxContent(e.data(), QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                  QStringLiteral("Please confirm if you want to share your desktop?")), QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), ok);
    });
}

void showRequestElevationDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    // Must come before show(), or the new dialog would be dismissed with the old ones.
    dialogManager.dismissAll();
    dialogManager.show(
        [e, dmp, sessionId](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& eng = *e;
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            auto* askUser = new QRadioButton(translate(eng, QStringLiteral("Ask the remote user for authentication")));
            askUser->setObjectName(QStringLiteral("modeAsk"));
            askUser->setChecked(true);
            column->addWidget(askUser);
            auto* askTip = new QLabel(translate(eng, QStringLiteral("Choose this if the remote account is administrator")));
            setTextPixelSize(askTip, 13);
            askTip->setWordWrap(true);
            column->addWidget(askTip);
            auto* logon =
                new QRadioButton(translate(eng, QStringLiteral("Transmit the username and password of administrator")));
            logon->setObjectName(QStringLiteral("modeLogon"));
            column->addWidget(logon);
            // The group keeps the two modes exclusive, so the submit step can tell the mode from
            // `logon` alone.
            auto* group = new QButtonGroup(content);
            group->addButton(askUser);
            group->addButton(logon);
            auto* logonBlock = new QWidget;
            auto* logonColumn = new QVBoxLayout(logonBlock);
            auto* noteBox = new QFrame;
            noteBox->setFrameShape(QFrame::Box);
            auto* noteRow = new QHBoxLayout(noteBox);
            noteRow->setContentsMargins(6, 6, 6, 6);
            noteRow->addWidget(textColourPicture(QStringLiteral(":/assets/info.svg"), 16), 0, Qt::AlignTop);
            auto* note = new QLabel(translate(eng, QStringLiteral("still_click_uac_tip")));
            note->setWordWrap(true);
            setTextPixelSize(note, 13);
            noteRow->addWidget(note, 1);
            logonColumn->addWidget(noteBox);
            auto* user = new QLineEdit;
            user->setObjectName(QStringLiteral("elevationUsername"));
            DialogTextField::Options uo;
            uo.title = translate(eng, QStringLiteral("Username"));
            uo.hintText = translate(eng, QStringLiteral("elevation_username_tip"));
            auto* userField = new DialogTextField(uo, user);
            logonColumn->addWidget(userField);
            auto* pass = new QLineEdit;
            pass->setObjectName(QStringLiteral("elevationPassword"));
            auto* passWidget = new PasswordWidget(e.data(), pass, false);
            logonColumn->addWidget(passWidget);
            // Hidden at first to match the mode checked above. toggled fires only on a change, so
            // the connection below would not set this first state; after that it carries true or
            // false, and one connection both shows and hides the block.
            logonBlock->setVisible(false);
            column->addWidget(logonBlock);
            QObject::connect(logon, &QRadioButton::toggled, logonBlock, &QWidget::setVisible);
            auto cancel = [close] { close(QVariant()); };
            auto submit = [e, dmp, sessionId, close, logon, user, pass, userField, passWidget] {
                if (!e) {
                    return;
                }
                // An empty name or password marks its field and returns before `close`, so the
                // dialog stays open with what was typed. The other two outcomes issue a core call
                // and go on to the waiting dialog.
                const ElevationSubmit s = decideElevation(logon->isChecked(), user->text(), pass->text());
                switch (s.outcome) {
                case ElevationSubmit::Outcome::emptyUsername:
                    userField->setErrorText(translate(*e, QStringLiteral("Empty Username")));
                    return;
                case ElevationSubmit::Outcome::emptyPassword:
                    passWidget->field()->setErrorText(translate(*e, QStringLiteral("Empty Password")));
                    return;
                case ElevationSubmit::Outcome::logon:
                    // The name and password go out as typed, without the trimming that
                    // showSetOSAccount does.
                    coreOf(*e).sessionElevateWithLogon(sessionId, user->text(), pass->text());
                    break;
                case ElevationSubmit::Outcome::direct:
                    coreOf(*e).sessionElevateDirect(sessionId);
                    break;
                }
                // The core's answer is not awaited here: this dialog closes and the waiting dialog
                // opens as soon as the request has been issued. The manager is tested again
                // because only the weak pointer was kept.
                close(QVariant());
                if (dmp) {
                    showWaitUacDialog(*e, sessionId, *dmp, QStringLiteral("wait-uac"));
                }
            };
            return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Request Elevation")), content, QStringLiteral("Cancel"), cancel,
                                   QStringLiteral("OK"), submit);
        },
        requestElevationTag(sessionIdText(sessionId)));
}

// Builds the action that leads from an open dialog to the elevation request. Nothing happens until
// the returned function is called. It then closes the dialog it was made for, and opens the
// request only if the engine and the dialog manager still exist.
std::function<void()> closeThenRequestElevation(engine::Engine& engine, const QUuid& sessionId,
                                                OverlayDialogManager& dialogManager,
                                                std::function<void(QVariant)> close)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    return [e, dmp, sessionId, close] {
        close(QVariant());
        if (e && dmp) {
            showRequestElevationDialog(*e, sessionId, *dmp);
        }
    };
}

void showWaitUacDialog(engine::Engine& engine, const QUuid& sessionId, OverlayDialogManager& dialogManager,
                       const QString& type)
{
    QPointer<engine::Engine> e(&engine);
    // Clears the dialogs still open before the waiting one is shown, so the order matters here
    // too. The tag is built from the session id, which ties the dialog to its session.
    dialogManager.dismissAll();
    dialogManager.show(
        [e, type](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            CustomAlertDialog::Options o;
            o.content = msgboxContent(e.data(), type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
            // OK only closes the dialog. It makes no core call, so the elevation request already
            // issued is not withdrawn by it.
            o.actions = {labelledButton(*e, QStringLiteral("OK"), [close] { close(QVariant()); })};
            return new CustomAlertDialog(std::move(o));
        },
        waitUacTag(sessionIdText(sessionId)));
}

void showElevationError(engine::Engine& engine, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dmp(&dialogManager);
    // There is no dismissAll here, unlike in the two dialogs above. The tag joins the session id
    // and `type`, so errors of different types in one session carry different tags.
    dialogManager.show(
        [e, dmp, sessionId, type, title, text](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto cancel = [close] { close(QVariant()); };
            // One action serves both the Retry button and Enter. It closes this dialog first and
            // then opens a newly built request dialog, whose name and password fields start empty.
            auto retry = closeThenRequestElevation(*e, sessionId, *dmp, close);
            CustomAlertDialog::Options o;
            o.content = msgboxContent(e.data(), type, title, text);
            o.actions = {labelledButton(*e, QStringLiteral("Cancel"), cancel, true)};
            // Cancel is present in either case; Retry joins it only for the texts that
            // elevationErrorShowsRetry accepts.
            if (elevationErrorShowsRetry(text)) {
                o.actions << labelledButton(*e, QStringLiteral("Retry"), retry);
            }
            // Enter retries even where the button is not shown.
            o.onSubmit = retry;
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        sessionIdText(sessionId) + QLatin1Char('-') + type);
}

void customImageQualityDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId, FFI& session)
{
    // Passes on to the overload below, which does the work, with loopScheduler() as the scheduler.
    customImageQualityDialog(engine, sessionId, peerId, session, loopScheduler());
}

void customImageQualityDialog(engine::Engine& engine, const QUuid& sessionId, const QString& peerId, FFI& session,
                              Scheduler& scheduler)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<FFI> s(&session);
    // Direct only while the peer's connection record says so; a peer without
    // one counts as relayed.
    const ConnectionType* connection = ConnectionTypeState::find(engine, peerId);
    const bool direct = connection && connection->direct.value().isEmpty();
    bridge::PelloraImpl& core = coreOf(engine);
    // The peer's version and the two thresholds go through the same conversion, so that they can
    // be compared as numbers. As text, "1.10.0" would sort before "1.2.0".
    const long long version = versionToNumber(engine, session.ffiModel().pi().version);
    const long long v120 = versionToNumber(engine, QStringLiteral("1.2.0"));
    const long long v122 = versionToNumber(engine, QStringLiteral("1.2.2"));
    // The three reads are started here, before the first one is awaited, so none has to wait for
    // another to finish before it begins.
    auto publicServer = core.mainIsUsingPublicServer();
    auto quality = core.sessionGetCustomImageQuality(sessionId);
    auto fps = core.sessionGetOption(sessionId, QStringLiteral("custom-fps"));
    // Taken as a pointer because [=] would copy the object behind a reference. The scheduler must
    // therefore still exist when the reads have finished and the panel is built with it.
    Scheduler* sched = &scheduler;
    const auto open = [=](bool usingPublic, const std::optional<QList<qint32>>& stored,
                          const std::optional<QString>& storedFps) {
        // Tested only now, because the session or the engine may have gone during the reads.
        if (!e || !s) {
            return;
        }
        const QualityDialogStart start =
            qualityDialogStart(usingPublic, direct, version, v120, v122, stored, storedFps);
        // One sender serves the panel's two callbacks and the Close button. setCustomValues is
        // copied into each of them, and the shared pointer makes all the copies work on the same
        // state.
        auto sender = std::make_shared<CustomValuesSender>(start);
        // nullopt stands for a value that this call does not set. A frame rate of 30 from the
        // panel arrives as (nullopt, 30) and is logged as "quality:null, fps:30".
        const auto setCustomValues = [e, sessionId, sender](std::optional<double> q2, std::optional<double> f2) {
            qCDebug(lcSession).noquote()
                << "setCustomValues quality:" + (q2 ? QString::number(*q2) : QStringLiteral("null")) +
                       ", fps:" + (f2 ? QString::number(*f2) : QStringLiteral("null"));
            if (!e) {
                return;
            }
            // The sender answers with a list, so one call can lead to no core call, one or
            // several, made in the list's order.
            for (const CustomValuesSender::Send& send : sender->send(q2, f2)) {
                if (send.what == CustomValuesSender::Send::What::quality) {
                    coreOf(*e).sessionSetCustomImageQuality(sessionId, send.value);
                } else {
                    coreOf(*e).sessionSetCustomFps(sessionId, send.value);
                }
            }
        };
        // The panel takes the frame-rate callback first and the quality callback second, the
        // reverse of setCustomValues' parameters. Both take a double, so a swap would compile and
        // send each value as the other. The start values follow in the panel's order as well.
        auto* panel = new CustomImageQualityWidget(
            e.data(), [setCustomValues](double v) { setCustomValues(std::nullopt, v); },
            [setCustomValues](double v) { setCustomValues(v, std::nullopt); }, !start.hideFps,
            !start.hideMoreQuality, start.fps, start.quality, *sched);
        QPointer<OverlayDialogManager> dmp(&s->dialogManager());
        QPushButton* closeButton = labelledButton(*e, QStringLiteral("Close"), [setCustomValues, dmp] {
            // Called with neither value before the dialogs go, which leaves it to the sender
            // whether something still has to be sent.
            setCustomValues(std::nullopt, std::nullopt);
            if (dmp) {
                dmp->dismissAll();
            }
        });
        msgBoxCommon(*e, s->dialogManager(), QStringLiteral("Custom Image Quality"), panel, {closeButton});
    };
    openAfterQualityReads(session, publicServer, quality, fps, open);
}

void trackpadSpeedDialog(engine::Engine& engine, const QUuid& sessionId, FFI& session)
{
    QPointer<engine::Engine> e(&engine);
    QPointer<FFI> s(&session);
    const int start = session.inputModel().trackpadSpeed();
    // Shared by the panel and the Close button, so the button can read the speed when it is
    // pressed, while `start` keeps the one from the opening.
    auto holder = std::make_shared<int>(start);
    auto* panel = new TrackpadSpeedWidget(holder, {});
    QPushButton* closeButton = labelledButton(engine, QStringLiteral("Close"), [e, s, sessionId, holder, start] {
        if (!e || !s) {
            return;
        }
        // The held speed is weighed against the one at the opening only on Close, so this function
        // sends one value at most, however often the speed was changed in between.
        if (trackpadSpeedToSend(*holder, start)) {
            QPointer<FFI> target = s;
            // The input model is updated after success and after failure alike, so that it follows
            // the core and not merely the value asked for.
            const auto reread = [target, sessionId] {
                if (target) {
                    target->inputModel().updateTrackpadSpeed(sessionId);
                }
            };
            coro::onResult(s.data(), coreOf(*e).sessionSetTrackpadSpeed(sessionId, *holder), reread,
                           [reread](const QString&) { reread(); });
        }
        // Runs without waiting for the core's answer. That answer can come when the dialogs have
        // gone, which is why the step above holds the session weakly.
        s->dialogManager().dismissAll();
    });
    msgBoxCommon(engine, session.dialogManager(), QStringLiteral("Trackpad speed"), panel, {closeButton});
}

} // namespace app
