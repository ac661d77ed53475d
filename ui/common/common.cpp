/*
 * Helpers shared by the user interface: small ones for versions, printers, timers, text fields and
 * the clipboard, and two asynchronous checks on whether input should be blocked. The checks chain
 * calls to the core through whenDone(), unpack each answer with takeResult() or takeVoid(), and
 * report through a shared promise. Every step runs on the event loop of the ShellEnv, which may be
 * destroyed between steps, so later steps hold it through a QPointer.
 */
#include "common/common.h"

#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/remote_block.h"
#include "engine/engine.h"
#include "generated_bridge/pellora_impl.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/formats.h"
#include "models/shell/shell_env.h"

#include <QClipboard>
#include <QDateTime>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtDebug>

#include <memory>
#include <stdexcept>

namespace app {

namespace {

// Runs `callback` on `context`'s loop when `future` is done, canceled
// included; nothing runs once `context` is gone.
template <class T, class F>
void whenDone(QObject* context, const QFuture<T>& future, F callback)
{
    // As a child of context the watcher dies with it, and the connection and callback go too.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, callback]() mutable {
        watcher->deleteLater();
        callback(watcher->future());
    });
    // The future is set after connecting, so that the finished signal of one that is already done
    // is not missed.
    watcher->setFuture(future);
}

// The value of a finished future, or the reason it has none.
template <class T>
bool takeResult(const QFuture<T>& future, T* value, std::exception_ptr* error)
{
    try {
        // A failed future rethrows its own error here; canceled ones have none.
        QFuture<T> copy = future;
        // Waiting comes before the canceled check because a future that holds an exception also
        // counts as canceled; the other order would replace its real error with "canceled".
        copy.waitForFinished();
        if (copy.isCanceled() || copy.resultCount() == 0) {
            throw std::runtime_error("canceled");
        }
        *value = copy.result();
        return true;
    } catch (...) {
        *error = std::current_exception();
        return false;
    }
}

// A void future has no result to count, so only an error or a cancellation makes this false.
bool takeVoid(const QFuture<void>& future, std::exception_ptr* error)
{
    try {
        QFuture<void> copy = future;
        copy.waitForFinished();
        if (copy.isCanceled()) {
            throw std::runtime_error("canceled");
        }
        return true;
    } catch (...) {
        *error = std::current_exception();
        return false;
    }
}

} // namespace

// Only the sign matters for ordering: numbers 30 and 20 give 10, so a is the newer; zero means
// equal.
long long versionCmp(ShellEnv& env, const QString& a, const QString& b)
{
    return env.versionToNumber(a) - env.versionToNumber(b);
}

QStringList getPrinterNames(ShellEnv& env)
{
    QString error;
    const QStringList names = parsePrinterNames(env.printerNamesJson(), env.appName(), &error);
    if (!error.isEmpty()) {
        // A parse error is only logged; the caller still gets whatever list the parser returned.
        qDebug().noquote() << QStringLiteral("failed to parse printer names, err: ") + error;
    }
    return names;
}

QTimer* periodicImmediate(QObject* owner, std::chrono::milliseconds period, std::function<void()> callback)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, timer, [callback] { callback(); });
    QPointer<QTimer> weak(timer);
    // The first call comes from the event loop, after the caller has received the timer. Stopping
    // the timer before then does not cancel this call, but deleting it does.
    QTimer::singleShot(0, timer, [weak, callback] {
        if (weak) {
            callback();
        }
    });
    timer->start();
    return timer;
}

// The old range itself is not kept: if anything was selected, the whole new text is selected
// afterwards. With "b" selected in "abc", setting "1234" selects all four characters; with no
// selection before, there is none after.
void updateTextAndPreserveSelection(QLineEdit* editor, const QString& text)
{
    // This must be read before setText(), which drops the selection.
    const bool hadRange = editor->hasSelectedText();
    editor->setText(text);
    editor->deselect();
    if (hadRange) {
        editor->setSelection(0, static_cast<int>(text.size()));
    }
}

