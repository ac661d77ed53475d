#include "models/settings/settings_tab_key.h"

namespace app {

QList<SettingsTabKey> listedTabKeys(const SettingsBuildSwitches& build)
{
    QList<SettingsTabKey> keys{SettingsTabKey::general};
    if (!build.outgoingOnly && !build.settingsDisabled && !build.hideSecurity) {
        keys.append(SettingsTabKey::safety);
    }
    if (!build.settingsDisabled && !build.hideNetwork) {
        keys.append(SettingsTabKey::network);
    }
    if (!build.incomingOnly) {
        keys.append(SettingsTabKey::display);
        if (build.pluginFeature) {
            keys.append(SettingsTabKey::plugin);
        }
    }
    if (!build.accountDisabled) {
        keys.append(SettingsTabKey::account);
    }
    keys.append(SettingsTabKey::about);
    return keys;
}

QString tabKeyLabel(SettingsTabKey key)
{
    switch (key) {
    case SettingsTabKey::general:
        return QStringLiteral("General");
    case SettingsTabKey::safety:
        return QStringLiteral("Security");
    case SettingsTabKey::network:
        return QStringLiteral("Network");
    case SettingsTabKey::display:
        return QStringLiteral("Display");
    case SettingsTabKey::plugin:
        return QStringLiteral("Plugin");
    case SettingsTabKey::account:
        return QStringLiteral("Account");
    case SettingsTabKey::printer:
        return QStringLiteral("Printer");
    case SettingsTabKey::about:
        return QStringLiteral("About");
    }
    return {};
}

int initialTabIndex(const QList<SettingsTabKey>& keys, SettingsTabKey key)
{
    const qsizetype index = keys.indexOf(key);
    return index < 0 ? 0 : static_cast<int>(index);
}

} // namespace app
