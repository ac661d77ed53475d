#pragma once

// The controls plugins describe for places of the user interface
// (locations), per location and plugin, and the option values they show;
// one registry per window engine, fed by "plugin_reload" and
// "plugin_option".

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app {

inline const QString kLocationRemoteDisplay = QStringLiteral("client|remote|toolbar|display");
inline const QString kLocationSettings = QStringLiteral("host|main|settings|plugin");

struct UiType {
    enum class Kind { Button, Checkbox };
    Kind kind = Kind::Button;
    QString key;
    QString text;
    QString tooltip;
    QString action;
    QString icon; // buttons only

    bool operator==(const UiType&) const = default;
};

// A descriptor object, none for an unknown "t"; throws when "c" is missing
// or one of its texts is of another type.
std::optional<UiType> uiTypeFromJson(const QVariantMap& descriptor);

// "1" only.
inline bool configIsTrue(const std::optional<QString>& value)
{
    return value && *value == QLatin1String("1");
}

class PluginModel : public QObject {
    Q_OBJECT
public:
    const std::vector<UiType>& uiList() const { return uiList_; }
    bool isEmpty() const { return uiList_.empty(); }
    // Same key replaces in place, a new key is appended; others stay.
    void add(const std::vector<UiType>& items);

signals:
    void changed();

private:
    std::vector<UiType> uiList_;
};

class LocationModel : public QObject {
    Q_OBJECT
public:
    // In insertion order.
    const std::vector<std::pair<QString, std::shared_ptr<PluginModel>>>& plugins() const { return plugins_; }
    std::shared_ptr<PluginModel> plugin(const QString& id) const;
    bool isEmpty() const { return plugins_.empty(); }
    void add(const QString& pluginId, const std::vector<UiType>& items);
    // Removes the plugin's model (if any) and notifies either way.
    void remove(const QString& pluginId);

signals:
    void changed();

private:
    std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> plugins_;
};

class OptionModel : public QObject {
    Q_OBJECT
public:
    static QString key(const QString& location, const QString& pluginId, const QString& peerId, const QString& key);
    const std::optional<QString>& value() const { return value_; }
    void setValue(const QString& v);

signals:
    void changed();

private:
    std::optional<QString> value_;
};

class PluginUiModels : public QObject {
    Q_OBJECT
public:
    void addLocationUi(const QString& location, const QString& pluginId, const std::vector<UiType>& items);
    std::shared_ptr<LocationModel> getLocationModel(const QString& location) const;
    // The plugin's controls on the settings page.
    std::shared_ptr<PluginModel> getPluginModel(const QString& pluginId) const;
    std::shared_ptr<OptionModel> getOptionModel(const QString& location, const QString& pluginId,
                                                const QString& peerId, const QString& key);
    void updateOption(const QString& location, const QString& pluginId, const QString& peerId, const QString& key,
                      const QString& value);
    void clearPlugin(const QString& pluginId);

    void handleReloading(const QVariantMap& event);
    void handleOption(const QVariantMap& event);

private:
    std::map<QString, std::shared_ptr<LocationModel>> locations_;
    std::map<QString, std::shared_ptr<OptionModel>> options_;
};

} // namespace app
