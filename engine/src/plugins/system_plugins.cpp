/*
 * Answers calls about the host system: its name and id, the application's name and version,
 * standard folders, opening URLs, holding off the screen saver and choosing files. Each
 * registerWith creates its plugin, fills a table of handlers and gives it to serveMethods, which
 * answers for that channel from then on. The file dialogs reply later, when the user closes them;
 * the other handlers reply within the call. Only the screen saver switch keeps state between
 * calls.
 */
#include "engine/plugins/system_plugins.h"

#include "engine/channel_names.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QSysInfo>
#include <QWidget>

namespace engine {

// Returns the content of the first file that is not blank, so the order of the list sets the
// preference. A file that cannot be opened or holds only white space is passed over, and an empty
// string comes back when none is left.
QString DeviceInfoPlugin::machineId(const QStringList& files)
{
    for (const QString& path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            // Trimming removes a line end, which would otherwise become part of the id.
            const QString id = QString::fromLatin1(f.read(256)).trimmed();
            if (!id.isEmpty()) {
                return id;
            }
        }
    }
    return {};
}

DeviceInfoPlugin* DeviceInfoPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new DeviceInfoPlugin(registrar);
    MethodTable t;
    t[QStringLiteral("getDeviceInfo")] = [](const QVariant&, const MethodResult& r) {
        r.success(QVariantMap{{QStringLiteral("computerName"), QSysInfo::machineHostName()},
                              {QStringLiteral("systemGUID"), machineId()}});
    };
    serveMethods(registrar->messenger(), channels::deviceInfo(), std::move(t));
    return plugin;
}

PackageInfoPlugin* PackageInfoPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new PackageInfoPlugin(registrar);
    MethodTable t;
    t[QStringLiteral("getAll")] = [](const QVariant&, const MethodResult& r) {
        const QString version = QCoreApplication::applicationVersion();
        // The build number is what follows the last dot: 1.4.27 gives 27. A version without a dot
        // is returned whole.
        r.success(QVariantMap{{QStringLiteral("appName"), QCoreApplication::applicationName()},
                              {QStringLiteral("packageName"), QCoreApplication::organizationDomain()},
                              {QStringLiteral("version"), version},
                              {QStringLiteral("buildNumber"), version.section(QLatin1Char('.'), -1)}});
    };
    serveMethods(registrar->messenger(), channels::packageInfo(), std::move(t));
    return plugin;
}

StandardDirsPlugin* StandardDirsPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new StandardDirsPlugin(registrar);
    // Each call makes a handler that carries its own location. The path is asked for when the
    // handler runs, and a location the system does not offer is answered with null instead of an
    // empty string.
    const auto dir = [](QStandardPaths::StandardLocation where) {
        return [where](const QVariant&, const MethodResult& r) {
            const QString path = QStandardPaths::writableLocation(where);
            r.success(path.isEmpty() ? QVariant() : QVariant(path));
        };
    };
    MethodTable t;
    t[QStringLiteral("getApplicationDocumentsDirectory")] = dir(QStandardPaths::DocumentsLocation);
    t[QStringLiteral("getDownloadsDirectory")] = dir(QStandardPaths::DownloadLocation);
    t[QStringLiteral("getApplicationSupportDirectory")] = dir(QStandardPaths::AppDataLocation);
    t[QStringLiteral("getTemporaryDirectory")] = dir(QStandardPaths::TempLocation);
    serveMethods(registrar->messenger(), channels::standardDirs(), std::move(t));
    return plugin;
}

