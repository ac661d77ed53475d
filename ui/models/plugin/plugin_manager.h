#pragma once

// The plugins the core offers, with what is installed of each; one list per
// window engine, fed by the core's "plugin_manager" events.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace app {

struct PluginMeta {
    QString id;
    QString name;
    QString version;
    QString description;
    QString author;
};

class PluginInfo : public QObject {
    Q_OBJECT
public:
    PluginInfo(PluginMeta meta, QString installedVersion, QString invalidReason, QString sourceName);

    const PluginMeta& meta() const { return meta_; }
    const QString& installedVersion() const { return installedVersion_; }
    // Why the core refuses this plugin (a failed signature or digest);
    // empty when it does not.
    const QString& invalidReason() const { return invalidReason_; }
    const QString& sourceName() const { return sourceName_; }
    bool installed() const { return !installedVersion_.isEmpty(); }
    bool needUpdate() const { return installed() && installedVersion_ != meta_.version; }
    bool valid() const { return invalidReason_.isEmpty(); }

    // The core's install or uninstall message: "finished" or empty ends an
    // install, only empty ends an uninstall; any other is progress.
    void setInstall(const QString& msg);
    void setUninstall(const QString& msg);

signals:
    void changed();

private:
    PluginMeta meta_;
    QString installedVersion_;
    QString invalidReason_;
    QString sourceName_;
};

class PluginManager : public QObject {
    Q_OBJECT
public:
    PluginManager() = default;

    const std::vector<std::shared_ptr<PluginInfo>>& plugins() const { return plugins_; }
    PluginInfo* getPlugin(const QString& id) const;

    // "plugin_manager": a whole list, or install / uninstall progress.
    void handleEvent(const QVariantMap& event);

signals:
    void changed();

private:
    void handlePluginList(const QString& text);
    // An install or uninstall message: the plugin may change, the list re-sorts.
    void handleProgress(const QString& id, const QString& msg, bool install);
    // Installed first; each group keeps its order.
    void sortPlugins();

    std::vector<std::shared_ptr<PluginInfo>> plugins_;
};

// "plugin_event": a "MsgBox" message of a plugin hands its "c" map to `onMsgBox`.
void handlePluginEvent(const QVariantMap& event, const std::function<void(const QVariantMap&)>& onMsgBox);

} // namespace app
