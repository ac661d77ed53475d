// The views' waits belong to the view that started them: an answer that
// comes after the view went reaches nothing, a cancel reaches the failure
// handler, and a menu's end is a finished future however the menu ends.
// Widgets offscreen; the futures are driven by hand.

#include "widgets/base/builders.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/toolbar/kb_layout_type_chooser.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/base/popup_menu.h"
#include "models/base/observable.h"
#include "test_support/qt_wait.h"

#include <QApplication>
#include <QLabel>
#include <QPromise>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace app {
namespace {

using test_support::waitUntil;

// Waits until the events posted so far have run: a marker posted now runs
// after them.
bool drainPostedEvents()
{
    // The marker is posted to the application object, so it lands behind events already waiting in
    // this thread. An event posted by one of those handlers queues after the marker and may still
    // be waiting when this returns.
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    return waitUntil([&ran] { return ran; });
}

// The promise must already be started. T is deduced from both arguments, so the value must have
// exactly the promise's type. The result goes in before finish(), since a finished promise takes
// no more results.
template <class T>
void finishWith(QPromise<T>& promise, T value)
{
    promise.addResult(std::move(value));
    promise.finish();
}

TEST(ViewWaitsTest, AMenuEndsWithAFinishedFutureHoweverItCloses)
{
    // A menu deleted open is no canceled wait: whoever waits for its end goes on.
    const struct {
        const char* name;
        // Ends the open menu in its own way and hands back the future to check. The route comes as
        // a QPointer because ending the menu may delete it.
        std::function<QFuture<void>(QPointer<PopupMenuRoute>)> end;
    } cases[] = {
        {"closed by a line",
         [](QPointer<PopupMenuRoute> route) {
             // Taken before pop(), while the route is certainly there to be asked.
             QFuture<void> closed = route->closed();
             route->pop();
             return closed;
         }},
        {"deleted while open",
         [](QPointer<PopupMenuRoute> route) {
             // The future has to be held before the delete; it stays usable after the route that
             // gave it is gone.
             QFuture<void> closed = route->closed();
             delete route.data();
             return closed;
         }},
        {"asked for once it has closed",
         [](QPointer<PopupMenuRoute> route) {
             // This needs the route to survive pop() at least until control returns here. If it
             // went at once, the default-constructed future returned instead would fail the
             // validity check below.
             route->pop();
             return route ? route->closed() : QFuture<void>();
         }},
    };
    for (const auto& c : cases) {
        QWidget window;
        window.resize(200, 200);
        window.show();
        auto entry = std::make_shared<MenuEntryButton>();
        entry->text = QStringLiteral("Do");
        QPointer<PopupMenuRoute> route = material_mod_popup_menu::openMenu(&window, {entry}, QRect(10, 10, 1, 1));
        ASSERT_TRUE(route) << c.name;
        const QFuture<void> closed = c.end(route);
        // Checked first because a default-constructed future already counts as finished and
        // canceled, so the wait below would pass on it.
        ASSERT_TRUE(closed.isValid()) << c.name;
        ASSERT_TRUE(waitUntil([&] { return closed.isFinished(); })) << c.name;
        EXPECT_FALSE(closed.isCanceled()) << c.name;
        // The route has to go by itself while the window still lives; otherwise the window's end
        // would delete its children and hide a route left behind.
        ASSERT_TRUE(waitUntil([&] { return route.isNull(); })) << c.name;
    }
}

TEST(ViewWaitsTest, AnAnswerAfterTheViewWentReachesNothing)
{
    // Each case starts a wait in a view, deletes the view, then answers.
    const struct {
        const char* name;
        // Adds to reached whatever still gets through after the view has gone. A fatal assertion
        // inside leaves just this function, and the loop below goes on.
        std::function<void(int& reached)> run;
    } cases[] = {
        {"a future box",
         [](int& reached) {
             QPromise<int> promise;
             promise.start();
             auto* box = futureBuilder<int>(promise.future(), [&reached](const int& v) {
                 ++reached;
                 return new QLabel(QString::number(v));
             });
             // Runs what the box posted while it was being built, so the delete meets a settled
             // box whose future is still open.
             ASSERT_TRUE(drainPostedEvents());
             delete box;
             finishWith(promise, 7);
         }},
        {"a layout chooser",
         [](int& reached) {
             // Declared before the chooser and living past it, so the text can still be read once
             // the late answer has come.
             ObservableText chosen(QStringLiteral("before"));
             QPromise<bool> promise;
             promise.start();
             auto* chooser = new KBLayoutTypeChooser(chosen, [&promise](const QString&) { return promise.future(); });
             chooser->choose(QStringLiteral("ISO"));
             delete chooser;
             finishWith(promise, true);
             // Drained here and not just in the loop below, because chosen ends with this
             // function: a late write has to happen before the next line reads it.
             ASSERT_TRUE(drainPostedEvents());
             reached += chosen.value() != QLatin1String("before");
         }},
        {"a dialog's handlers",
         [](int& reached) {
             // A bare object is enough to stand for the dialog, since the handlers' lifetime is
             // tied to the context passed in.
             auto* context = new QObject;
             QPromise<QString> promise;
             promise.start();
             // Both handlers count, so a late value and a cancel caused by the context's end would
             // each show.
             afterResult(
                 context, promise.future(), [&reached](const QString&) { ++reached; },
                 [&reached](const QString&) { ++reached; });
             delete context;
             finishWith(promise, QStringLiteral("late"));
         }},
        {"a switch's store and read-back",
         [](int& reached) {
             QPromise<bool> read;
             read.start();
             QPromise<void> stored;
             stored.start();
             int reads = 0;
             auto entry = std::make_unique<MenuEntrySwitch>(
                 QStringLiteral("Toggle"),
                 [&]() -> QFuture<bool> {
                     // The first read is answered at once with false; the second stays open until
                     // the entry has gone.
                     ++reads;
                     return reads == 1 ? QtFuture::makeReadyFuture(false) : read.future();
                 },
                 [&stored](bool) { return stored.future(); });
             entry->setOption(true);
             std::shared_ptr<ObservableBool> current = entry->current();
             // Connected after setOption(), so a change made directly by that call is not counted,
             // while one caused by the store or the read-back is.
             QObject::connect(current.get(), &ObservableBool::changed, [&reached] { ++reached; });
             stored.finish();
             // No events run between the store's end and this check, so the second read must start
             // directly from stored.finish().
             ASSERT_EQ(reads, 2) << "read back once stored";
             // The entry, and with it the value its wait belongs to, goes first.
             entry.reset();
             // This pointer would keep the value alive past its entry. It is let go before the
             // answer, so that the answer comes after the value's end.
             current.reset();
             finishWith(read, true);
         }},
    };
    for (const auto& c : cases) {
        int reached = 0;
        c.run(reached);
        // Answers may be delivered through the event queue, so the count means something only once
        // the queue has run.
        ASSERT_TRUE(drainPostedEvents()) << c.name;
        EXPECT_EQ(reached, 0) << c.name;
    }
}

TEST(ViewWaitsTest, AChooserShowsOnlyAChoiceTheCoreKept)
{
    enum class End { kept, refused, failed, canceled };
    const struct {
        const char* name;
        End end;
        const char* shown;
    } cases[] = {
        {"kept", End::kept, "ISO"},
        {"refused", End::refused, "before"},
        {"failed", End::failed, "before"},
        {"canceled", End::canceled, "before"},
    };
    for (const auto& c : cases) {
        ObservableText chosen(QStringLiteral("before"));
        // Held by pointer so that the canceled case can destroy the promise while the chooser is
        // still waiting on it.
        auto promise = std::make_unique<QPromise<bool>>();
        promise->start();
        KBLayoutTypeChooser chooser(chosen, [&promise](const QString&) { return promise->future(); });
        chooser.choose(QStringLiteral("ISO"));
        EXPECT_EQ(chosen.value(), QStringLiteral("before")) << c.name << ": nothing before the answer";
        switch (c.end) {
        case End::kept:
            finishWith(*promise, true);
            break;
        case End::refused:
            finishWith(*promise, false);
            break;
        case End::failed:
            // The exception is stored before finish(), which closes the future to further reports.
            promise->setException(std::make_exception_ptr(std::runtime_error("lost")));
            promise->finish();
            break;
        case End::canceled:
            promise.reset(); // an unfinished promise cancels its future as it goes
            break;
        }
        ASSERT_TRUE(drainPostedEvents()) << c.name;
        EXPECT_EQ(chosen.value(), QString::fromLatin1(c.shown)) << c.name;
    }
}

TEST(ViewWaitsTest, ADialogsFailureHandlerHearsFailuresAndCancels)
{
    enum class End { value, failure, cancel };
    const struct {
        const char* name;
        End end;
        // The one entry expected in the log: the prefix tells which handler ran, the rest what it
        // was given. The thrown "lost" must arrive as "failed: lost".
        const char* heard;
    } cases[] = {
        {"a value", End::value, "next: 4"},
        {"a failure", End::failure, "failed: lost"},
        {"a cancel", End::cancel, "failed: canceled"},
    };
    for (const auto& c : cases) {
        QObject context;
        QStringList heard;
        auto promise = std::make_unique<QPromise<int>>();
        promise->start();
        afterResult(
            &context, promise->future(), [&heard](int v) { heard << QStringLiteral("next: %1").arg(v); },
            [&heard](const QString& why) { heard << QStringLiteral("failed: ") + why; });
        EXPECT_TRUE(heard.isEmpty()) << c.name;
        switch (c.end) {
        case End::value:
            finishWith(*promise, 4);
            break;
        case End::failure:
            promise->setException(std::make_exception_ptr(std::runtime_error("lost")));
            promise->finish();
            break;
        case End::cancel:
            // Destroying the unfinished promise cancels its future, and the failure handler must
            // then hear the word "canceled".
            promise.reset();
            break;
        }
        ASSERT_TRUE(drainPostedEvents()) << c.name;
        // Comparing the whole list also catches a second call, or both handlers running for one
        // outcome.
        EXPECT_EQ(heard, QStringList{QString::fromLatin1(c.heard)}) << c.name;
    }
}

} // namespace
} // namespace app
