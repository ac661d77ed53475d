#include "widgets/tabs/close_confirm_dialog.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/shell/option_codec.h"
#include "models/shell/shell_env.h"
#include "models/base/future_coroutine.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace app {
namespace {

// True only when the user pressed OK; a dialog that went otherwise (closed,
// failed) is no. The window's engine owns the wait.
QFuture<bool> confirmed(engine::Engine& engine, QFuture<QVariant> shown)
{
    Q_UNUSED(engine);
    try {
        co_return (co_await shown).toBool();
    } catch (const std::exception&) {
        co_return false;
    }
}

const QString kConfirmKey = QStringLiteral("enable-confirm-closing-tabs");

// A red warning mark, 28 across, 10 before the title.
QWidget* warningTitle(ShellEnv& env)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("closeConfirmMark"));
    mark->setPixmap(tintedPicture(QStringLiteral(":/assets/warning.svg"), QColor(Qt::red), 28).pixmap(28, 28));
    layout->addWidget(mark);
    auto* text = new QLabel(env.translate(QStringLiteral("Warning")));
    text->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

} // namespace

bool shouldConfirmClosingTabs(int tabCount, const QString& storedOption)
{
    return tabCount >= 2 && option2bool(kConfirmKey, storedOption);
}

QFuture<bool> closeConfirmDialog(engine::Engine& engine)
{
    QPointer<ShellEnv> env(&engine.registry().get<ShellEnv>());
    OverlayDialogManager& dialogs = engine.registry().get<FFI>().dialogManager();
    const QFuture<QVariant> shown =
        dialogs.show([env](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            auto* text = new QLabel(env->translate(QStringLiteral("Disconnect all devices?")));
            text->setObjectName(QStringLiteral("closeConfirmText"));
            column->addWidget(text, 0, Qt::AlignLeft);
            QCheckBox* ask = denseCheckBox(*env, QStringLiteral("Confirm before closing multiple tabs"), true);
            ask->setObjectName(QStringLiteral("confirmClosingTabs"));
            column->addWidget(ask, 0, Qt::AlignLeft);
            auto cancel = [close] { close(QVariant()); };
            auto submit = [env, ask, close] {
                if (!env) {
                    return;
                }
                // Stored before the window goes on closing; a failure to
                // store does not keep the user's window open.
                QPointer<QCheckBox> box(ask);
                env->mainSetLocalBoolOption(kConfirmKey, box ? box->isChecked() : true);
                close(true);
            };
            return twoButtonDialog(*env, warningTitle(*env), content, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"), submit);
        });
    return confirmed(engine, shown);
}

} // namespace app
