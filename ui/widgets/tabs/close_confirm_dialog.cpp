/*
 * Asks the user before a window drops several tabs and reduces the outcome to a bool future.
 * closeConfirmDialog hands the window's dialog manager a builder, which makes the question and the
 * check box and wires both buttons to the manager's close function. The value a button gives to
 * close comes back through the shown future, and confirmed turns it into the answer. The check box
 * state is stored on the OK path alone, before close runs.
 */
#include "widgets/tabs/close_confirm_dialog.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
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
        // An invalid QVariant, which Cancel passes, converts to false; close(true) converts to
        // true.
        co_return (co_await shown).toBool();
    } catch (const std::exception&) {
        co_return false;
    }
}

// A red warning mark, 28 across, 10 before the title.
QWidget* warningTitle(engine::Engine& engine)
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
    auto* text = new QLabel(translate(engine, QStringLiteral("Warning")));
    text->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

} // namespace

QFuture<bool> closeConfirmDialog(engine::Engine& engine)
{
    // The buttons are pressed long after this function has returned, so the lambdas hold a guarded
    // pointer instead of the reference.
    QPointer<engine::Engine> enginePtr(&engine);
    OverlayDialogManager& dialogs = engine.registry().get<FFI>().dialogManager();
    const QFuture<QVariant> shown =
        dialogs.show([enginePtr](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            auto* text = new QLabel(translate(*enginePtr, QStringLiteral("Disconnect all devices?")));
            text->setObjectName(QStringLiteral("closeConfirmText"));
            column->addWidget(text, 0, Qt::AlignLeft);
            QCheckBox* ask = denseCheckBox(*enginePtr, QStringLiteral("Confirm before closing multiple tabs"), true);
            ask->setObjectName(QStringLiteral("confirmClosingTabs"));
            column->addWidget(ask, 0, Qt::AlignLeft);
            // Cancelling leaves the option as it was, even when the user has toggled the box.
            auto cancel = [close] { close(QVariant()); };
            auto submit = [enginePtr, ask, close] {
                if (!enginePtr) {
                    return;
                }
                // Stored before the window goes on closing; a failure to
                // store does not keep the user's window open.
                QPointer<QCheckBox> box(ask);
                // The box is read when OK is pressed, not when the dialog is built. If it is gone
                // by then, true is stored and the question keeps being asked.
                enginePtr->registry().get<AppOptions>().store(kEnableConfirmClosingTabs, box ? box->isChecked() : true);
                close(true);
            };
            return twoButtonDialog(*enginePtr, warningTitle(*enginePtr), content, QStringLiteral("Cancel"), cancel,
                                   QStringLiteral("OK"), submit);
        });
    return confirmed(engine, shown);
}

} // namespace app
