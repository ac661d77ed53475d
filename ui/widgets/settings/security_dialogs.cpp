/*
 * Shows the dialogs behind the security settings and passes what the user enters to the core.
 * Functions here hand a builder to the global dialog manager; it creates the widgets, and its
 * button lambdas call the core and end the dialog through the `close` they were given. Most
 * answers arrive later through afterResult, so the engine is held in a QPointer, and the forms
 * keep a second request from starting while one runs. For the ID, the bot and the PIN an empty
 * answer means success and other text is a message to show. A caller's callback runs only after
 * success, in a dialog just before it closes.
 */
#include "widgets/settings/security_dialogs.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/rule_chips.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/base/plain_text.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/qr_code.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "models/shell/text_rules.h"
#include "models/shell/app_options.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

// A wrapping label whose text can be selected with the mouse, so that the two-factor secret can be
// copied out of the dialog. It has no parent until the caller adds it to a layout.
QLabel* smallSelectable(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextPixelSize(label, 12);
    return label;
}

// Asks the change's status every 100 ms while the core answers " ", for as
// long as `owner` lives and at most the time-out.
void pollIdChange(engine::Engine& engine, QWidget* owner, std::shared_ptr<QElapsedTimer> since, int giveUpAfterMs,
                  std::function<void(const QString& outcome)> done)
{
    // The lambdas below run after this call has returned, so both objects are held weakly, and the
    // next round starts only while both still exist.
    QPointer<engine::Engine> e(&engine);
    QPointer<QWidget> o(owner);
    afterResult(
        owner, coreOf(engine).mainGetAsyncStatus(),
        [e, o, since, giveUpAfterMs, done](const QString& status) {
            // A single space means the change is still running. It must not be confused with the
            // empty text, which changeIdDialog takes as success, so the answer is compared
            // untrimmed.
            if (status != QLatin1String(" ")) {
                return done(status);
            }
            // The clock is read only when an answer has come in, so the wait can overrun the limit
            // a little. With a limit of 30000, a " " at 29990 ms still starts another round at
            // about 30090 ms, and only a " " there ends in "Timeout".
            if (since->elapsed() >= giveUpAfterMs) {
                return done(QStringLiteral("Timeout"));
            }
            // The owner is the timer's context, so a pending shot is dropped when the owner is
            // destroyed. `since` is handed on unchanged, which makes the limit cover all rounds
            // together instead of starting afresh with each.
            QTimer::singleShot(100, o.data(), [e, o, since, giveUpAfterMs, done] {
                if (e && o) {
                    pollIdChange(*e, o, since, giveUpAfterMs, done);
                }
            });
        },
        [done](const QString& failure) { done(failure); });
}

} // namespace

