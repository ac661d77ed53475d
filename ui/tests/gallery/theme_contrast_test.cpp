// Pages read in both themes: measured on the window's own picture, every
// text stands out from its ground by 4.5:1, every icon and every empty check
// or radio mark by 3:1.

#include "gallery/gallery.h"

#include "widgets/dialog/custom_alert_dialog.h"
#include "core/stand_in.h"
#include "gallery_test_support.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/faint_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

class ThemeContrastTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ThemeContrastTest, TextsAndIconsOfThePagesStandOutFromTheirGround)
{
    // The main pages, the session's toolbar, chat and file pages, and the
    // dialogs with check boxes, radio buttons, a combo box or bare icon
    // buttons.
    for (const char* page : {"DesktopHomePage", "PeerTabPage", "DesktopSettingPage", "loginDialog", "showServerSettings",
                             "changeSocks5Proxy", "printerRequest", "enterUserLoginAndPasswordDialog",
                             "showRequestElevationDialog", "showKBLayoutTypeChooser", "manageTrustedDeviceDialog",
                             "showWindowsSessionsDialog", "RemoteToolbar", "ChatPage", "FileManagerPage"}) {
        SCOPED_TRACE(page);
        test::CoreTempHome home;
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json")
            << R"({"local_options": {"theme": ")" << GetParam() << R"("}})";
        GalleryWindow gallery(QStringLiteral("123456789"));
        bool opened = false;
        QObject::connect(&gallery, &GalleryWindow::opened, [&] { opened = true; });
        gallery.open(*findGalleryEntry(QString::fromLatin1(page)));
        ASSERT_TRUE(waitUntil([&] { return opened; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return gallery.window()->findChild<CustomAlertDialog*>() != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return !test::shownParts(gallery.window()).empty(); }));
        // The file panes show their side's platform picture once the core named it.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* wait : gallery.window()->findChildren<QWidget*>(QStringLiteral("platformWait"))) {
                if (wait->isVisible()) {
                    return false;
                }
            }
            return true;
        }));

        const std::vector<std::string> faint = test::faintParts(gallery.window());
        EXPECT_TRUE(faint.empty()) << "too faint in the " << GetParam()
                                   << " theme: " << ::testing::PrintToString(faint);
        EXPECT_TRUE(test::closeEntry(gallery, *findGalleryEntry(QString::fromLatin1(page))));
    }
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeContrastTest, ::testing::Values("light", "dark"));

} // namespace
} // namespace app
