#include "harrowin.h"

#include "app_delegate.h"
#include "engine/plugins/deep_links.h"
#include "font_warm_up.h"
#include "main_gui_window.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace runner {

int harrowinMain(int argc, char** argv)
{
    // A user's terminal shows warnings and errors only. QT_LOGGING_RULES
    // overrides these rules: "pellora.*.debug=true" brings the user
    // interface's debug lines back (see the README).
    QLoggingCategory::setFilterRules(QStringLiteral("pellora.*.debug=false\npellora.*.info=false"));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellora"));
    QApplication::setApplicationVersion(QStringLiteral(PELLORA_VERSION));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    // A link opened while the application runs belongs to the running first
    // window, as the platform would deliver it there; this process then ends.
    if (!arguments.isEmpty() && engine::isDeepLink(arguments.first(), QLatin1String(engine::kDeepLinkScheme)) &&
        engine::sendDeepLink(engine::DeepLinkServer::defaultPath(), arguments.first())) {
        return 0;
    }

    QString error;
    const std::optional<CoreExports> core = CoreExports::lookUp(&error);
    if (!core) {
        std::fprintf(stderr, "Harrowin: %s\n", qPrintable(error));
        return 1;
    }

    const FontWarmUp fonts;
    AppDelegate delegate(*core);
    // Closing the last window must not end the process; the user interface decides.
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());

    MainGuiWindow window(arguments, *core);
    window.awakeFromNib();

    QMetaObject::invokeMethod(&window, [&delegate] { delegate.applicationDidFinishLaunching(); },
                              Qt::QueuedConnection);
    // The user asking for the application while none of its windows shows is
    // this platform's form of the untitled-file request.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &window,
                     [&delegate](Qt::ApplicationState state) {
                         if (state != Qt::ApplicationActive) {
                             return;
                         }
                         for (const QWidget* w : QApplication::topLevelWidgets()) {
                             if (w->isVisible()) {
                                 return;
                             }
                         }
                         delegate.applicationShouldOpenUntitledFile();
                     });
    return QApplication::exec();
}

} // namespace runner
