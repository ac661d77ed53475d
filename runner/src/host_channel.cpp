/*
 * Answers the user interface's calls to the host shell: window theme, ending the program and the
 * microphone. installHostChannel first fills in the services the caller left empty, then sets one
 * handler that picks the action by method name and replies through the result object. The system
 * microphone service loads its module on the first status question and keeps the function it found
 * there, or the lack of it, for later calls.
 */
#include "host_channel.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <QtDebug>

#include <mutex>

namespace runner {
namespace {

class ModuleMicrophoneAccess : public MicrophoneAccess {
public:
    explicit ModuleMicrophoneAccess(QString modulePath) : modulePath_(std::move(modulePath)) {}

    int status() override
    {
        // Loading is tried once, even if it fails, but the devices are counted on every call: a
        // microphone plugged in later can turn -1 into 1.
        std::call_once(loaded_, [this] { load(); });
        return count_ && count_() > 0 ? 1 : -1;
    }
    // Answers before it returns, on the caller's thread. The system's status is 1 or -1, never 0,
    // so there is no undecided case to wait for.
    void request(std::function<void(bool)> done) override { done(status() == 1); }

private:
    void load()
    {
        QLibrary module(modulePath_);
        count_ = reinterpret_cast<int (*)()>(module.resolve("pellora_audio_input_count"));
        if (!count_) {
            // Without the module no capture device can be reached: the same as none.
            qWarning().noquote() << QStringLiteral("microphone module unavailable: ") + module.errorString();
        }
        // The module stays loaded for the life of the process (QLibrary never unloads on destruction).
    }

    QString modulePath_;
    std::once_flag loaded_;
    int (*count_)() = nullptr;
};

QPalette darkPalette()
{
    // Each setColor call without a group sets the role for the active, inactive and disabled
    // states alike.
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x88, 0x88, 0x88));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa9, 0xff));
    return p;
}

} // namespace

std::shared_ptr<MicrophoneAccess> systemMicrophoneAccess()
{
    return systemMicrophoneAccess(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kMicrophoneModule)));
}

std::shared_ptr<MicrophoneAccess> systemMicrophoneAccess(const QString& modulePath)
{
    return std::make_shared<ModuleMicrophoneAccess>(modulePath);
}

void applyAppearance(QWidget* window, bool dark)
{
    window->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
}

void installHostChannel(engine::PluginRegistrar& registrar, HostServices services)
{
    if (!services.terminate) {
        services.terminate = [] {
            // Queued, because the handler calls terminate before it sends its reply; the loop is
            // told to quit only after that.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
    if (!services.microphone) {
        services.microphone = systemMicrophoneAccess();
    }
    // If the registrar is destroyed before the handler, this pointer turns null, and
    // "setWindowTheme" then answers success without touching a window.
    QPointer<engine::PluginRegistrar> owner(&registrar);
    engine::MethodChannel(registrar.messenger(), engine::channels::hostChannel())
        .setMethodCallHandler([owner, services](const engine::MethodCall& call, const engine::MethodResult& result) {
            const QString& m = call.method;
            if (m == QLatin1String("setWindowTheme")) {
                // Anything but a map, or a map without a text "themeName", reads as light.
                const QVariant theme = call.arguments.typeId() == QMetaType::QVariantMap
                                           ? call.arguments.toMap().value(QStringLiteral("themeName"))
                                           : QVariant();
                // "dark" and "sepia" both give dark; "light", a missing name or the number 1 give
                // light.
                const bool dark = theme.typeId() == QMetaType::QString && theme.toString() != QLatin1String("light");
                auto* view = owner ? qobject_cast<QWidget*>(owner->view()) : nullptr;
                // The top-level window takes the palette, so it reaches the whole window and not
                // just the engine's view.
                if (QWidget* window = view ? view->window() : nullptr) {
                    applyAppearance(window, dark);
                }
                result.success();
            } else if (m == QLatin1String("terminate")) {
                services.terminate();
                result.success();
            } else if (m == QLatin1String("canRecordAudio")) {
                result.success(services.microphone->status());
            } else if (m == QLatin1String("requestRecordAudio")) {
                // The result marshals its answer back onto the engine's loop.
                services.microphone->request([result](bool granted) { result.success(granted); });
            } else {
                result.notImplemented();
            }
        });
}

} // namespace runner
