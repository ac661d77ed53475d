// The page each settings key shows, kept apart from the settings page so that
// it alone knows every page.

#include "pages/settings/desktop_setting_page.h"

#include "pages/settings/desktop_setting_page_about.h"
#include "pages/settings/desktop_setting_page_display.h"
#include "pages/settings/desktop_setting_page_general.h"
#include "pages/settings/desktop_setting_page_network.h"
#include "pages/settings/desktop_setting_page_printer.h"
#include "pages/settings/desktop_setting_page_safety.h"
#include "models/shell/debouncer.h"
#include "pages/settings/plugin_page.h"

#include <cstddef>
#include <type_traits>

namespace app {
namespace {

using Page = QWidget* (*)(DesktopSettingPage& settings);

// In the order of the keys: a key without its page does not build.
constexpr Page kPages[] = {
    [](DesktopSettingPage& settings) -> QWidget* { return new GeneralPage(settings); },
    [](DesktopSettingPage& settings) -> QWidget* { return new SafetyPage(settings); },
    [](DesktopSettingPage& settings) -> QWidget* { return new NetworkPage(settings); },
    [](DesktopSettingPage& settings) -> QWidget* { return new DisplayPage(settings.engine(), loopScheduler()); },
    [](DesktopSettingPage& settings) -> QWidget* { return new PluginPage(settings.engine()); },
    [](DesktopSettingPage& settings) -> QWidget* { return new AccountPage(settings.engine()); },
    [](DesktopSettingPage& settings) -> QWidget* { return new PrinterPage(settings.engine()); },
    [](DesktopSettingPage& settings) -> QWidget* { return new AboutPage(settings.engine()); },
};
// The extent is deduced from the initializer, so this compares the number of lambdas with the
// number of tabs; a spare page fails here just as a lacking one does.
static_assert(std::extent_v<decltype(kPages)> == kSettingsTabCount);
// Equal counts would not notice two keys trading places, so the keys are pinned to their slots as
// well: plugin is 4, and kPages[4] makes the PluginPage. Whoever reorders the enumeration has to
// move the table's entries and these numbers with it.
static_assert(static_cast<std::size_t>(SettingsTabKey::general) == 0 &&
              static_cast<std::size_t>(SettingsTabKey::safety) == 1 &&
              static_cast<std::size_t>(SettingsTabKey::network) == 2 &&
              static_cast<std::size_t>(SettingsTabKey::display) == 3 &&
              static_cast<std::size_t>(SettingsTabKey::plugin) == 4 &&
              static_cast<std::size_t>(SettingsTabKey::account) == 5 &&
              static_cast<std::size_t>(SettingsTabKey::printer) == 6 &&
              static_cast<std::size_t>(SettingsTabKey::about) == 7);

} // namespace

// Returns a plain function pointer and builds nothing yet; a page comes into being when the caller
// calls it with the settings page.
SettingsPageFactory DesktopSettingPage::pageFactory(SettingsTabKey key)
{
    // The index is the key of the entry settingsTab() finds, not the argument itself. The array
    // access has no bounds check, so it relies on that key being one of those asserted above.
    return kPages[static_cast<std::size_t>(settingsTab(key).key)];
}

} // namespace app