// OK goes through three stages: the rules are tested here, the change is sent to the core, and its
// status is polled until there is an outcome. A failed rule or a non-empty outcome leaves the
// dialog open with the reason under the field, ready for another try.
void changeIdDialog(engine::Engine& engine, int giveUpAfterMs)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, giveUpAfterMs](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        // Shared, because the chips' validator and the submit lambda both use the rules after this
        // builder has returned. The translator falls back to the untranslated key once the engine
        // is gone.
        auto rules = std::make_shared<id_rules::Rules>(id_rules::changeIdRules(
            [e](const QString& k) { return e ? translate(*e, k) : k; }));
        auto* content = new QWidget;
        // Wide enough for the rule chips on one line.
        content->setMinimumWidth(460);
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        auto* tip = new QLabel(translate(eng, QStringLiteral("id_change_tip")));
        tip->setWordWrap(true);
        column->addWidget(tip);
        auto* editor = new QLineEdit;
        editor->setObjectName(QStringLiteral("newId"));
        DialogTextField::Options fo;
        fo.title = translate(eng, QStringLiteral("Your new ID"));
        fo.maxLength = 16;
        auto* field = new DialogTextField(fo, editor);
        auto* counter = new QLabel(QStringLiteral("0/16"));
        counter->setObjectName(QStringLiteral("counter"));
        counter->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
        field->setTrailing(counter);
        column->addWidget(field);
        QStringList names;
        for (const auto& r : *rules) {
            names << r->name();
        }
        // A chip's number is its rule's position: `names` was filled by walking the same list in
        // order, so chip 2 is judged by the third rule. Reordering one without the other would
        // colour the wrong chips.
        auto* chips = new RuleChips(names, [rules](int i, const QString& text) {
            return (*rules)[static_cast<size_t>(i)]->validate(text);
        });
        chips->setObjectName(QStringLiteral("ruleChips"));
        column->addWidget(chips);
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        // Focused once the dialog shows.
        QTimer::singleShot(0, editor, [editor] { editor->setFocus(); });
        // Chips and counter work on the trimmed text because submit sends it trimmed: " abc123 "
        // counts as 6/16. Each edit also takes away the error left by the last try, which no
        // longer fits the text.
        QObject::connect(editor, &QLineEdit::textChanged, chips, [chips, counter, field](const QString& text) {
            const QString trimmed = text.trimmed();
            chips->setText(trimmed);
            counter->setText(QString::number(trimmed.size()) + QStringLiteral("/16"));
            field->setErrorText(std::nullopt);
        });
        // On the heap, as submit and the polling callback each hold their own copy of the pointer
        // and must see the same flag. It is set once the rules have passed and cleared by any
        // outcome.
        auto running = std::make_shared<bool>(false);
        auto submit = [e, rules, editor, field, progress, close, running, content, giveUpAfterMs] {
            if (!e || *running) {
                return;
            }
            qCDebug(lcShell) << "onSubmit";
            const QString newId = editor->text().trimmed();
            // Tested again on the text being sent, since the chips only show colours and do not
            // hold OK back. The names of all failed rules are listed in one message, joined by
            // commas.
            const QStringList failed = failedRuleNames(*rules, newId);
            if (!failed.isEmpty()) {
                field->setErrorText(translate(*e, QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                                    failed.join(QStringLiteral(", ")));
                return;
            }
            field->setErrorText(std::nullopt);
            *running = true;
            progress->show();
            // The outcome is not taken from this call but from the status polled below, whose
            // clock starts right after it.
            coreOf(*e).mainChangeId(newId);
            auto since = std::make_shared<QElapsedTimer>();
            since->start();
            // The content widget is the polling's owner. The field and the progress bar sit inside
            // it, so they exist for as long as the polling goes on, and plain pointers to them are
            // enough.
            pollIdChange(*e, content, since, giveUpAfterMs, [e, field, progress, close, running](const QString& outcome) {
                *running = false;
                // Empty means the ID was changed. Anything else is a message: the core's own text,
                // "Timeout" from the polling, or the text of a failed status call.
                if (outcome.isEmpty()) {
                    close(QVariant());
                    return;
                }
                progress->hide();
                if (e) {
                    field->setErrorText(translate(*e, QStringLiteral("Prompt")) + QStringLiteral(": ") +
                                        translate(*e, outcome));
                }
            });
        };
        auto cancel = [close] { close(QVariant()); };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Change ID")), content, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), submit);
    });
}

