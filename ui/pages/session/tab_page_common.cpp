/*
 * Holds the helpers with which a session window answers calls, opens and closes its tabs and
 * frames its body. registerTabController() puts the tab controller into the window's registry
 * first; addTabWithPage() then fills it, and closeTabsOnWindowClose() or an "onDestroy" call
 * empties it again. Arguments are checked as they are read, and a malformed one is reported by
 * throwing BadCallArgument. Work that finishes later holds the controller through a QPointer,
 * because the window may be torn down in between.
 */
#include "pages/session/tab_page_common.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "pages/session/tab_page_factory.h"
#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/close_confirm_dialog.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/launch_links.h"
#include "models/shell/theme.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_reload.h"

#include <QJsonDocument>
#include <QPainter>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>

namespace app {

std::optional<int> optionalInteger(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    // JSON has one number type, so wholeness is tested by comparing with the floor: 3.0 passes and
    // gives 3, 2.5 throws. The 1e9 bound keeps the cast below within int, which ends near 2.147e9;
    // 2e9 is therefore refused although it would still fit.
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || std::abs(v.toDouble()) > 1e9) {
        throw BadCallArgument(std::string("\"") + key + "\" is not an integer");
    }
    return static_cast<int>(v.toDouble());
}

std::optional<QString> optionalSessionId(const QJsonObject& object)
{
    const QJsonValue v = object.value(QStringLiteral("session_id"));
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    const QString text = v.toString().toLower();
    // toString() gives an empty text for a value that is not a string, so taking the text before
    // this test does no harm. The nil UUID also parses to a null QUuid and is refused like
    // malformed text.
    if (!v.isString() || QUuid::fromString(text).isNull()) {
        throw BadCallArgument("\"session_id\" is not a UUID");
    }
    return text;
}

SessionWindowAnswers::SessionWindowAnswers(engine::Engine& engine, QString newSessionCall)
    : windowEngine_(engine), newSessionCall_(std::move(newSessionCall))
{
}

void SessionWindowAnswers::answer(calls::Rebuild, calls::None, qint64)
{
    reloadCurrentWindow(windowEngine_);
}

void SessionWindowAnswers::answer(calls::OnDestroy, calls::None, qint64)
{
    // Clears through the virtual tabs(), so the derived state decides which controller is emptied.
    tabs().clear();
}

QFuture<QVariant> SessionWindowAnswers::unknown(const QString&, qint64)
{
    // The future is already finished and holds an invalid QVariant, so a caller waiting on it goes
    // on at once instead of hanging or failing.
    return QtFuture::makeReadyFuture(QVariant());
}

void logWindowCall(const QString& prefix, const QString& method, const QVariant& arguments, qint64 fromWindowId,
                   std::optional<qint64> toWindow)
{
    // The arguments pass through redactCallArguments() because a request can carry a password or a
    // token; keep that step when changing the line.
    QString line = prefix + QStringLiteral(" call ") + method + QStringLiteral(" with args ") +
                   redactCallArguments(arguments) + QStringLiteral(" from window ") + QString::number(fromWindowId);
    if (toWindow) {
        line += QStringLiteral(" to ") + QString::number(*toWindow);
    }
    qCDebug(lcWindows).noquote() << line;
}

namespace {

// The tabs go once the user confirmed; the window's engine owns the wait.
QFuture<bool> clearedIfConfirmed(engine::Engine& engine, QPointer<DesktopTabController> tabs)
{
    // The dialog suspends this coroutine, and the controller may be destroyed before the answer
    // comes. The QPointer is a by-value parameter, so it lives in the coroutine's frame and reads
    // null in that case. The answer is still returned as given, and a refusal leaves the tabs
    // alone.
    const bool close = co_await closeConfirmDialog(engine);
    if (close && tabs) {
        tabs->clear();
    }
    co_return close;
}

} // namespace

QFuture<bool> closeTabsOnWindowClose(engine::Engine& engine, DesktopTabController& tabs, bool mayAsk)
{
    // Asked with two or more tabs, unless the user turned the question off;
    // without a core nothing was turned off.
    const bool confirm = mayAsk && tabs.length() >= 2 &&
                         (!coreBound(engine) || engine.registry().get<AppOptions>().get(kEnableConfirmClosingTabs));
    // The result says whether the window may close. With one tab, or with mayAsk false, the tabs
    // are cleared here and the future is ready on return; otherwise clearing waits for the answer,
    // so a caller must not take the tabs as gone before the future yields true.
    if (!confirm) {
        tabs.clear();
        return QtFuture::makeReadyFuture(true);
    }
    return clearedIfConfirmed(engine, QPointer<DesktopTabController>(&tabs));
}

