#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace engine {

class PluginRegistrar;

// Device information: "getDeviceInfo" answers {"computerName", "systemGUID"},
// the host name and the machine id ("" when unknown).
class DeviceInfoPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "DeviceInfoPlugin";
    static DeviceInfoPlugin* registerWith(PluginRegistrar* registrar);
    // The machine id from the first readable of these files.
    static QString machineId(const QStringList& files = {QStringLiteral("/etc/machine-id"),
                                                         QStringLiteral("/var/lib/dbus/machine-id")});

private:
    using QObject::QObject;
};

// Application version: "getAll" answers {"appName", "packageName", "version", "buildNumber"}.
class PackageInfoPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "PackageInfoPlugin";
    static PackageInfoPlugin* registerWith(PluginRegistrar* registrar);

private:
    using QObject::QObject;
};

// Standard directories: documents, downloads, support and temporary folders.
class StandardDirsPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "StandardDirsPlugin";
    static StandardDirsPlugin* registerWith(PluginRegistrar* registrar);

private:
    using QObject::QObject;
};

// URL launcher: "canLaunch" and "launch" with {"url"}. The opener is
// replaceable so tests see what would be opened.
class UrlLauncherPlugin : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl&)>;
    static constexpr const char* kPluginKey = "UrlLauncherPlugin";
    static UrlLauncherPlugin* registerWith(PluginRegistrar* registrar, Opener opener = {});

private:
    using QObject::QObject;
};

// Keep-awake: "toggle" with {"enable"} and "isEnabled". Holds a screen-saver
// inhibition on the session bus while enabled, where one is offered.
class KeepAwakePlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "KeepAwakePlugin";
    static KeepAwakePlugin* registerWith(PluginRegistrar* registrar);
    ~KeepAwakePlugin() override;

    bool enabled() const { return enabled_; }

private:
    using QObject::QObject;
    void setEnabled(bool on);

    bool enabled_ = false;
    quint32 cookie_ = 0;
};

// File selector: "getDirectoryPath", "getSavePath" and "openFile", each
// answering the chosen path or null when the user cancels.
class FileSelectorPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "FileSelectorPlugin";
    static FileSelectorPlugin* registerWith(PluginRegistrar* registrar);

private:
    using QObject::QObject;
};

// Registered for completeness of the plugin set; the user interface never calls
// them, so every method answers not-implemented.
class IdlePlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSqliteKey = "SqliteStorePlugin";
    static constexpr const char* kVideoPlayerKey = "VideoPlayerPlugin";
    static IdlePlugin* registerWith(PluginRegistrar* registrar, const QString& channel);

private:
    using QObject::QObject;
};

} // namespace engine