// Which way it goes depends on whether the core already has a valid two-factor set-up. The
// callback runs after the devices are cleared on the way off, or after a code was accepted on the
// way on. Cancelling never runs it, and a failure of the calls outside the dialog is only logged.
void change2fa(engine::Engine& engine, std::function<void()> callback)
{
    QPointer<engine::Engine> e(&engine);
    bridge::PelloraImpl& core = coreOf(engine);
    if (core.mainHasValid2FaSync()) {
        const auto fail = [](const QString& failure) { qCWarning(lcShell) << "turning two-factor login off:" << failure; };
        // The steps are chained, not started together: the trusted devices are cleared only after
        // the emptied option has been stored, and the callback waits for both. If storing fails,
        // the devices are left alone.
        afterResult(
            &engine, engine.registry().get<AppOptions>().store(kTwoFactorAuth, QString()),
            [e, callback, fail] {
                if (!e) {
                    return;
                }
                afterResult(
                    e.data(), coreOf(*e).mainClearTrustedDevices(),
                    [callback] {
                        if (callback) {
                            callback();
                        }
                    },
                    fail);
            },
            fail);
        return;
    }
    afterResult(
        &engine, core.mainGenerate2Fa(),
        [e, callback](const QString& link) {
            if (!e) {
                return;
            }
            // Takes the text after "secret=" up to the next "&" or the end: "secret=ABC&issuer=X"
            // gives "ABC". Without a match the capture is empty. The pattern is static, so it is
            // compiled once.
            static const QRegularExpression secretPattern(QStringLiteral("secret=([^&]+)"));
            const QString secret = secretPattern.match(link).captured(1);
            globalDialogManager(*e).show([e, callback, link, secret](std::function<void()>,
                                                                 std::function<void(QVariant)> close) -> QObject* {
                engine::Engine& eng = *e;
                auto* content = new QWidget;
                content->setMaximumWidth(500);
                auto* column = new QVBoxLayout(content);
                column->addWidget(smallSelectable(translate(eng, QStringLiteral("enable-2fa-desc")), "desc"));
                auto* qr = new QLabel;
                qr->setObjectName(QStringLiteral("qrCode"));
                // The picture holds the whole link, while the label below shows only the secret,
                // for those who enter it by hand. The label is fixed to the size the picture is
                // drawn at.
                qr->setPixmap(QPixmap::fromImage(qrCodeImage(link, 160)));
                qr->setFixedSize(160, 160);
                column->addWidget(qr, 0, Qt::AlignCenter);
                column->addWidget(smallSelectable(secret, "secret"));
                auto* code = new QLineEdit;
                code->setObjectName(QStringLiteral("code"));
                // Created without a handler because `run` does not exist yet; the click is
                // connected further down. It stays disabled until the field reports a complete
                // code.
                auto* ok = labelledButton(eng, QStringLiteral("OK"), {});
                ok->setEnabled(false);
                auto verifying = std::make_shared<bool>(false);
                // A complete code verifies at once; OK does the same.
                auto fieldHolder = std::make_shared<QPointer<VerificationCodeField>>();
                // `run` is an argument of the field's constructor, so it has to exist before the
                // field does. It therefore reaches the field through the shared holder, which is
                // filled right after construction and reads null before that, or once the field is
                // destroyed.
                auto run = [e, code, close, callback, verifying, fieldHolder] {
                    // Typing the last digit and clicking OK can both start a check; the flag lets
                    // only one be under way. Answer and failure both clear it, or no further code
                    // could be tried.
                    if (!e || *verifying) {
                        return;
                    }
                    *verifying = true;
                    afterResult(
                        code, coreOf(*e).mainVerify2Fa(code->text().trimmed()),
                        [e, close, callback, verifying, fieldHolder](bool accepted) {
                            *verifying = false;
                            // An accepted code tells the caller first and then closes. A refused
                            // one keeps the dialog open, with the same secret still valid on
                            // screen, and marks the field.
                            if (accepted) {
                                if (callback) {
                                    callback();
                                }
                                close(QVariant());
                            } else if (*fieldHolder) {
                                (*fieldHolder)->field()->setErrorText(translate(*e, QStringLiteral("wrong-2fa-code")));
                            }
                        },
                        [verifying](const QString&) { *verifying = false; });
                };
                auto* field = new VerificationCodeField(
                    &eng, CodeFieldRule::Kind::twoFactor, code,
                    [fieldHolder] {
                        if (*fieldHolder) {
                            (*fieldHolder)->field()->setErrorText(std::nullopt);
                        }
                    },
                    run, translate(eng, QStringLiteral("Verification code")));
                *fieldHolder = field;
                column->addWidget(field);
                // Asks the field again on every edit, so deleting a digit from a complete code
                // disables OK again.
                QObject::connect(code, &QLineEdit::textChanged, ok, [ok, field] { ok->setEnabled(field->isReady()); });
                QObject::connect(ok, &QPushButton::clicked, ok, run);
                CustomAlertDialog::Options o;
                o.title = dialogTitle(eng, QStringLiteral("enable-2fa-title"));
                o.content = content;
                o.actions = {labelledButton(eng, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true),
                             ok};
                o.onCancel = [close] { close(QVariant()); };
                return new CustomAlertDialog(std::move(o));
            });
        },
        [](const QString& failure) { qCWarning(lcShell) << "two-factor set-up:" << failure; });
}