UrlLauncherPlugin* UrlLauncherPlugin::registerWith(PluginRegistrar* registrar, Opener opener)
{
    auto* plugin = new UrlLauncherPlugin(registrar);
    // The default has to be in place before the launch handler below copies opener.
    if (!opener) {
        opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    // Strict parsing makes a malformed URL invalid instead of repairing it; a missing one gives an
    // empty QUrl, which is invalid too.
    const auto parse = [](const QVariant& a) {
        return QUrl(a.toMap().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    };
    MethodTable t;
    t[QStringLiteral("canLaunch")] = [parse](const QVariant& a, const MethodResult& r) {
        const QUrl url = parse(a);
        // Checks the form only: docs/a.html has no scheme, so it is relative and refused. Whether
        // opening works shows only in the reply to launch.
        r.success(url.isValid() && !url.isRelative());
    };
    t[QStringLiteral("launch")] = [parse, opener](const QVariant& a, const MethodResult& r) {
        const QUrl url = parse(a);
        if (!url.isValid() || url.isRelative()) {
            r.error(QStringLiteral("bad_url"), QStringLiteral("not an absolute URL"));
            return;
        }
        r.success(opener(url));
    };
    serveMethods(registrar->messenger(), channels::urlLauncher(), std::move(t));
    return plugin;
}

KeepAwakePlugin* KeepAwakePlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new KeepAwakePlugin(registrar);
    MethodTable t;
    t[QStringLiteral("toggle")] = [plugin](const QVariant& a, const MethodResult& r) {
        plugin->setEnabled(a.toMap().value(QStringLiteral("enable")).toBool());
        r.success();
    };
    t[QStringLiteral("isEnabled")] = [plugin](const QVariant&, const MethodResult& r) {
        r.success(plugin->enabled());
    };
    serveMethods(registrar->messenger(), channels::keepAwake(), std::move(t));
    return plugin;
}

KeepAwakePlugin::~KeepAwakePlugin()
{
    // Gives back an inhibition still held when the plugin goes; if it is already off, nothing
    // happens.
    setEnabled(false);
}

void KeepAwakePlugin::setEnabled(bool on)
{
    // Repeated requests stop here, so a second switch-on cannot overwrite the cookie that is
    // needed to release the first.
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    if (!saver.isValid()) {
        return;
    }
    if (on) {
        const QDBusReply<quint32> reply =
            saver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(),
                       QStringLiteral("A remote session is open"));
        // Zero stands for no inhibition held: after a failed call there is nothing to release
        // later.
        cookie_ = reply.isValid() ? reply.value() : 0;
    } else if (cookie_ != 0) {
        saver.call(QStringLiteral("UnInhibit"), cookie_);
        cookie_ = 0;
    }
}

FileSelectorPlugin* FileSelectorPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new FileSelectorPlugin(registrar);
    // Non-blocking dialogs: a nested loop would run other windows' work inside this call.
    const auto ask = [registrar](QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
        return [registrar, mode, accept](const QVariant& a, const MethodResult& r) {
            const QVariantMap m = a.toMap();
            // The window is looked up for each call and may be null; the dialog then has no
            // parent.
            auto* dialog = new QFileDialog(windowOf(*registrar));
            // Nothing else owns a dialog without a parent, so it deletes itself once closed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(mode);
            dialog->setAcceptMode(accept);
            if (mode == QFileDialog::Directory) {
                dialog->setOption(QFileDialog::ShowDirsOnly);
            }
            // An empty directory would open the chooser on the list of drives.
            const QString initial = m.value(QStringLiteral("initialDirectory")).toString();
            if (!initial.isEmpty()) {
                dialog->setDirectory(initial);
            }
            QStringList patterns;
            // The extensions png and jpg become the single filter "*.png *.jpg"; with none given,
            // no filter is set.
            for (const QString& extension : m.value(QStringLiteral("acceptedExtensions")).toStringList()) {
                patterns << QStringLiteral("*.") + extension;
            }
            if (!patterns.isEmpty()) {
                dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
            }
            const QString suggested = m.value(QStringLiteral("suggestedName")).toString();
            if (!suggested.isEmpty()) {
                dialog->selectFile(suggested);
            }
            const QString confirm = m.value(QStringLiteral("confirmButtonText")).toString();
            if (!confirm.isEmpty()) {
                dialog->setLabelText(QFileDialog::Accept, confirm);
            }
            // r is copied into the connection because the handler has returned long before the
            // user answers. A cancel is answered too, with an empty result, so the caller is not
            // left waiting.
            QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, r](int code) {
                const QStringList files = dialog->selectedFiles();
                if (code == QDialog::Accepted && !files.isEmpty()) {
                    r.success(files.first());
                } else {
                    r.success();
                }
            });
            dialog->open();
        };
    };
    MethodTable t;
    t[QStringLiteral("getDirectoryPath")] = ask(QFileDialog::Directory, QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, as a save needs.
    t[QStringLiteral("getSavePath")] = ask(QFileDialog::AnyFile, QFileDialog::AcceptSave);
    t[QStringLiteral("openFile")] = ask(QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
    serveMethods(registrar->messenger(), channels::fileSelector(), std::move(t));
    return plugin;
}

IdlePlugin* IdlePlugin::registerWith(PluginRegistrar* registrar, const QString& channel)
{
    auto* plugin = new IdlePlugin(registrar);
    // With an empty table, every call on the channel is answered as not implemented.
    serveMethods(registrar->messenger(), channel, {});
    return plugin;
}

} // namespace engine
