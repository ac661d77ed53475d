#include "main/app_window.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/base/key_listener.h"
#include "services/windows/refresh_wrapper.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "services/windows/inter_window.h"
#include "main/platform_look.h"
#include "main/window_kinds.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "services/windows/window_reload.h"

#include <QPointer>
#include <QVBoxLayout>

namespace app {
namespace {

// The main window watches the left Shift key for range selection of peers:
// its page goes inside the key listener, which feeds the peer-tab model of
// the window's session object.
void listenForKeysInMainWindow(engine::Engine& engine, QWidget* root, RefreshWrapper* wrapper)
{
    if (!engine.registry().get<WindowRole>().isMainWindow()) {
        return;
    }
    QWidget* listener = keyListenerBuilder(nullptr, engine.registry().get<FFI>().peerTabModel(), root);
    delete root->layout()->replaceWidget(wrapper, listener);
    listener->layout()->addWidget(wrapper);
}

// Paints the window in the theme in force now and whenever it changes.
void followTheme(Theme& theme, QWidget* root, QWidget* window, OverlayLayer* overlay)
{
    QPointer<Theme> themePtr(&theme);
    QPointer<QWidget> w(window);
    QPointer<OverlayLayer> layer(overlay);
    QPointer<QWidget> page(root);
    auto paint = [w, page, layer, themePtr] {
        if (w && themePtr) {
            const ThemeMode mode = themePtr->effectiveThemeMode();
            applyTheme(w, mode);
            // The page too: the host shell paints the window itself in its
            // own light or dark appearance, which is not our theme.
            if (page) {
                applyTheme(page, mode);
            }
            if (layer) {
                layer->setDark(mode == ThemeMode::dark);
            }
        }
    };
    paint();
    QObject::connect(&theme, &Theme::themeModeChanged, root, [paint](ThemeMode) { paint(); });
    watchPlatformBrightness(root, [themePtr](bool light) {
        if (!themePtr) {
            return;
        }
        try {
            themePtr->platformBrightnessChanged(light);
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("following the platform brightness failed: ") +
                                              QString::fromUtf8(e.what());
        }
    });
}

} // namespace

QWidget* buildAppWindow(engine::Engine& engine, const RoleDecision& decision, const QString& title)
{
    auto* view = qobject_cast<engine::EngineView*>(engine.view());
    if (!view || !decision.kind) {
        return nullptr;
    }
    Theme& theme = engine.registry().get<Theme>();
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("AppRoot"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page is built inside its window, in the window's font, style and
    // palette: set on a page already built, each would reach every widget of
    // it again (a new style polishes them anew, a new palette or font has
    // them redraw their pictures and lay out their text once more).
    keepTextScale(root);
    view->setPage(root);
    QWidget* window = view->window();
    if (window) {
        applyTheme(window, theme.effectiveThemeMode());
    }
    const WindowKindEntry::PageFactory page = decision.kind->page;
    QPointer<engine::Engine> enginePtr(&engine);
    auto* wrapper = new RefreshWrapper(
        [page, enginePtr, decision]() -> QWidget* { return enginePtr ? page(*enginePtr, decision) : nullptr; },
        decision.kind->isSessionWindow() ? std::optional<qint64>(engine.windowId()) : std::nullopt, root);
    layout->addWidget(wrapper);
    listenForKeysInMainWindow(engine, root, wrapper);
    installInterWindowHandler(engine);
    BackInterceptorStack& backStack = engine.registry().get<BackInterceptorStack>();
    auto* overlay = new OverlayLayer(root, &backStack);
    engine.registry().get<FFI>().dialogManager().setOverlayHost(overlay);
    if (window) {
        installBackKeyHandling(window, backStack);
        if (!title.isNull()) {
            window->setWindowTitle(title);
        }
        followTheme(theme, root, window, overlay);
    }
    // The page goes before its engine, so the engine is there whenever this runs.
    QObject::connect(&engine.registry().get<Translation>(), &Translation::reloadAllRequested, root,
                     [&engine] { reloadAllWindows(engine); });
    return root;
}

} // namespace app
