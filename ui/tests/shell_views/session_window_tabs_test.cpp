// Session windows with their tabs from end to end in one process: the main
// window's manager opens remote sessions into one window as tabs, the window
// asks before closing several, is hidden and re-used, saves its frame once
// moves rest, leaves full screen before it hides, hands a tab with its
// running session to a window of its own, and fits itself to the picture.

#include "main/main.h"

#include "pages/session/remote_tab_page.h"
#include "pages/session/remote_page.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/engine_window.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/windowfleet.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/session/session_objects.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/theme_values.h"
#include "models/state_model/state_global.h"
#include "full_screen_at_hide.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

namespace app {
namespace {

using test_support::waitUntil;

class SessionWindowTabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << R"({"peer": {"asks": []}})";
        window.setCentralWidget(new engine::EngineView(main));
        fleet = engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
        fleet->setOnWindowCreated([](engine::Engine& e) {
            e.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        });
        main.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        main.run();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible() && manager().activeWindows().contains(0); }));
    }

    PelloraMultiWindowManager& manager() { return main.registry().get<PelloraMultiWindowManager>(); }

    void open(const QString& peer)
    {
        SessionWindowRequest r;
        r.kind = WindowType::RemoteDesktop;
        r.peerId = peer;
        QFuture<void> f = manager().openSession(r);
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }, 20000)) << peer.toStdString();
    }

    // Shown, with its page in and its close button the page's.
    bool ready(qint64 id) const
    {
        QWidget* w = fleet->windowOf(id);
        return w && w->isVisible() && fleet->preventsClose(id) && fleet->engineOf(id)->registry().find<RemoteTabsState>();
    }
    DesktopTabController& tabsOf(qint64 id) const
    {
        return fleet->engineOf(id)->registry().require<DesktopTabController>();
    }
    void closeButton(qint64 id) { WindowController::fromWindowId(main, id).close(); }
    QWidget* shown(qint64 id, const QString& name) const
    {
        for (QWidget* w : fleet->windowOf(id)->findChildren<QWidget*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    QAbstractButton* button(qint64 id, const QString& text) const
    {
        for (QAbstractButton* b : fleet->windowOf(id)->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    static QString storedConfirmOption()
    {
        std::ifstream in(core::stateDirectory() / "state.json");
        std::stringstream text;
        text << in.rdbuf();
        return QJsonDocument::fromJson(QByteArray::fromStdString(text.str()))
            .object()
            .value(QStringLiteral("local_options"))
            .toObject()
            .value(QStringLiteral("enable-confirm-closing-tabs"))
            .toString(QStringLiteral("<unset>"));
    }

    test_support::TempHome home;
    engine::Engine main{&app::main, {}};
    QMainWindow window;
    engine::WindowFleet* fleet = nullptr;
};

TEST_F(SessionWindowTabs, ASecondSessionIsATabAndSelectingItTitlesTheWindowAndTellsTheCore)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    // The page of the window's only tab runs the selection step once shown.
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("set_cur_session_id") == 1; }));
    open(QStringLiteral("222222222"));
    ASSERT_TRUE(waitUntil([&] { return tabsOf(1).length() == 2; }));
    EXPECT_EQ(fleet->subWindowIds(), QList<qint64>{1});
    EXPECT_EQ(tabsOf(1).selectedIndex(), 1);
    core::drainCoreTasks(5000);
    EXPECT_TRUE(fleet->windowOf(1)->windowTitle().startsWith(QStringLiteral("111111111"))) << "adding a tab keeps the title";
    EXPECT_EQ(test::coreCallCount("set_cur_session_id"), 1) << "and the core's current session";

    tabsOf(1).jumpTo(1);
    ASSERT_TRUE(waitUntil([&] { return fleet->windowOf(1)->windowTitle().startsWith(QStringLiteral("222222222")); }));
    EXPECT_TRUE(fleet->windowOf(1)->windowTitle().endsWith(QStringLiteral(" - Remote Desktop - Pellora")));
    EXPECT_TRUE(waitUntil([&] { return test::coreCallCount("set_cur_session_id") == 2; }));
}

