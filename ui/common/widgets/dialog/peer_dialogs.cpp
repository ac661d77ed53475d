/*
 * Shows a delete confirmation and a rename prompt on the global session's dialog manager. Both
 * pass a builder to show, which queues it and logs a failure, and both build their frame with
 * okCancelDialog. The caller learns of an OK through its callback, which runs before the dialog
 * closes. The closing value is empty for Cancel, true for a delete and the new name for a rename.
 */
#include "common/widgets/dialog/peer_dialogs.h"

#include "common/widgets/dialog/custom_alert_dialog.h"
#include "common/widgets/dialog/dialog_fields.h"
#include "common/widgets/peer_card.h"
#include "engine/engine.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/model/ffi.h"
#include "models/shell/shell_env.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace app {
namespace {

// The future's result value is dropped here and only a failure is looked at, so an error in
// showing the dialog reaches the log and not the caller.
void show(engine::Engine& engine, OverlayDialogManager::Builder builder)
{
    QFuture<QVariant> shown = engine.registry().get<FFI>().dialogManager().show(std::move(builder));
    model_async::whenDone(&engine.registry().get<ShellEnv>(), shown, [](QFuture<QVariant> f) {
        const QString error = model_async::failureOf(f);
        if (!error.isEmpty()) {
            qCWarning(lcShell).noquote() << QStringLiteral("dialog: ") + error;
        }
    });
}

QLabel* titleLabel(const QString& text)
{
    // Plain text format shows a title such as "<b>lab</b>" letter by letter; by default QLabel
    // would guess that it is markup.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 21px;"));
    return label;
}

// The frame with "Cancel" and "OK": OK and Enter run `submit`, Cancel and
// Escape close.
CustomAlertDialog* okCancelDialog(ShellEnv* env, QWidget* title, QWidget* content, std::function<void()> submit,
                                  const std::function<void(QVariant)>& close)
{
    QPushButton* cancel = dialogButton(env, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true);
    cancel->setObjectName(QStringLiteral("Cancel"));
    // submit is copied here because it is needed once more for onSubmit below; moving it at this
    // point would leave the Enter key with an empty function.
    QPushButton* ok = dialogButton(env, QStringLiteral("OK"), submit);
    ok->setObjectName(QStringLiteral("OK"));
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = content;
    o.actions = {cancel, ok};
    o.onSubmit = std::move(submit);
    o.onCancel = [close] { close(QVariant()); };
    return new CustomAlertDialog(std::move(o));
}

} // namespace

void showDeleteConfirmDialog(engine::Engine& engine, const QString& title, std::function<void()> onOk)
{
    // The builder may run after this function has returned, so it holds the environment through a
    // pointer that turns null if the object is destroyed.
    QPointer<ShellEnv> env(&engine.registry().get<ShellEnv>());
    show(engine, [env, title, onOk](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* head = new QWidget;
        head->setObjectName(QStringLiteral("deleteConfirmTitle"));
        auto* row = new QHBoxLayout(head);
        row->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(tintedAsset(QStringLiteral("delete.svg"), 22, QColor(0xE5, 0x39, 0x35)));
        row->addWidget(icon);
        QLabel* text = titleLabel(title);
        text->setObjectName(QStringLiteral("deleteConfirmText"));
        row->addWidget(text, 1);
        // There is no content widget, the title carries the whole question. onOk runs first and
        // close(true) second, so the callback works while the dialog is still open.
        return okCancelDialog(env, head, nullptr, [onOk, close] {
            onOk();
            close(QVariant(true));
        }, close);
    });
}

void showRenameDialog(engine::Engine& engine, const QString& current, std::function<void(const QString&)> onSubmit)
{
    QPointer<ShellEnv> env(&engine.registry().get<ShellEnv>());
    show(engine, [env, current, onSubmit](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* editor = new QLineEdit(current);
        editor->setObjectName(QStringLiteral("renameField"));
        DialogTextField::Options fieldOptions;
        // Without an environment there is nothing to translate with, and the English word is used
        // as it stands.
        fieldOptions.title = env ? env->translate(QStringLiteral("Name")) : QStringLiteral("Name");
        auto* field = new DialogTextField(fieldOptions, editor);
        auto* dialog = okCancelDialog(env,
                                      titleLabel(env ? env->translate(QStringLiteral("Rename")) : QStringLiteral("Rename")),
                                      field, [editor, onSubmit, close] {
                                          // "  Lab PC " becomes "Lab PC". A name of blanks only
                                          // becomes an empty string and is still passed on, so the
                                          // callback has to decide what an empty name means.
                                          const QString name = editor->text().trimmed();
                                          onSubmit(name);
                                          close(QVariant(name));
                                      }, close);
        // Done after the dialog is put together, when the editor has its place in it. Selecting
        // the old name lets the first key typed replace it.
        editor->setFocus();
        editor->selectAll();
        return dialog;
    });
}

} // namespace app
