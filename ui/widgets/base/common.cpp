#include "widgets/base/common.h"

#include "models/platform/core_access.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/base/future_watch.h"
#include "widgets/session/remote_block.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/formats.h"
#include "models/shell/shell_env.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace app {


long long versionCmp(ShellEnv& env, const QString& a, const QString& b)
{
    return env.versionToNumber(a) - env.versionToNumber(b);
}

QStringList getPrinterNames(ShellEnv& env)
{
    QString error;
    const QStringList names = parsePrinterNames(env.printerNamesJson(), env.appName(), &error);
    if (!error.isEmpty()) {
        qCDebug(lcShell).noquote() << QStringLiteral("failed to parse printer names, err: ") + error;
    }
    return names;
}

QTimer* periodicImmediate(QObject* owner, std::chrono::milliseconds period, std::function<void()> callback)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, timer, [callback] { callback(); });
    QPointer<QTimer> weak(timer);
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
    return tabs && tabs->selectedIndex() == 0;
}

void onCopyFingerprint(ShellEnv& env, QWidget* window, const QString& fingerprint)
{
    if (fingerprint.isEmpty()) {
        showToast(window, env.translate(QStringLiteral("no fingerprints")), env.effectiveThemeMode() == ThemeMode::dark);
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    showToast(window, fingerprint + QLatin1Char('\n') + env.translate(QStringLiteral("Copied")),
              env.effectiveThemeMode() == ThemeMode::dark);
}

QFuture<bool> canBeBlocked(ShellEnv& env)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ShellEnv> self(&env);
    auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    whenDone(&env, coreOf(env.engine()).mainGetOption(QStringLiteral("access-mode")), [self, promise, fail](QFuture<QString> f) {
        std::exception_ptr error;
        if (!completed(f, &error)) {
            fail(error);
            return;
        }
        const QString accessMode = f.result();
        if (!self) {
            fail(std::make_exception_ptr(std::runtime_error("window closed")));
            return;
        }
        const QFuture<QString> allow = coreOf(self->engine()).mainGetOption(QStringLiteral("allow-remote-config-modification"));
        whenDone(self.data(), allow, [promise, fail, accessMode](QFuture<QString> g) {
            std::exception_ptr allowError;
            if (!completed(g, &allowError)) {
                fail(allowError);
                return;
            }
            promise->addResult(canBeBlockedRule(accessMode, g.result()));
            promise->finish();
        });
    });
    return promise->future();
}

QFuture<void> shouldBeBlocked(ShellEnv& env, BlockedFlag* flag, const std::function<QFuture<bool>()>& check)
{
    constexpr int kSettleMs = 120;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ShellEnv> self(&env);
    QPointer<BlockedFlag> target(flag);
    auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    auto measure = [self, target, promise, fail]() {
        if (!self) {
            promise->finish();
            return;
        }
        const qint64 noted = QDateTime::currentMSecsSinceEpoch();
        whenDone(self.data(), coreOf(self->engine()).mainCheckMouseTime(), [self, target, promise, fail, noted](QFuture<void> f) {
            std::exception_ptr error;
            if (!completed(f, &error)) {
                fail(error);
                return;
            }
            if (!self) {
                promise->finish();
                return;
            }
            // The core needs a moment to learn the last input time from the service.
            QTimer::singleShot(kSettleMs, self.data(), [self, target, promise, fail, noted] {
                whenDone(self.data(), coreOf(self->engine()).mainGetMouseTime(), [target, promise, fail, noted](QFuture<double> g) {
                    std::exception_ptr timeError;
                    if (!completed(g, &timeError)) {
                        fail(timeError);
                        return;
                    }
                    if (target) {
                        target->setValue(recentlyMoved(noted, g.result()));
                    }
                    promise->finish();
                });
            });
        });
    };
    if (!check) {
        measure();
        return promise->future();
    }
    whenDone(&env, check(), [target, promise, fail, measure](QFuture<bool> f) {
        std::exception_ptr error;
        if (!completed(f, &error)) {
            fail(error);
            return;
        }
        if (!f.result()) {
            if (target) {
                target->setValue(false);
            }
            promise->finish();
            return;
        }
        measure();
    });
    return promise->future();
}

} // namespace app