void setWindowTitleForTab(engine::Engine& engine, qint64 windowId, const QString& key)
{
    // The window's name comes by way of the core, so without one the title stays as it is.
    if (!coreBound(engine)) {
        return;
    }
    WindowController::fromWindowId(engine, windowId)
        .setTitle(engine.registry().get<PelloraMultiWindowManager>().getWindowNameWithId(key));
}

bool announcesEverySelection(engine::Engine& engine)
{
    if (!coreBound(engine)) {
        return false;
    }
    // A core that fails to answer counts as an ordinary build: the failure is logged and false
    // returned, so registering the tab controller still succeeds.
    try {
        return coreOf(engine).isIncomingOnly() || coreOf(engine).isOutgoingOnly();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("build kind: ") + QString::fromUtf8(e.what());
        return false;
    }
}

DesktopTabController& registerTabController(engine::Engine& engine, DesktopTabType type)
{
    auto controller = std::make_shared<DesktopTabController>(type);
    engine.registry().put<DesktopTabController>(controller);
    controller->setAnnouncesEverySelection(announcesEverySelection(engine));
    // The registry's shared pointer keeps the controller alive after the local one goes, so the
    // reference holds only as long as that entry stays in the registry.
    return *controller;
}

void addTabWithPage(engine::Engine& engine, DesktopTabController& tabs, TabInfo tab, WindowType kind,
                    const QVariantMap& request, bool closeByKey)
{
    if (closeByKey) {
        QPointer<DesktopTabController> guard(&tabs);
        // The key is copied into the closure because `tab` is moved away below. The guard covers a
        // click that arrives after the controller is gone. With closeByKey false, an onClose set
        // by the caller is kept.
        tab.onClose = [guard, key = tab.key] {
            if (guard) {
                guard->closeBy(key);
            }
        };
    }
    // Looked up before add(), since afterwards the key would be found in either case and no page
    // would be built.
    if (tabs.indexOf(tab.key) < 0) {
        tab.page = buildTabPage(engine, kind, request);
    }
    tabs.add(std::move(tab));
}

void closeWindowWithoutTabs(engine::Engine& engine, const DesktopTabController& tabs, qint64 windowId)
{
    if (tabs.length() == 0) {
        WindowController::fromWindowId(engine, windowId).close();
    }
}

DesktopTab::Options sessionTabOptions(engine::Engine& engine, std::function<QFuture<bool>()> onWindowCloseButton)
{
    DesktopTab::Options options;
    options.selectedBorderColor = 0xFF0071FF;
    options.labelGetter = DesktopTab::tablabelGetter(engine);
    // The mode is read once, so the add button gets the colours of the theme in force at this
    // call.
    const bool dark = engine.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark;
    options.tail = makeAddButton(engine, dark ? TabbarTheme::dark() : TabbarTheme::light());
    options.onWindowCloseButton = std::move(onWindowCloseButton);
    return options;
}

namespace {

// The border is the frame's own ground around the body, in the border colour
// of the theme in force at paint time. Painted, not set by a style sheet: a
// sheet's background would also become the window colour of every widget in
// the body, and its palette(...) colours are the application's, not the
// window's theme.
class BorderedFrame : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(colorAt(this).border));
        const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
        // The whole area is first filled with the border colour, then the part inside the margins
        // with the window colour. With margins of 1, an 800 by 600 frame keeps a one-pixel rim
        // around 798 by 598; with margins of 0 the second fill covers the first and no border
        // shows.
        painter.fillRect(rect().marginsRemoved(m), palette().color(QPalette::Window));
    }
};

} // namespace

QWidget* borderedPage(engine::Engine& engine, QWidget* body)
{
    // Created without a parent, so the caller has to place it in a widget or layout that takes
    // ownership.
    auto* frame = new BorderedFrame;
    // The window names the frame after its kind.
    frame->setProperty("borderedPage", true);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(body);
    StateGlobal& state = engine.registry().get<StateGlobal>();
    auto apply = [layout](bool fullscreen) {
        const int border = fullscreen ? 0 : 1;
        layout->setContentsMargins(border, border, border, border);
    };
    // Applied once by hand because the signal reports later changes only. The frame is the
    // connection's context and owns the layout, so the captured layout pointer is not used after
    // the frame is destroyed.
    apply(state.fullscreen.value());
    QObject::connect(&state.fullscreen, &ObservableBool::changed, frame, apply);
    return frame;
}

} // namespace app
