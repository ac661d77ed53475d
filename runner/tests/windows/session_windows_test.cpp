// The host shell with the user interface and the stand-in core in one
// process, as Harrowin runs them: connects open session windows, and closing
// every window saves their frames and ends the process.

#include "main_gui_window.h"

#include "core/stand_in.h"
#include "engine/engine.h"
#include "engine/engine_window.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/windowfleet.h"
#include "host_channel.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace runner {
namespace {

using test_support::waitUntil;

class NoMicrophone : public MicrophoneAccess {
public:
    int status() override { return -1; }
    void request(std::function<void(bool)> done) override { done(false); }
};

QJsonObject storedState()
{
    std::ifstream in(core::stateDirectory() / "state.json");
    std::stringstream text;
    text << in.rdbuf();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
}

class SessionWindows : public ::testing::Test {
protected:
    SessionWindows() : previousRuntime(qgetenv("XDG_RUNTIME_DIR"))
    {
        // As in Harrowin: the user interface decides when the process ends.
        QApplication::setQuitOnLastWindowClosed(false);
        // The first window's link socket goes in a folder of this test's own.
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
        services.terminate = [this] { ++terminations; };
        services.microphone = std::make_shared<NoMicrophone>();
    }
    ~SessionWindows() override
    {
        QApplication::setQuitOnLastWindowClosed(true);
        if (previousRuntime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previousRuntime);
        }
    }

    test_support::TempHome home;
    QByteArray previousRuntime;
    test_support::TempDir runtime;
    HostServices services;
    int terminations = 0;
};

TEST_F(SessionWindows, TwoConnectsWithTabsOffGiveTwoWindowsAndClosingThemAllEndsTheProcess)
{
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"local_options":{"enable-open-new-connections-in-tabs":"N"}})";
    QString error;
    const std::optional<CoreExports> core = CoreExports::lookUp(&error);
    ASSERT_TRUE(core) << error.toStdString();

    MainGuiWindow window({QStringLiteral("--connect"), QStringLiteral("123456789")}, *core, services);
    window.awakeFromNib();
    engine::WindowFleet* fleet = window.plugins().fleet;
    // Shown by the manager, and its own start-up done: the page is in and
    // the close button is the page's.
    const auto shown = [fleet](qint64 id) {
        QWidget* w = fleet->windowOf(id);
        return w && w->isVisible() && w->findChild<QWidget*>(QStringLiteral("AppRoot")) && fleet->preventsClose(id);
    };
    ASSERT_TRUE(waitUntil([&] { return shown(1); }, 20000));
    EXPECT_EQ(fleet->windowOf(1)->windowTitle(), QStringLiteral("123456789 - Remote Desktop - Pellora"));
    EXPECT_EQ(fleet->windowOf(1)->size(), QSize(1300, 740));
    EXPECT_FALSE(window.isVisible()) << "the main window stays hidden for a session it was started for";

    // A second connect, from a link handed to the running first window.
    ASSERT_TRUE(engine::sendDeepLink(engine::DeepLinkServer::defaultPath(), QStringLiteral("pellora://connect/987654321")));
    ASSERT_TRUE(waitUntil([&] { return shown(2); }, 20000));
    EXPECT_EQ(fleet->windowOf(2)->windowTitle(), QStringLiteral("987654321 - Remote Desktop - Pellora"));
    EXPECT_EQ(fleet->subWindowIds(), (QList<qint64>{1, 2}));
    const QRect last = fleet->windowOf(2)->geometry();

    // The user closes both windows: each is hidden, and with none active the process ends.
    fleet->windowOf(2)->close();
    ASSERT_TRUE(waitUntil([&] { return !fleet->windowOf(2)->isVisible(); }));
    EXPECT_EQ(terminations, 0);
    fleet->windowOf(1)->close();
    ASSERT_TRUE(waitUntil([&] { return terminations >= 2; }, 20000));
    EXPECT_TRUE(fleet->subWindowIds().isEmpty());
    const QJsonObject gui = storedState().value(QStringLiteral("gui_options")).toObject();
    EXPECT_EQ(gui.value(QStringLiteral("wm_RemoteDesktop")).toString(),
              QStringLiteral(R"({"width":%1.0,"height":%2.0,"offsetWidth":%3.0,"offsetHeight":%4.0,)"
                             R"("isMaximized":false,"isFullscreen":false})")
                  .arg(last.width())
                  .arg(last.height())
                  .arg(last.x())
                  .arg(last.y()))
        << "the frame of the last window of the kind";
}

} // namespace
} // namespace runner
