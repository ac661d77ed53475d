// Small shared helpers against real widgets and the stand-in core.

#include "widgets/base/common.h"

#include "widgets/session/remote_block.h"
#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "models/settings/printer_model.h"
#include "test_support/temp_home.h"
#include "stand_in_core.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace app {
namespace {

using test_support::waitUntil;

TEST(CommonHelpers, TextUpdateKeepsARangeSelectionOnly)
{
    QLineEdit editor(QStringLiteral("hello"));
    // Selects "el". The update does not keep these offsets but selects the whole new text, as the
    // check for "world!" shows.
    editor.setSelection(1, 2);
    updateTextAndPreserveSelection(&editor, QStringLiteral("world!"));
    EXPECT_EQ(editor.text(), QStringLiteral("world!"));
    EXPECT_EQ(editor.selectedText(), QStringLiteral("world!"));

    editor.deselect();
    // With the cursor at 2 and nothing selected, the new text must not become selected, or the
    // user's next key would replace it.
    editor.setCursorPosition(2);
    updateTextAndPreserveSelection(&editor, QStringLiteral("abc"));
    EXPECT_FALSE(editor.hasSelectedText()) << "a bare cursor leaves no selection";
}

TEST(CommonHelpers, PeriodicImmediateRunsOnTheNextTurnThenOnItsPeriod)
{
    QObject owner;
    int runs = 0;
    // The hour-long period keeps a second periodic run out of the test, so the one run counted
    // below has to be the immediate one.
    QTimer* timer = periodicImmediate(&owner, std::chrono::hours(1), [&runs] { ++runs; });
    EXPECT_EQ(runs, 0) << "not inside the call";
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(timer->isActive());
    // After the first run the timer already holds the real period, one hour in milliseconds, and
    // no shorter interval for the immediate run.
    EXPECT_EQ(timer->interval(), 3600 * 1000);
    timer->stop();
}

TEST(CommonHelpers, HomePageIsTheFirstTab)
{
    engine::Engine engine{{}, {}};
    // An engine without a tab controller gives a plain false instead of failing, so callers need
    // not check for one.
    EXPECT_FALSE(isInHomePage(engine)) << "no tab controller";
    auto& tabs = engine.registry().put(std::make_shared<DesktopTabController>());
    tabs.add(QStringLiteral("home"));
    tabs.add(QStringLiteral("peer"));
    // Adding a tab also selects it, so "peer" at index 1 is current here until jumpTo(0) goes back
    // to the first.
    EXPECT_FALSE(isInHomePage(engine));
    tabs.jumpTo(0);
    EXPECT_TRUE(isInHomePage(engine));
}

TEST(CommonHelpers, VersionsAndPrintersComeFromTheCore)
{
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    auto f = engine.registry().get<PlatformFFI>().init(QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    // Versions compare part by part as numbers: 2 is less than 10, although as text "1.10.0" would
    // sort before "1.2.0". A negative result means that the first is older.
    EXPECT_LT(versionCmp(engine, QStringLiteral("1.2.0"), QStringLiteral("1.10.0")), 0);
    EXPECT_EQ(versionCmp(engine, QStringLiteral("1.2.0"), QStringLiteral("1.2.0")), 0);
    EXPECT_TRUE(getPrinterNames(engine).isEmpty()) << "the stand-in lists no printer";
}

// Waits for the future and returns false if the wait runs out. A future that failed with an
// exception counts as finished too, and nothing is rethrown here.
template <class T>
bool finished(const QFuture<T>& f)
{
    return waitUntil([&] { return f.isFinished(); });
}

// A window engine bound to the stand-in core under a temporary HOME.
struct CoreWindow {
    // Seeds the options before the core is initialised. The outcome is kept in started because an
    // ASSERT cannot be used in a constructor; each test has to check it first.
    explicit CoreWindow(const QJsonObject& options = {})
    {
        test::seedCoreOptions(options);
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        started = finished(engine.registry().get<PlatformFFI>().init(QStringLiteral("main")));
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    bool started = false;
};

TEST(Blocking, CanBeBlockedReadsTheAccessSettings)
{
    struct Row {
        const char* accessMode;
        const char* allowRemoteConfig;
        bool expected;
    };
    // The mode "view" can be blocked whatever the second option says, "full" and "custom" cannot
    // in the rows tried, and with no mode set, "Y" for remote configuration turns the answer from
    // true to false.
    const Row rows[] = {
        {"view", "Y", true},  {"view", "", true},  {"full", "", false},
        {"", "", true},       {"", "Y", false},    {"custom", "", false},
    };
    for (const Row& row : rows) {
        // Each row gets its own home, engine and options, so no setting carries over from the row
        // before.
        CoreWindow window({{QStringLiteral("access-mode"), QString::fromUtf8(row.accessMode)},
                           {QStringLiteral("allow-remote-config-modification"),
                            QString::fromUtf8(row.allowRemoteConfig)}});
        ASSERT_TRUE(window.started);
        const QFuture<bool> answer = canBeBlocked(window.engine);
        ASSERT_TRUE(finished(answer));
        EXPECT_EQ(answer.result(), row.expected) << row.accessMode << " / " << row.allowRemoteConfig;
    }
}

TEST(Blocking, WithoutACheckTheCoreIsAskedAfterTheSettleTime)
{
    // Access settings that would forbid blocking: without a check they don't count.
    CoreWindow window({{QStringLiteral("access-mode"), QStringLiteral("full")}});
    ASSERT_TRUE(window.started);
    BlockedFlag flag;
    // Starts as true, so the false expected at the end proves that the run wrote to the flag.
    flag.setValue(true);
    QElapsedTimer clock;
    clock.start();
    const QFuture<void> run = shouldBeBlocked(window.engine, &flag);
    ASSERT_TRUE(finished(run));
    // Only a lower bound: a busy machine may take longer, but a run that skipped the wait would
    // fail.
    EXPECT_GE(clock.elapsed(), 120) << "the mouse time is read 120 ms after the check";
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 1);
    EXPECT_FALSE(flag.value()) << "the stand-in reports no recent remote input";
}

TEST(Blocking, TheCheckDecidesWhetherTheCoreIsAskedForInput)
{
    struct Row {
        const char* accessMode;
        int mouseTimeChecks;
    };
    // With "full" the check says no and the core is never asked; with "view" it says yes and the
    // core is asked once. The flag ends false both times, so only the call count tells the two
    // apart.
    for (const Row& row : {Row{"full", 0}, Row{"view", 1}}) {
        CoreWindow window({{QStringLiteral("access-mode"), QString::fromUtf8(row.accessMode)}});
        ASSERT_TRUE(window.started);
        BlockedFlag flag;
        flag.setValue(true);
        engine::Engine& engine = window.engine;
        const QFuture<void> run = shouldBeBlocked(engine, &flag, [&engine] { return canBeBlocked(engine); });
        ASSERT_TRUE(finished(run));
        EXPECT_FALSE(flag.value()) << row.accessMode << ": refused, or no recent remote input";
        EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), row.mouseTimeChecks) << row.accessMode;
    }
}