// "Adjust Window" in the display menu: the window takes the size that shows
// the 640 x 360 picture at its own size in device pixels, with the tab strip
// and the border around it (logical pixels), centred where the window was.
TEST_F(SessionWindowTabs, AdjustWindowFitsTheWindowToThePictureAndItsEdges)
{
    // The main window answers "get_window_info" from its screen, as the host shell sets it up.
    engine::WindowSizePlugin::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowSizePlugin::kPluginKey)));
    const QString peer = QStringLiteral("111111111");
    open(peer);
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    engine::Engine& remote = *fleet->engineOf(1);
    // The window knows its id before the menu asks its frame by it.
    EXPECT_EQ(remote.registry().get<StateGlobal>().windowId(), 1);
    ASSERT_TRUE(waitUntil([&] {
        auto session = remote.registry().get<SessionObjects>().find(peer);
        return session && session->imageModel().image().has_value();
    }));
    QWidget* w = fleet->windowOf(1);
    const QRect before = w->geometry();
    const double ratio = w->devicePixelRatioF();
    const QSize fitted(qRound(640 / ratio) + 2, qRound(360 / ratio) + 30);
    std::printf("adjusting at a pixel ratio of %g\n", ratio);
    ASSERT_NE(before.size(), fitted);
    auto* button = w->findChild<MenuButton*>(QStringLiteral("toolbar_display"));
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->menu();
    QAction* adjust = nullptr;
    // The menu asks the main window for its screen as it is built; the line
    // joins the open menu once the answer came.
    emit menu->aboutToShow();
    ASSERT_TRUE(waitUntil([&] {
        adjust = menu->findChild<QAction*>(QStringLiteral("adjustWindow"));
        return adjust != nullptr;
    }));
    adjust->trigger();
    ASSERT_TRUE(waitUntil([&] { return w->size() == fitted; }))
        << w->size().width() << "x" << w->size().height() << " at a pixel ratio of " << ratio;
    EXPECT_NEAR(w->geometry().center().x(), before.center().x(), 1);
    EXPECT_NEAR(w->geometry().center().y(), before.center().y(), 1);
}

// The same through the menu in a program whose screens have a pixel ratio of
// 2: the picture still shows at its own size (half as many logical pixels),
// after the same question to the main window as at a ratio of 1.
TEST(SessionWindowTabsAtRatioTwo, AdjustWindowFitsThePictureInDevicePixels)
{
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        GTEST_SKIP() << "runs the test above in a program of its own";
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The window calls are logged whatever rules the test runs under.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pellora.ui.windows*=true"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionWindowTabs.AdjustWindowFitsTheWindowToThePictureAndItsEdges")});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("adjusting at a pixel ratio of 2\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[Main] call get_window_info with args  from window 1"))) << out.toStdString();
}