// A valid bot is turned off at once, without a dialog, by storing an empty option. Otherwise the
// dialog asks for a token and has the core verify it; this function stores nothing itself in that
// case. The callback follows success either way.
void changeBot(engine::Engine& engine, std::function<void()> callback)
{
    QPointer<engine::Engine> e(&engine);
    if (coreOf(engine).mainHasValidBotSync()) {
        afterResult(
            &engine, engine.registry().get<AppOptions>().store(kTelegramBot, QString()),
            [callback] {
                if (callback) {
                    callback();
                }
            },
            [](const QString& failure) { qCWarning(lcShell) << "turning the bot off:" << failure; });
        return;
    }
    globalDialogManager(engine).show([e, callback](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        column->addWidget(smallSelectable(translate(eng, QStringLiteral("enable-bot-desc")), "desc"));
        auto* token = new QLineEdit;
        token->setObjectName(QStringLiteral("token"));
        token->setPlaceholderText(translate(eng, QStringLiteral("Token")));
        QTimer::singleShot(0, token, [token] { token->setFocus(); });
        column->addWidget(token);
        // The check's error text: shown as it came.
        auto* message = plainLabel(QString());
        message->setObjectName(QStringLiteral("message"));
        message->setStyleSheet(QStringLiteral("color: red;"));
        message->setWordWrap(true);
        message->hide();
        column->addWidget(message);
        // Pressed through the connection below, once `verify` exists.
        QPushButton* ok = labelledButton(eng, QStringLiteral("OK"), {});
        ok->setEnabled(true);
        QProgressBar* spinner = busyBar();
        // The spinner takes the place of OK while a check runs. Giving it the button's size keeps
        // the row of buttons from shifting when they are swapped.
        spinner->setFixedSize(ok->sizeHint());
        auto verify = [e, token, message, ok, spinner, close, callback] {
            const QString t = token->text().trimmed();
            // An empty token is ignored without a message, and blanks alone count as empty after
            // trimming.
            if (!e || t.isEmpty()) {
                return;
            }
            message->hide();
            // With OK hidden it cannot be clicked a second time, so no flag is needed here. Every
            // way out that leaves the dialog open has to show it again.
            ok->hide();
            spinner->show();
            afterResult(
                token, coreOf(*e).mainVerifyBot(t),
                [e, message, ok, spinner, close, callback](const QString& answer) {
                    if (answer.isEmpty()) {
                        if (callback) {
                            callback();
                        }
                        close(QVariant());
                        return;
                    }
                    // The text is translated while the engine exists, and shown as the core gave
                    // it otherwise.
                    message->setText(e ? translate(*e, answer) : answer);
                    message->show();
                    spinner->hide();
                    ok->show();
                },
                [ok, spinner](const QString&) {
                    spinner->hide();
                    ok->show();
                });
        };
        QObject::connect(ok, &QPushButton::clicked, ok, verify);
        CustomAlertDialog::Options o;
        o.title = dialogTitle(eng, QStringLiteral("Telegram bot"));
        o.content = content;
        o.actions = {labelledButton(eng, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true), ok,
                     spinner};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

// Sets the PIN from two entries that must agree. Two empty fields agree as well, so an empty PIN
// is passed to the core like any other, and the core's answer decides.
void changeUnlockPinDialog(engine::Engine& engine, const QString& currentPin, std::function<void()> callback)
{
    QPointer<engine::Engine> e(&engine);
    // The core's limit is an unsigned 64-bit number, so it is capped at 1 << 20, that is 1048576,
    // before it is narrowed to int. An answer of 5000000000 gives 1048576 instead of overflowing;
    // 128 stays 128.
    const int maxLength = static_cast<int>(std::min<quint64>(coreOf(engine).mainMaxEncryptLen(), 1 << 20));
    globalDialogManager(engine).show([e, currentPin, callback, maxLength](std::function<void()>,
                                                                 std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        // Builds one obscured field, filled with the current PIN, and adds it to the column. Both
        // fields start out equal, so changing one alone leads to the mismatch message. It captures
        // locals by reference and may only be called while this builder runs.
        const auto hidden = [&](const QString& title, const char* name) {
            auto* editor = new QLineEdit(currentPin);
            editor->setObjectName(QString::fromLatin1(name));
            DialogTextField::Options o;
            o.title = title;
            o.obscureText = true;
            o.maxLength = maxLength;
            auto* field = new DialogTextField(o, editor);
            column->addWidget(field);
            return field;
        };
        // "PIN" is shown as it is, untranslated.
        DialogTextField* pin = hidden(QStringLiteral("PIN"), "pin");
        DialogTextField* confirmation = hidden(translate(eng, QStringLiteral("Confirmation")), "confirmation");
        auto submit = [e, pin, confirmation, close, callback] {
            if (!e) {
                return;
            }
            pin->setErrorText(std::nullopt);
            confirmation->setErrorText(std::nullopt);
            // Both entries are compared without outer blanks, and the trimmed one is stored: "1234
            // " and " 1234" agree and set "1234".
            const QString p = pin->editor()->text().trimmed();
            if (p != confirmation->editor()->text().trimmed()) {
                confirmation->setErrorText(translate(*e, QStringLiteral("The confirmation is not identical.")));
                return;
            }
            // Answers directly instead of through a future, so there is no waiting state to show
            // or guard. A refusal appears under the first field, and the dialog stays open.
            const QString answer = coreOf(*e).mainSetUnlockPin(p);
            if (!answer.isEmpty()) {
                pin->setErrorText(translate(*e, answer));
                return;
            }
            if (callback) {
                callback();
            }
            close(QVariant());
        };
        auto cancel = [close] { close(QVariant()); };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Set PIN")), content, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), submit);
    });
}

// Compares the entry with the PIN it was given, without asking the core, and runs the callback on
// a match. Only the entry is trimmed, so `pin` must come without outer blanks, as
// changeUnlockPinDialog sets it.
void checkUnlockPinDialog(engine::Engine& engine, const QString& pin, std::function<void()> callback)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, pin, callback](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* editor = new QLineEdit;
        editor->setObjectName(QStringLiteral("pin"));
        // Title "PIN", untranslated, and an empty hint.
        auto* field = new PasswordWidget(e.data(), editor, true, QStringLiteral(" "), std::nullopt, QStringLiteral("PIN"));
        editor->setPlaceholderText(QString());
        auto check = [e, editor, field, pin, close, callback] {
            if (editor->text().trimmed() == pin) {
                if (callback) {
                    callback();
                }
                close(QVariant());
                return;
            }
            // A wrong PIN keeps the dialog open for any number of further tries. The engine is
            // needed here only to translate the message.
            if (e) {
                field->field()->setErrorText(translate(*e, QStringLiteral("Wrong PIN")));
            }
        };
        auto cancel = [close] { close(QVariant()); };
        // The dialog has no title of its own, as the field already carries "PIN".
        return twoButtonDialog(*e, nullptr, field, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), check);
    });
}

} // namespace app