TEST(Blocking, AFailingCheckLeavesTheFlagAndFailsTheRun)
{
    CoreWindow window;
    ASSERT_TRUE(window.started);
    BlockedFlag flag;
    flag.setValue(true);
    // Returns a future that is already finished and carries an exception, as a check whose request
    // failed would.
    const auto failing = [] {
        QPromise<bool> p;
        p.start();
        p.setException(std::make_exception_ptr(std::runtime_error("no answer")));
        p.finish();
        return p.future();
    };
    QFuture<void> run = shouldBeBlocked(window.engine, &flag, failing);
    ASSERT_TRUE(finished(run));
    // A failure is not a refusal: a check that answers false clears the flag, while one that
    // throws leaves it as it was.
    EXPECT_TRUE(flag.value());
    // waitForFinished rethrows the stored exception, so the caller learns of the failure through
    // the returned future.
    EXPECT_THROW(run.waitForFinished(), std::runtime_error);
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 0);
}

TEST(Blocking, AFlagGoneBeforeTheAnswerIsLeftAlone)
{
    CoreWindow window;
    ASSERT_TRUE(window.started);
    auto* flag = new BlockedFlag;
    flag->setValue(true);
    const QFuture<void> run = shouldBeBlocked(window.engine, flag);
    // The run is still waiting out its settle time here, so the flag is gone before the answer
    // comes. Writing through a plain pointer kept since the call would touch freed memory; the run
    // must notice and still finish.
    delete flag;
    EXPECT_TRUE(finished(run));
}

} // namespace
} // namespace app
