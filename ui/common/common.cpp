#include "common/common.h"

#include "common/widgets/dialog/overlay_layer.h"
#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/formats.h"
#include "models/shell/shell_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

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
    auto* tabs = engine.findChild<DesktopTabController*>();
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

} // namespace app
