// The table of settings pages: each key's label, navigation icon and whether
// its page keeps its state, as the settings page has always shown them.

#include "models/settings/settings_tab_key.h"

#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

using test_support::S;
using K = SettingsTabKey;

// The rows stand in enum order, since each row's index is compared with its key's numeric value.
// K::network sits in the third row, so its value must be 2. A page added or moved needs the same
// position in the enum, the table and this list.
TEST(SettingsTabs, EachKeyHasItsLabelIconAndKeepingInKeyOrder)
{
    const struct {
        K key;
        const char* label;
        const char* icon;
        bool keepsState;
    } rows[] = {
        {K::general, "General", "general", false}, {K::safety, "Security", "safety", true},
        {K::network, "Network", "network", true},  {K::display, "Display", "display", false},
        {K::plugin, "Plugin", "plugin", false},    {K::account, "Account", "account", false},
        {K::printer, "Printer", "printer", false}, {K::about, "About", "about", false},
    };
    // Both size checks stop the test on a mismatch, because the loop below indexes settingsTabs()
    // up to the row count.
    ASSERT_EQ(settingsTabs().size(), std::size(rows));
    ASSERT_EQ(settingsTabs().size(), kSettingsTabCount);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(static_cast<std::size_t>(row.key), i) << row.label;
        const SettingsTab& tab = settingsTab(row.key);
        // Compares addresses, so the lookup by key must hand back the table's own element and not
        // an equal copy.
        EXPECT_EQ(&tab, &settingsTabs()[i]) << row.label;
        EXPECT_EQ(tab.key, row.key) << row.label;
        EXPECT_EQ(tab.label, S(row.label)) << row.label;
        EXPECT_EQ(tabKeyLabel(row.key), S(row.label)) << row.label;
        EXPECT_EQ(tab.icon, S(row.icon)) << row.label;
        EXPECT_EQ(tab.keepsState, row.keepsState) << row.label;
    }
}

} // namespace
} // namespace app
