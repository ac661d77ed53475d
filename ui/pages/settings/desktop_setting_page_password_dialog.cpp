/*
 * Lets the user set the permanent password in a dialog that judges it while it is typed.
 * setPasswordDialog reads the current password, builds the rules and shows the dialog; buildDialog
 * creates the fields, strength bar and rule chips and wires them together. OK runs the full check
 * and hands the accepted password to storeChosen, which waits for the core and then either closes
 * the dialog or shows the failure. One DialogState is shared by these steps, so that it lives as
 * long as a callback needs it and its storing flag holds back a second OK.
 */
#include "engine/engine.h"
#include "pages/settings/desktop_setting_page_password_dialog.h"

#include "bridge/bridge_errors.h"
#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/password_strength_indicator.h"
#include "widgets/settings/rule_chips.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "models/base/log_categories.h"
#include "models/settings/permanent_password_check.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <memory>

namespace app {
namespace {

// One rule's chip: green when the live password meets it, pink otherwise.
void paintChip(QLabel* chip, bool met)
{
    chip->setStyleSheet(met ? QStringLiteral("QLabel { color: #2e7d32; background: #e8f5e9; padding: 2px 8px; "
                                             "border-radius: 10px; }")
                            : QStringLiteral("QLabel { color: #c2185b; background: #fce4ec; padding: 2px 8px; "
                                             "border-radius: 10px; }"));
    // Keeps the result as a property too, so it can be read without parsing the style sheet.
    chip->setProperty("met", met);
}

// What the user reads of a failed store: the core's own words.
QString failureText(const std::exception_ptr& error)
{
    // Rethrowing is the way to sort a stored exception by type. The pointer must not be null,
    // which storeChosen ensures by calling this only when an error was caught.
    try {
        std::rethrow_exception(error);
    } catch (const bridge::BridgeError& e) {
        return e.message();
    } catch (...) {
        return coro::errorText(error);
    }
}

// Shared between the submit action, the live rule display and the running store. The rules must be
// filled in before buildDialog runs, as it dereferences them without a test.
struct DialogState {
    QPointer<engine::Engine> engine;
    std::shared_ptr<password_rules::Rules> rules;
    std::function<void()> notEmptyCallback;
    bool storing = false;
};

// Owned by the password field: the dialog stays until the core kept the
// password, and shows a failure.
QFuture<void> storeChosen(DialogTextField* password, std::shared_ptr<DialogState> state, QFuture<void> store,
                          QString chosen, std::function<void(QVariant)> close)
{
    // The error is kept past the handler so that success and failure both pass the reset of
    // storing below. Without that reset, OK would do nothing after a failed store.
    std::exception_ptr error;
    try {
        co_await store;
    } catch (...) {
        error = std::current_exception();
    }
    state->storing = false;
    if (error) {
        qCWarning(lcModels).noquote() << QStringLiteral("main_set_permanent_password failed: ") +
                                             coro::errorText(error);
        password->setErrorText(failureText(error));
        co_return;
    }
    // An empty password counts as removing it: the store still happens, but the callback is
    // skipped. When it does run, it runs before the dialog closes.
    if (!chosen.isEmpty() && state->notEmptyCallback) {
        state->notEmptyCallback();
    }
    close(QVariant());
}

QObject* buildDialog(const std::shared_ptr<DialogState>& state, const QString& current, int maxLength,
                     const std::function<void(QVariant)>& close)
{
    engine::Engine& engine = *state->engine;
    engine::Engine& env = engine;
    auto* content = new QWidget;
    content->setMinimumWidth(500);
    content->setMaximumWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    // Both fields start with the current password, so they agree until one of them is edited. The
    // lambda captures by reference and must not be kept beyond this call.
    const auto hiddenField = [&](const QString& title, const char* name, bool focus) {
        auto* editor = new QLineEdit(current);
        editor->setObjectName(QString::fromLatin1(name));
        DialogTextField::Options o;
        o.title = translate(engine, title);
        o.obscureText = true;
        o.maxLength = maxLength;
        o.autoFocus = focus;
        return new DialogTextField(o, editor);
    };
    DialogTextField* password = hiddenField(QStringLiteral("Password"), "password", true);
    DialogTextField* confirmation = hiddenField(QStringLiteral("Confirmation"), "confirmation", false);
    auto* strength = new PasswordStrengthIndicator(&env);
    strength->setPassword(current.trimmed());
    column->addWidget(password);
    column->addSpacing(8);
    column->addWidget(strength);
    column->addSpacing(16);
    column->addWidget(confirmation);
    column->addSpacing(8);
    // The chips wrap onto further lines (4 apart, lines 8 apart) when the
    // rules' names do not fit one line, as in a longer translation.
    auto* chipArea = new QWidget;
    chipArea->setObjectName(QStringLiteral("ruleChips"));
    auto* chips = new FlowLayout(chipArea, 4, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    // Filled in the order of the rules, since follow pairs the two by index: label 0 shows rule 0,
    // and so on. Neither list may be reordered or resized while the dialog is open.
    QList<QLabel*> chipLabels;
    for (const auto& rule : *state->rules) {
        auto* chip = new QLabel(rule->name());
        chip->setObjectName(QStringLiteral("ruleChip"));
        chips->addWidget(chip);
        chipLabels << chip;
    }
    column->addWidget(chipArea);
    const auto follow = [state, chipLabels, strength](const QString& live) {
        strength->setPassword(live);
        for (qsizetype i = 0; i < chipLabels.size(); ++i) {
            paintChip(chipLabels[i], (*state->rules)[static_cast<size_t>(i)]->validate(live));
        }
    };
    // textEdited is not emitted for text set from code, so the chips are painted once by hand for
    // the password the dialog opens with.
    follow(current.trimmed());
    // An edit removes the old error at once, then judges the text without outer spaces: " abc " is
    // rated as "abc".
    QObject::connect(password->editor(), &QLineEdit::textEdited, password, [password, follow](const QString& text) {
        password->setErrorText(std::nullopt);
        follow(text.trimmed());
    });
    QObject::connect(confirmation->editor(), &QLineEdit::textEdited, confirmation,
                     [confirmation] { confirmation->setErrorText(std::nullopt); });

    auto submit = [state, password, confirmation, close] {
        if (!state->engine || state->storing) {
            return;
        }
        engine::Engine& shell = *state->engine;
        password->setErrorText(std::nullopt);
        confirmation->setErrorText(std::nullopt);
        const PermanentPasswordCheck check = checkPermanentPassword(
            *state->rules, password->editor()->text(), confirmation->editor()->text(),
            [&shell](const QString& text) { return translate(shell, text); });
        // One error is shown at a time, the password's before the confirmation's, and nothing is
        // sent to the core while either remains.
        if (!check.passwordError.isEmpty()) {
            password->setErrorText(check.passwordError);
            return;
        }
        if (!check.confirmError.isEmpty()) {
            confirmation->setErrorText(check.confirmError);
            return;
        }
        // The dialog stays until the core kept the password: a failure is
        // shown here, and the caller's choice follows only a stored one.
        state->storing = true;
        // The checked password is used from here on, not the field's text, so what is stored is
        // what passed the check.
        const QString chosen = check.password;
        // storing is set before this call because storeChosen clears it. Set afterwards, it could
        // stay true behind a store that had already finished, and OK would be blocked for good.
        storeChosen(password, state, coreOf(shell).mainSetPermanentPassword(chosen), chosen, close);
    };
    auto cancel = [close] { close(QVariant()); };
    return twoButtonDialog(env, dialogTitle(env, QStringLiteral("Set Password")), content, QStringLiteral("Cancel"),
                           cancel, QStringLiteral("OK"), submit);
}

} // namespace

QFuture<void> setPasswordDialog(engine::Engine& engine, std::function<void()> notEmptyCallback)
{
    auto state = std::make_shared<DialogState>();
    state->engine = &engine;
    state->notEmptyCallback = std::move(notEmptyCallback);
    QString current;
    try {
        current = co_await coreOf(engine).mainGetPermanentPassword();
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("main_get_permanent_password failed: ") + coro::errorText(e);
        // Passed on after logging, so no dialog opens when the current password could not be read.
        throw;
    }
    // Built anew for each opening, with the rule names translated at that moment; the chips take
    // their text from them.
    state->rules = std::make_shared<password_rules::Rules>(
        password_rules::permanentPasswordRules([&engine](const QString& text) { return translate(engine, text); }));
    // Capped before the narrowing to int: 3,000,000,000 would not fit and becomes 1,048,576, while
    // smaller limits such as 200 pass unchanged.
    const int maxLength = static_cast<int>(std::min<quint64>(coreOf(engine).mainMaxEncryptLen(), 1 << 20));
    globalDialogManager(engine).show(
        [state, current, maxLength](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            return buildDialog(state, current, maxLength, close);
        });
}

} // namespace app
