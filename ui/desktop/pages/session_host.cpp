/*
 * Runs one session for a window: starts it from the argument map of a role decision, supplies a
 * placeholder page for it and closes it when its tab is removed. The constructor registers the
 * session and its per-peer states, adds the tab and starts the session; dispose takes the per-peer
 * part down again, once. Hiding the window does not dispose directly but closes the tab, and the
 * resulting tabRemoved signal leads to dispose. The factory at the end keeps one host per kind in
 * the registry, so a page requested again joins the existing session.
 */
#include "desktop/pages/session_host.h"

#include "common/shared_state.h"
#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/dialog/session_dialogs_view.h"
#include "common/widgets/placeholder_page.h"
#include "engine/engine.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/model/ffi.h"
#include "models/model/session_objects.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/shell_env.h"

#include <QEvent>
#include <QUuid>

namespace app {
namespace {

// An absent key and a null value both give nullopt, which keeps "not specified" apart from an
// explicit false.
std::optional<bool> optBool(const QVariantMap& request, const char* key)
{
    const QVariant v = request.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

std::optional<QString> optText(const QVariantMap& request, const char* key)
{
    const QVariant v = request.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The two kinds read different keys: a camera view takes connToken, the others switch_uuid. The
// field not read keeps its default.
SessionStart startOf(const QVariantMap& request, bool viewCamera)
{
    SessionStart s;
    s.id = request.value(QStringLiteral("id")).toString();
    s.forceRelay = optBool(request, "forceRelay").value_or(false);
    s.isSharedPassword = optBool(request, "isSharedPassword").value_or(false);
    s.password = optText(request, "password").value_or(QString());
    s.isViewCamera = viewCamera;
    s.isRdp = optBool(request, "isRDP").value_or(false);
    if (viewCamera) {
        s.connToken = optText(request, "connToken");
    } else {
        s.switchUuid = optText(request, "switch_uuid");
    }
    const QVariant tabWindow = request.value(QStringLiteral("tab_window_id"));
    if (tabWindow.isValid() && !tabWindow.isNull()) {
        s.tabWindowId = tabWindow.toLongLong();
    }
    const QVariant display = request.value(QStringLiteral("display"));
    // toInt on an absent value would give 0, which looks like a real display index; the check
    // leaves the default instead.
    if (display.isValid() && !display.isNull()) {
        s.display = display.toInt();
    }
    const QVariant displays = request.value(QStringLiteral("displays"));
    if (displays.isValid() && !displays.isNull()) {
        QList<qint32> list;
        for (const QVariant& d : displays.toList()) {
            list << d.toInt();
        }
        // An empty list in the request is still assigned; only an absent or null entry leaves the
        // default.
        s.displays = list;
    }
    return s;
}

} // namespace

SessionHost::SessionHost(engine::Engine& engine, const RoleDecision& decision, bool viewCamera)
    : engine_(engine), peerId_(decision.argument.value(QStringLiteral("id")).toString()), viewCamera_(viewCamera)
{
    // A missing or malformed id gives a null QUuid, which is passed on as it is.
    const QUuid given = QUuid::fromString(decision.argument.value(QStringLiteral("session_id")).toString().toLower());
    session_ = std::make_shared<FFI>(given, nullptr, &engine);
    // The session and its shared states are registered before the tab is added and the session
    // started, so code reacting to either can already look them up.
    engine.registry().get<SessionObjects>().put(peerId_, session_);
    initSharedStates(engine, peerId_);
    ConnectionTypeState::init(engine, peerId_);
    if (!viewCamera) {
        RemoteCountState::init(engine);
    }
    provideSessionDialogs(engine);
    DesktopTabController& tabs = engine.registry().get<DesktopTabController>();
    tabs.add(peerId_);
    // The controller signals for its other tabs as well, so the key is compared first.
    connect(&tabs, &DesktopTabController::tabRemoved, this, [this](const QString& key, int) {
        if (key == peerId_) {
            dispose();
        }
    });
    session_->start(startOf(decision.argument, viewCamera));
    session_->ffiModel().updateEventListener(session_->sessionId(), peerId_);
}

SessionHost::~SessionHost()
{
    // Covers a host destroyed while its tab still exists; after an earlier dispose this does
    // nothing. The engine is held by reference and used there, so it must outlive the host.
    dispose();
}

// May run more than once for a host. Each call makes a new page and overlay, and the session's
// dialogs move to the newest overlay.
QWidget* SessionHost::buildPage()
{
    auto* page = new PlaceholderPage(viewCamera_ ? QStringLiteral("DesktopViewCameraScreen") : QStringLiteral("DesktopRemoteScreen"),
                                     engine_.registry().get<ShellEnv>().translate(peerId_));
    auto* overlay = new OverlayLayer(page, &engine_.registry().get<BackInterceptorStack>());
    session_->dialogManager().setOverlayHost(overlay);
    overlay_ = overlay;
    // The page is in its window only once it is shown; the window's hide
    // (its close button hides it) ends the session then.
    QPointer<QWidget> pagePtr(page);
    // Queued so that the caller can first put the page into its window; asked now, a page without
    // a parent would name itself as its window. The filter moves along with the page, so only its
    // current window is watched.
    QMetaObject::invokeMethod(
        this,
        [this, pagePtr] {
            if (pagePtr && pagePtr->window() != window_) {
                if (window_) {
                    window_->removeEventFilter(this);
                }
                window_ = pagePtr->window();
                window_->installEventFilter(this);
            }
        },
        Qt::QueuedConnection);
    return page;
}

bool SessionHost::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous hides come from the window system, for example on minimising, and must not end
    // the session.
    if (watched == window_ && event->type() == QEvent::Hide && !event->spontaneous() && !disposed_) {
        engine_.registry().get<DesktopTabController>().closeBy(peerId_);
    }
    return QObject::eventFilter(watched, event);
}

void SessionHost::dispose()
{
    if (disposed_) {
        return;
    }
    // Set before the teardown, so a nested call caused by the steps below returns at once.
    disposed_ = true;
    if (window_) {
        window_->removeEventFilter(this);
    }
    auto& objects = engine_.registry().get<SessionObjects>();
    const auto keep = objects.closeSessionOnDispose.find(peerId_);
    // With no entry for the peer the session is closed with true; an entry of false passes false.
    // The entry is erased afterwards, so it applies to this closing only.
    const bool closeSession = keep == objects.closeSessionOnDispose.end() || keep->second;
    if (keep != objects.closeSessionOnDispose.end()) {
        objects.closeSessionOnDispose.erase(keep);
    }
    // The page (and its overlay) may have gone before the window's registry.
    if (!overlay_) {
        session_->dialogManager().setOverlayHost(nullptr);
    }
    // With a live overlay the host is detached only after the dialogs are dismissed, so they can
    // still leave through it.
    session_->dialogManager().dismissAll();
    session_->dialogManager().setOverlayHost(nullptr);
    // The session object lives on until it has closed.
    std::shared_ptr<FFI> session = session_;
    // The callback's copy of the pointer keeps the session alive until the future finishes; its
    // outcome, an exception included, is ignored.
    model_async::whenFinished(session->close(closeSession), [session](QFuture<void>, std::exception_ptr) {});
    objects.remove(peerId_, session.get());
    removeSharedStates(engine_, peerId_);
    ConnectionTypeState::remove(engine_, peerId_);
}

namespace {

// A window hosts one session of its kind.
enum class HostedKind { remoteDesktop, viewCamera };

} // namespace

WindowKind::PageFactory sessionHostPage(bool viewCamera)
{
    return [viewCamera](ShellEnv& env, const RoleDecision& decision) -> QWidget* {
        engine::Engine& engine = env.engine();
        const HostedKind kind = viewCamera ? HostedKind::viewCamera : HostedKind::remoteDesktop;
        // The lookup is by kind, not by peer: when a host exists, the new decision is ignored and
        // only another page is built. The registry's shared pointer keeps the host alive between
        // calls.
        auto host = engine.registry().find<SessionHost>(kind);
        if (!host) {
            host = std::make_shared<SessionHost>(engine, decision, viewCamera);
            engine.registry().put<SessionHost>(kind, host);
        }
        return host->buildPage();
    };
}

} // namespace app
