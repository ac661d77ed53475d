// Small shared helpers against real widgets and the stand-in core.

#include "common/common.h"

#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/shell_env.h"
#include "test_support/temp_home.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTimer>

namespace app {
namespace {

using test_support::waitUntil;

TEST(CommonHelpers, TextUpdateKeepsARangeSelectionOnly)
{
    QLineEdit editor(QStringLiteral("hello"));
    editor.setSelection(1, 2);
    updateTextAndPreserveSelection(&editor, QStringLiteral("world!"));
    EXPECT_EQ(editor.text(), QStringLiteral("world!"));
    EXPECT_EQ(editor.selectedText(), QStringLiteral("world!"));

    editor.deselect();
    editor.setCursorPosition(2);
    updateTextAndPreserveSelection(&editor, QStringLiteral("abc"));
    EXPECT_FALSE(editor.hasSelectedText()) << "a bare cursor leaves no selection";
}

TEST(CommonHelpers, PeriodicImmediateRunsOnTheNextTurnThenOnItsPeriod)
{
    QObject owner;
    int runs = 0;
    QTimer* timer = periodicImmediate(&owner, std::chrono::hours(1), [&runs] { ++runs; });
    EXPECT_EQ(runs, 0) << "not inside the call";
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3600 * 1000);
    timer->stop();
}

TEST(CommonHelpers, HomePageIsTheFirstTab)
{
    engine::Engine engine{{}, {}};
    EXPECT_FALSE(isInHomePage(engine)) << "no tab controller";
    auto* tabs = new DesktopTabController(&engine);
    tabs->add(QStringLiteral("home"));
    tabs->add(QStringLiteral("peer"));
    EXPECT_FALSE(isInHomePage(engine));
    tabs->jumpTo(0);
    EXPECT_TRUE(isInHomePage(engine));
}

TEST(CommonHelpers, VersionsAndPrintersComeFromTheCore)
{
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    ShellEnv& env = ShellEnv::of(engine);
    env.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    auto f = env.startBridge(QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    EXPECT_LT(versionCmp(env, QStringLiteral("1.2.0"), QStringLiteral("1.10.0")), 0);
    EXPECT_EQ(versionCmp(env, QStringLiteral("1.2.0"), QStringLiteral("1.2.0")), 0);
    EXPECT_TRUE(getPrinterNames(env).isEmpty()) << "the stand-in lists no printer";
}

} // namespace
} // namespace app