bool isInHomePage(engine::Engine& engine)
{
    auto* tabs = engine.findChild<DesktopTabController*>();
    // An engine without a tab controller counts as not being on the home page.
    return tabs && tabs->selectedIndex() == 0;
}

void onCopyFingerprint(ShellEnv& env, QWidget* window, const QString& fingerprint)
{
    // An empty fingerprint leaves the clipboard as it was and only shows a message.
    if (fingerprint.isEmpty()) {
        showToast(window, env.translate(QStringLiteral("no fingerprints")), env.effectiveThemeMode() == ThemeMode::dark);
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    showToast(window, fingerprint + QLatin1Char('\n') + env.translate(QStringLiteral("Copied")),
              env.effectiveThemeMode() == ThemeMode::dark);
}

// Reads two options one after the other and lets canBeBlockedRule() decide from both. The first
// failure ends the chain and becomes the error of the returned future.
QFuture<bool> canBeBlocked(ShellEnv& env)
{
    // The callbacks share the promise, which keeps it alive after this function returns. If env
    // goes and takes them along, the last reference drops and QPromise cancels the future, so
    // nobody waits forever.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ShellEnv> self(&env);
    auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    whenDone(&env, env.core().mainGetOption(QStringLiteral("access-mode")), [self, promise, fail](QFuture<QString> f) {
        QString accessMode;
        std::exception_ptr error;
        if (!takeResult(f, &accessMode, &error)) {
            fail(error);
            return;
        }
        // The window can close while the first answer is on its way, and the second request needs
        // a living core.
        if (!self) {
            fail(std::make_exception_ptr(std::runtime_error("window closed")));
            return;
        }
        const QFuture<QString> allow = self->core().mainGetOption(QStringLiteral("allow-remote-config-modification"));
        whenDone(self.data(), allow, [promise, fail, accessMode](QFuture<QString> g) {
            QString allowModification;
            std::exception_ptr error;
            if (!takeResult(g, &allowModification, &error)) {
                fail(error);
                return;
            }
            promise->addResult(canBeBlockedRule(accessMode, allowModification));
            promise->finish();
        });
    });
    return promise->future();
}

// Sets the flag by whether the mouse moved recently, but only if the check allows it. The future
// tells when this is done; the answer itself is in the flag, which stays unchanged on an error.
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
        // A closed window ends the work normally here, without an error and without touching the
        // flag.
        if (!self) {
            promise->finish();
            return;
        }
        // The clock is read before the core is asked, so the delays do not shift the moment
        // compared. If noted is 1000 and the core answers at 1005, the mouse time is requested
        // from 1125 on, yet still compared with 1000.
        const qint64 noted = QDateTime::currentMSecsSinceEpoch();
        whenDone(self.data(), self->core().mainCheckMouseTime(), [self, target, promise, fail, noted](QFuture<void> f) {
            std::exception_ptr error;
            if (!takeVoid(f, &error)) {
                fail(error);
                return;
            }
            if (!self) {
                promise->finish();
                return;
            }
            // The core needs a moment to learn the last input time from the service.
            QTimer::singleShot(kSettleMs, self.data(), [self, target, promise, fail, noted] {
                whenDone(self.data(), self->core().mainGetMouseTime(), [target, promise, fail, noted](QFuture<double> g) {
                    double mouseTime = 0;
                    std::exception_ptr error;
                    if (!takeResult(g, &mouseTime, &error)) {
                        fail(error);
                        return;
                    }
                    // The flag may be null or gone by now; the future finishes all the same.
                    if (target) {
                        target->setValue(recentlyMoved(noted, mouseTime));
                    }
                    promise->finish();
                });
            });
        });
    };
    // Without a check the measurement applies unconditionally.
    if (!check) {
        measure();
        return promise->future();
    }
    whenDone(&env, check(), [target, promise, fail, measure](QFuture<bool> f) {
        bool applies = false;
        std::exception_ptr error;
        if (!takeResult(f, &applies, &error)) {
            fail(error);
            return;
        }
        // When blocking does not apply, an earlier true must be cleared, and the mouse need not be
        // asked about.
        if (!applies) {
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
