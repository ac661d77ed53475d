/*
 * Helpers shared by the window's widgets, some of them plain calls and some coroutines that wait
 * for options or the core. The blocking check takes the longest path: shouldBeBlocked hands over
 * to measureBlocked, which runs the optional check, asks the core to refresh its mouse time,
 * waits, and then compares that time with the moment noted before the request.
 */
#include "widgets/base/common.h"

#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/formats.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/remote_block.h"
#include "engine/engine.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace app {


long long versionCmp(engine::Engine& engine, const QString& a, const QString& b)
{
    return versionToNumber(engine, a) - versionToNumber(engine, b);
}

QTimer* periodicImmediate(QObject* owner, std::chrono::milliseconds period, std::function<void()> callback)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, timer, [callback] { callback(); });
    QPointer<QTimer> weak(timer);
    // Queued, so the caller has the returned timer before the first call. With a period of 1 s the
    // callback runs at about 0, 1 and 2 s. Stopping the timer doesn't cancel this first call;
    // deleting it does.
    QTimer::singleShot(0, timer, [weak, callback] {
        if (weak) {
            callback();
        }
    });
    timer->start();
    return timer;
}

void updateTextAndPreserveSelection(QLineEdit* editor, const QString& text)
{
    // Read before setText, which drops the selection. With "ab" selected in "abcd", a new text
    // "xyz" ends up selected whole.
    const bool hadRange = editor->hasSelectedText();
    editor->setText(text);
    editor->deselect();
    if (hadRange) {
        editor->setSelection(0, static_cast<int>(text.size()));
    }
}

bool isInHomePage(engine::Engine& engine)
{
    const auto tabs = engine.registry().find<DesktopTabController>();
    // Without a tab controller in the registry the answer is false.
    return tabs && tabs->selectedIndex() == 0;
}

void onCopyFingerprint(engine::Engine& engine, QWidget* window, const QString& fingerprint)
{
    const bool dark = engine.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark;
    // With nothing to copy, the clipboard keeps what it had.
    if (fingerprint.isEmpty()) {
        showToast(window, translate(engine, QStringLiteral("no fingerprints")), dark);
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    showToast(window, fingerprint + QLatin1Char('\n') + translate(engine, QStringLiteral("Copied")), dark);
}

QFuture<bool> canBeBlocked(engine::Engine& engine)
{
    // The reference is used again after the first wait, so the options object must outlive both
    // fetches.
    AppOptions& options = engine.registry().get<AppOptions>();
    const QString accessMode = co_await options.fetch(kAccessMode);
    const QString allow = co_await options.fetch(kAllowRemoteConfigModification);
    co_return canBeBlockedRule(accessMode, allow);
}

namespace {

// Owned by the window's engine: the flag may go first, and is then left alone.
QFuture<void> measureBlocked(engine::Engine& engine, QPointer<BlockedFlag> target,
                             std::function<QFuture<bool>()> check)
{
    constexpr int kSettleMs = 120;
    if (check) {
        const bool applies = co_await check();
        if (!applies) {
            // Tested after the wait, since the flag may be destroyed while the coroutine is
            // suspended.
            if (target) {
                target->setValue(false);
            }
            co_return;
        }
    }
    // Noted before the request, so the settling delay doesn't count towards the age of the last
    // movement.
    const qint64 noted = QDateTime::currentMSecsSinceEpoch();
    co_await coreOf(engine).mainCheckMouseTime();
    // The core needs a moment to learn the last input time from the service.
    co_await coro::delay(&engine, kSettleMs);
    const double mouseTime = co_await coreOf(engine).mainGetMouseTime();
    if (target) {
        target->setValue(recentlyMoved(noted, mouseTime));
    }
}

} // namespace

QFuture<void> shouldBeBlocked(engine::Engine& engine, BlockedFlag* flag, const std::function<QFuture<bool>()>& check)
{
    // The raw pointer becomes a QPointer and the check is copied in this call, before anything is
    // awaited; the caller's function object needn't outlive it.
    return measureBlocked(engine, flag, check);
}

} // namespace app
