/*
 * Ties one toolbar button to a session's mobile action bar. The overlay's visibility signal and
 * the session model's change signal run the same refresh, which recolours the button and shows or
 * hides its cell, while a press just asks for the opposite visibility. The session must already
 * have an engine when the button is bound, as it is dereferenced there unchecked.
 */
#include "widgets/toolbar/toolbar_mobile_actions.h"

#include "services/theme/my_theme.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"

#include <QPointer>

namespace app {

void showInRow(QWidget& button, bool shown, const std::function<void()>& relayout)
{
    // The button stands in a cell of the row, which goes with it.
    QWidget* cell = button.parentWidget() ? button.parentWidget() : &button;
    // isHidden() reads the cell's own flag; isVisible() would also be false while the toolbar
    // around it is not shown yet. When the state already fits, relayout is not run either.
    if (cell->isHidden() == shown) {
        cell->setVisible(shown);
        if (relayout) {
            relayout();
        }
    }
}

void bindMobileActionsButton(MenuButton& button, FFI& ffi, std::function<void()> relayout)
{
    QPointer<MenuButton> self(&button);
    QPointer<FFI> session(&ffi);
    const auto refresh = [self, session](const std::function<void()>& announce) {
        if (!self || !session || !session->engine()) {
            return;
        }
        const bool shown = session->dialogManager().mobileActionsOverlayVisible();
        self->setColors(shown ? RemoteToolbar::blue : RemoteToolbar::inactive,
                        shown ? RemoteToolbar::blueHover : RemoteToolbar::inactiveHover);
        showInRow(*self, session->ffiModel().isPeerAndroid(), announce);
    };
    engine::Engine& engine = *ffi.engine();
    button.setIcon(tintedPicture(QStringLiteral(":/assets/actions_mobile.svg"), Qt::white, 20));
    button.setTooltipText(translate(engine, QStringLiteral("Mobile Actions")));
    button.setOnPressed([session] {
        if (!session || !session->engine()) {
            return;
        }
        // The colours are not touched here: refresh sets them when the overlay's visibility signal
        // arrives.
        OverlayDialogManager& dialogs = session->dialogManager();
        session->engine()->registry().get<AppOptions>().setMobileActionsOverlayVisible(
            dialogs, !dialogs.mobileActionsOverlayVisible());
    });
    const auto follow = [refresh, relayout = std::move(relayout)] { refresh(relayout); };
    // The button is the context of both connections, so they end with it.
    QObject::connect(&ffi.dialogManager(), &OverlayDialogManager::mobileActionsOverlayVisibleChanged, &button,
                     follow);
    QObject::connect(&ffi.ffiModel(), &ChangeNotifier::changed, &button, follow);
    // The toolbar lays its row out once it is built.
    refresh({});
}

} // namespace app
