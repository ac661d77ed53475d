/*
 * Describes the settings pages and works out which of them a build lists. One table, built on
 * first use, holds a row for each page and is looked up by the key's numeric value, so its order
 * must follow the enum. The list of visible pages is separate and can be shorter, so a position in
 * it is not a key's value.
 */
#include "models/settings/settings_tab_key.h"

#include <iterator>
#include <type_traits>

namespace app {

// The general page is always first and the about page always last, so the list is never empty.
// With only incomingOnly set it holds general, safety, network, account and about.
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
        // The plugin page needs the display condition as well: an incoming-only build leaves it
        // out even with the feature on.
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

const std::vector<SettingsTab>& settingsTabs()
{
    using K = SettingsTabKey;
    static const std::vector<SettingsTab> tabs = [] {
        const SettingsTab rows[] = {
            {K::general, QStringLiteral("General"), QStringLiteral("general"), false},
            {K::safety, QStringLiteral("Security"), QStringLiteral("safety"), true},
            {K::network, QStringLiteral("Network"), QStringLiteral("network"), true},
            {K::display, QStringLiteral("Display"), QStringLiteral("display"), false},
            {K::plugin, QStringLiteral("Plugin"), QStringLiteral("plugin"), false},
            {K::account, QStringLiteral("Account"), QStringLiteral("account"), false},
            {K::printer, QStringLiteral("Printer"), QStringLiteral("printer"), false},
            {K::about, QStringLiteral("About"), QStringLiteral("about"), false},
        };
        // This catches a missing or extra row at compile time, but not two rows swapped; the order
        // has to be kept by hand.
        static_assert(std::extent_v<decltype(rows)> == kSettingsTabCount);
        return std::vector<SettingsTab>(std::begin(rows), std::end(rows));
    }();
    return tabs;
}

const SettingsTab& settingsTab(SettingsTabKey key)
{
    // at() throws std::out_of_range for a value outside the table.
    return settingsTabs().at(static_cast<std::size_t>(key));
}

QString tabKeyLabel(SettingsTabKey key)
{
    return settingsTab(key).label;
}

int initialTabIndex(const QList<SettingsTabKey>& keys, SettingsTabKey key)
{
    // indexOf gives -1 for an unlisted key, which would be no usable page index.
    const qsizetype index = keys.indexOf(key);
    return index < 0 ? 0 : static_cast<int>(index);
}

} // namespace app
