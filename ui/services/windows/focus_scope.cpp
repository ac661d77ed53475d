/*
 * Builds a callback that holds its context widget through a QPointer, so running it after that
 * widget was destroyed does nothing instead of touching freed memory.
 */
#include "services/windows/focus_scope.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace app {

std::function<void()> unfocusScopeOf(QWidget* context)
{
    QPointer<QWidget> ctx(context);
    return [ctx] {
        if (!ctx) {
            return;
        }
        QWidget* scope = ctx->window();
        QWidget* focused = QApplication::focusWidget();
        if (!scope || !focused || focused == scope || focused->window() != scope) {
            return;
        }
        focused->clearFocus();
    };
}

} // namespace app