TEST_F(SessionWindowTabs, ClosingTwoTabsAsksAndTheAnswerDecidesThenTheWindowIsReused)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    open(QStringLiteral("222222222"));
    ASSERT_TRUE(waitUntil([&] { return tabsOf(1).length() == 2; }));

    closeButton(1);
    ASSERT_TRUE(waitUntil([&] { return shown(1, QStringLiteral("closeConfirmText")) != nullptr; }));
    EXPECT_EQ(static_cast<QLabel*>(shown(1, QStringLiteral("closeConfirmText")))->text(),
              QStringLiteral("Disconnect all devices?"));
    auto* mark = static_cast<QLabel*>(shown(1, QStringLiteral("closeConfirmMark")));
    ASSERT_NE(mark, nullptr) << "a warning mark before the title";
    const QImage picture = mark->pixmap().toImage();
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(28, 28));
    EXPECT_EQ(picture.pixelColor(picture.width() / 4, picture.height() * 4 / 5), QColor(Qt::red))
        << "red, where the triangle is solid";
    button(1, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return shown(1, QStringLiteral("closeConfirmText")) == nullptr; }));
    EXPECT_EQ(tabsOf(1).length(), 2);
    EXPECT_TRUE(fleet->windowOf(1)->isVisible());
    EXPECT_EQ(storedConfirmOption(), QStringLiteral("<unset>"));

    closeButton(1);
    ASSERT_TRUE(waitUntil([&] { return shown(1, QStringLiteral("closeConfirmText")) != nullptr; }));
    auto* ask = qobject_cast<QAbstractButton*>(shown(1, QStringLiteral("confirmClosingTabs")));
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isChecked());
    ask->click();
    button(1, QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return !fleet->windowOf(1)->isVisible() && !manager().activeWindows().contains(1); }));
    EXPECT_EQ(tabsOf(1).length(), 0);
    EXPECT_TRUE(waitUntil([&] { return storedConfirmOption() == QStringLiteral("N"); })) << "unticked";

    // A later session fills the hidden window again.
    open(QStringLiteral("333333333"));
    ASSERT_TRUE(waitUntil([&] { return fleet->windowOf(1)->isVisible() && tabsOf(1).length() == 1; }));
    EXPECT_EQ(fleet->subWindowIds(), QList<qint64>{1});
    EXPECT_EQ(tabsOf(1).keys(), QStringList{QStringLiteral("333333333")});
    EXPECT_TRUE(waitUntil([&] { return fleet->windowOf(1)->windowTitle().startsWith(QStringLiteral("333333333")); }))
        << "the page that fills the window again titles it after its peer, not the one before";

    // Losing its last tab closes the window the same way, asking nothing.
    tabsOf(1).closeBy(QStringLiteral("333333333"));
    ASSERT_TRUE(waitUntil([&] { return !fleet->windowOf(1)->isVisible() && !manager().activeWindows().contains(1); }));
    EXPECT_EQ(shown(1, QStringLiteral("closeConfirmText")), nullptr);
}

TEST_F(SessionWindowTabs, UntickedTheQuestionIsSkippedAndAFullScreenWindowLeavesFullScreenBeforeItHides)
{
    QFuture<void> stored = main.registry().get<AppOptions>().store(kEnableConfirmClosingTabs, false);
    ASSERT_TRUE(waitUntil([&] { return stored.isFinished(); }));
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    open(QStringLiteral("222222222"));
    ASSERT_TRUE(waitUntil([&] { return tabsOf(1).length() == 2; }));
    QWidget* w = fleet->windowOf(1);
    WindowController::fromWindowId(main, 1).setFullscreen(true);
    ASSERT_TRUE(waitUntil([&] { return w->isFullScreen(); }));

    test::FullScreenAtHide watch(w);
    closeButton(1);
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); }, 10000));
    EXPECT_FALSE(watch.fullScreenWhenHidden);
    EXPECT_EQ(shown(1, QStringLiteral("closeConfirmText")), nullptr);
    EXPECT_EQ(tabsOf(1).length(), 0);
}

TEST_F(SessionWindowTabs, MovesAndResizesSaveTheFrameOnceAfterTheyRest)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    const auto saves = [] {
        int n = 0;
        for (const std::string& line : core::readCallLog()) {
            // The window's own record; the peers' copies follow it later.
            n += line.find("wm_RemoteDesktop") != std::string::npos &&
                 line.find("\"set_local_gui_option\"") != std::string::npos;
        }
        return n;
    };
    // A first move takes in whatever the start-up left to save.
    QWidget* w = fleet->windowOf(1);
    int before = saves();
    w->move(20, 20);
    ASSERT_TRUE(waitUntil([&] { return saves() > before; }, 5000));
    before = saves();
    w->resize(900, 600);
    w->move(40, 30);
    w->resize(920, 610);
    ASSERT_TRUE(waitUntil([&] { return saves() > before; }, 5000));
    EXPECT_EQ(saves(), before + 1);
}

