/*
 * Shows a busy dialog with a text and a Cancel button, and returns the tag it was shown under so
 * that the caller can refer to it later. The dialog has no end of its own here: it stays until the
 * user cancels or someone dismisses it through the manager.
 */
#include "widgets/dialog/show_loading.h"

#include "widgets/dialog/custom_alert_dialog.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "engine/engine.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace app {

QString showLoading(engine::Engine* engine, OverlayDialogManager& manager, const QString& text,
                    std::function<void()> onCancel)
{
    const QString tag = manager.nextTag();
    QPointer<OverlayDialogManager> dm(&manager);
    QPointer<engine::Engine> enginePtr(engine);
    // Cancelling dismisses every dialog of the manager, not just this one, and only then tells the
    // caller. The caller is told even if the manager is already gone.
    auto cancel = [dm, onCancel] {
        if (dm) {
            dm->dismissAll();
        }
        if (onCancel) {
            onCancel();
        }
    };
    manager.show(
        [enginePtr, text, cancel](std::function<void()>, std::function<void(QVariant)>) -> QObject* {
            auto* content = new QWidget;
            content->setMaximumWidth(240);
            auto* layout = new QVBoxLayout(content);
            layout->addSpacing(30);
            auto* spinner = new QProgressBar;
            spinner->setObjectName(QStringLiteral("loadingIndicator"));
            spinner->setRange(0, 0); // busy
            spinner->setTextVisible(false);
            layout->addWidget(spinner, 0, Qt::AlignCenter);
            layout->addSpacing(20);
            // Without an engine the text is shown untranslated.
            auto* label = new QLabel(enginePtr ? translate(*enginePtr, text) : text);
            label->setObjectName(QStringLiteral("loadingText"));
            label->setAlignment(Qt::AlignCenter);
            setTextPixelSize(label, 15);
            layout->addWidget(label);
            layout->addSpacing(20);
            QPushButton* button = dialogButton(enginePtr.data(), QStringLiteral("Cancel"), cancel);
            button->setObjectName(QStringLiteral("Cancel"));
            layout->addWidget(button, 0, Qt::AlignCenter);
            CustomAlertDialog::Options o;
            o.content = content;
            // The same closure as the button's, so both ways out tell the caller.
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        },
        tag);
    return tag;
}

} // namespace app
