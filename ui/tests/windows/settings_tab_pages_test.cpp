// Every settings key has its page: the page factory builds the page of the
// key's row, over the stand-in core.

#include "pages/settings/desktop_setting_page.h"

#include "window_fleet.h"

#include "core/stand_in.h"

#include "pages/settings/desktop_setting_page_about.h"
#include "pages/settings/desktop_setting_page_display.h"
#include "pages/settings/desktop_setting_page_general.h"
#include "pages/settings/desktop_setting_page_network.h"
#include "pages/settings/desktop_setting_page_printer.h"
#include "pages/settings/desktop_setting_page_safety.h"
#include "pages/home/desktop_tab_page.h"
#include "models/shell/desktop_tab_controller.h"
#include "pages/settings/plugin_page.h"

#include <QVBoxLayout>

#include <memory>

namespace app::test {
namespace {

using K = SettingsTabKey;

// Checks that the settings page factory returns the right page class for each settings key. The
// test opens the settings tab through the tab page, takes the settings widget from the tab
// controller and hands it to each factory, then tests the result with a dynamic cast that is false
// for null or another class.
template <class Page>
bool is(QWidget* widget)
{
    return dynamic_cast<Page*>(widget) != nullptr;
}

class SettingsTabPagesTest : public WindowFleetTest {
protected:
    void TearDown() override
    {
        // Deletes the window and its pages before draining, so that tasks they started are
        // finished before the base tears down.
        holder.reset();
        core::drainCoreTasks(5000);
        WindowFleetTest::TearDown();
    }

    std::unique_ptr<QWidget> holder;
};

TEST_F(SettingsTabPagesTest, EveryKeyBuildsItsOwnPage)
{
    holder = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(holder.get());
    // The tab page must exist before the settings tab is added to it and looked up by name.
    layout->addWidget(new DesktopTabPage(main));
    holder->resize(900, 700);
    holder->show();
    DesktopTabPage::onAddSetting(main);
    auto* settings = qobject_cast<DesktopSettingPage*>(
        main.registry().require<DesktopTabController>().widget(QStringLiteral("Settings")));
    ASSERT_NE(settings, nullptr);

    const struct {
        K key;
        bool (*isItsPage)(QWidget*);
    } rows[] = {
        {K::general, &is<GeneralPage>}, {K::safety, &is<SafetyPage>},   {K::network, &is<NetworkPage>},
        {K::display, &is<DisplayPage>}, {K::plugin, &is<PluginPage>},   {K::account, &is<AccountPage>},
        {K::printer, &is<PrinterPage>}, {K::about, &is<AboutPage>},
    };
    // Catches a key that was added to the settings tabs without a row here.
    ASSERT_EQ(std::size(rows), settingsTabs().size());
    for (const auto& row : rows) {
        const std::string label = tabKeyLabel(row.key).toStdString();
        const SettingsPageFactory factory = DesktopSettingPage::pageFactory(row.key);
        ASSERT_TRUE(factory) << label;
        // The test owns the built page and deletes it before the next key.
        std::unique_ptr<QWidget> page(factory(*settings));
        ASSERT_NE(page, nullptr) << label;
        EXPECT_TRUE(row.isItsPage(page.get())) << label << " built " << page->metaObject()->className();
    }
}

} // namespace
} // namespace app::test