TEST_F(SessionWindowTabs, ADoubleClickOnTheTitleRowTogglesMaximize)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    QWidget* w = fleet->windowOf(1);
    auto* body = w->findChild<DesktopTab*>();
    ASSERT_NE(body, nullptr);
    const auto tap = [&] {
        const QPointF at(body->titleRow()->width() - 200, 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, body->titleRow()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(body->titleRow(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, body->titleRow()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(body->titleRow(), &release);
    };
    tap();
    tap();
    ASSERT_TRUE(waitUntil([&] { return w->isMaximized(); }));
    tap();
    tap();
    ASSERT_TRUE(waitUntil([&] { return !w->isMaximized(); }));
}

// The same windows in the dark theme, chosen before the first window opens.
class DarkSessionWindow : public SessionWindowTabs {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json") << R"({"local_options": {"theme": "dark"}})";
        SessionWindowTabs::SetUp();
    }
};

// The tab row and the toolbar above the picture stand on the dark ground of
// the window's theme, not on the light colours of the application's palette.
TEST_F(DarkSessionWindow, TheTabRowAndTheToolbarStandOnTheDarkGround)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    QWidget* w = fleet->windowOf(1);
    auto* body = w->findChild<DesktopTab*>();
    ASSERT_NE(body, nullptr);
    auto* toolbar = w->findChild<RemoteToolbar*>();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_TRUE(waitUntil([&] { return toolbar->handle()->isVisible(); }));
    const QRgb dark = ThemePalette::dark().windowBackground;
    const QImage picture = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Right of the tabs, left of the tab row's buttons.
    const QPoint inRow = body->titleRow()->mapTo(w, QPoint(body->titleRow()->width() / 2, 3));
    EXPECT_EQ(picture.pixel(inRow), dark) << std::hex << picture.pixel(inRow);
    // The session page, and with it what shows over the picture (the chat,
    // the session's dialogs), is in the window's theme.
    auto* page = qobject_cast<SessionPage*>(tabsOf(1).widget(QStringLiteral("111111111")));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->palette().color(QPalette::Window).rgb(), dark);
    EXPECT_EQ(page->palette().color(QPalette::WindowText).rgb(), qRgb(255, 255, 255));
    // The handle's ground: its most frequent colour, once the toolbar has
    // faded in over the picture.
    QWidget* handle = toolbar->handle();
    QRgb ground = 0;
    EXPECT_TRUE(waitUntil([&] {
        const QImage now = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        const QRect area(handle->mapTo(w, QPoint(0, 0)), handle->size());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                ++counts[now.pixel(x, y)];
            }
        }
        ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                 })->first;
        return ground == dark;
    })) << std::hex << ground;
}

TEST_F(SessionWindowTabs, AMovedTabKeepsItsRunningSessionInItsNewWindow)
{
    open(QStringLiteral("111111111"));
    ASSERT_TRUE(waitUntil([&] { return ready(1); }, 20000));
    open(QStringLiteral("222222222"));
    ASSERT_TRUE(waitUntil([&] { return tabsOf(1).length() == 2; }));
    auto* page = qobject_cast<SessionPage*>(tabsOf(1).widget(QStringLiteral("222222222")));
    ASSERT_NE(page, nullptr);
    const QUuid sessionId = page->session().sessionId();
    // The peer has introduced itself before the tab moves.
    ASSERT_TRUE(waitUntil([&] { return page->session().ffiModel().pi().isSet; }));
    const int closes = test::coreCallCount("session_close");

    manager().moveTabToNewWindow(1, QStringLiteral("222222222"), sessionId.toString(QUuid::WithoutBraces),
                                 WindowType::RemoteDesktop);
    ASSERT_TRUE(waitUntil([&] { return ready(2) && tabsOf(2).length() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return tabsOf(1).length() == 1; }));
    EXPECT_EQ(tabsOf(1).keys(), QStringList{QStringLiteral("111111111")});
    auto* movedPage = qobject_cast<SessionPage*>(tabsOf(2).widget(QStringLiteral("222222222")));
    ASSERT_NE(movedPage, nullptr);
    EXPECT_EQ(movedPage->session().sessionId(), sessionId);
    EXPECT_EQ(test::coreCallCount("session_close"), closes) << "the session goes on";
}

} // namespace
} // namespace app
