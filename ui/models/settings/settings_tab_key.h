#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace app {

// The settings pages, in the order of the navigation column and the page view.
enum class SettingsTabKey { general, safety, network, display, plugin, account, printer, about };

// The build's switches that decide which pages are listed.
struct SettingsBuildSwitches {
    bool outgoingOnly = false;
    bool incomingOnly = false;
    bool settingsDisabled = false;
    bool accountDisabled = false;
    bool pluginFeature = false;
    bool hideSecurity = false; // built-in option "hide-security-settings" is "Y"
    bool hideNetwork = false;  // built-in option "hide-network-settings" is "Y"
};

// The pages a build lists, in order. The printer page is never listed here:
// nothing on this platform prints through it.
QList<SettingsTabKey> listedTabKeys(const SettingsBuildSwitches& build);

// What a settings page is, one row per key.
struct SettingsTab {
    SettingsTabKey key;
    // The untranslated label ("General", "Security" ...).
    QString label;
    // Names the navigation icons :/assets/settings_nav_<icon>_outline.svg
    // (another page shown) and :/assets/settings_nav_<icon>.svg (this one).
    QString icon;
    // The page keeps its state while the settings page exists; every other
    // page is built afresh each time it is shown.
    bool keepsState = false;
};

// How many keys there are: tables kept beside this one (the pages) are
// sized against it.
inline constexpr std::size_t kSettingsTabCount = 8;

// Every page, indexed by its key.
const std::vector<SettingsTab>& settingsTabs();
const SettingsTab& settingsTab(SettingsTabKey key);

// The untranslated label of a page ("General", "Security" ...).
QString tabKeyLabel(SettingsTabKey key);

// The index of `key` in `keys`, or 0 when it is not listed: where a page
// view opened on `key` starts.
int initialTabIndex(const QList<SettingsTabKey>& keys, SettingsTabKey key);

} // namespace app
