// Coroutines that wait for futures: where they go on, what a failure or a
// cancel does, and that an owner that goes takes its waiting coroutines along.

#include "models/base/future_coroutine.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

namespace app::coro {
namespace {

// Marks when a coroutine's locals are released.
struct Released {
    explicit Released(bool& flag) : flag_(flag) {}
    ~Released() { flag_ = true; }
    bool& flag_;
};

class Owner : public QObject {
public:
    QFuture<int> twice(QFuture<int> value, std::vector<QString>* steps)
    {
        steps->push_back(QStringLiteral("before"));
        const int v = co_await value;
        steps->push_back(QStringLiteral("after"));
        co_return 2 * v;
    }
    QFuture<void> holdUntil(QFuture<void> until, bool* released)
    {
        Released marker(*released);
        co_await until;
    }
    QFuture<QString> outcome(QFuture<int> value)
    {
        try {
            co_await value;
            co_return QStringLiteral("value");
        } catch (const Canceled&) {
            co_return QStringLiteral("canceled");
        } catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
    }
    QFuture<void> fails()
    {
        co_await QtFuture::makeReadyFuture();
        throw std::runtime_error("broken");
    }
};

TEST(FutureCoroutine, GoesOnWhereTheFutureFinishesWithoutATurnOfTheLoop)
{
    Owner owner;
    std::vector<QString> steps;
    QFuture<int> ready = owner.twice(QtFuture::makeReadyFuture(4), &steps);
    EXPECT_TRUE(ready.isFinished()) << "a finished future is not waited for";
    EXPECT_EQ(ready.result(), 8);

    steps.clear();
    QPromise<int> later;
    later.start();
    QFuture<int> f = owner.twice(later.future(), &steps);
    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("before")});
    EXPECT_FALSE(f.isFinished());
    later.addResult(5);
    later.finish();
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("before"), QStringLiteral("after")}));
    ASSERT_TRUE(f.isFinished());
    EXPECT_EQ(f.result(), 10);
}

TEST(FutureCoroutine, FailuresAndCancelsReachTheWaitingCoroutine)
{
    Owner owner;
    auto failed = [] {
        QPromise<int> p;
        p.start();
        p.setException(std::make_exception_ptr(std::runtime_error("no answer")));
        p.finish();
        return p.future();
    };
    EXPECT_EQ(owner.outcome(failed()).result(), QStringLiteral("no answer"));

    QFuture<QString> waiting;
    {
        QPromise<int> dropped;
        dropped.start();
        waiting = owner.outcome(dropped.future());
        EXPECT_FALSE(waiting.isFinished());
    } // a promise that goes unfinished cancels its future
    ASSERT_TRUE(test_support::waitUntil([&] { return waiting.isFinished(); }));
    EXPECT_EQ(waiting.result(), QStringLiteral("canceled"));

    QFuture<void> thrown = owner.fails();
    ASSERT_TRUE(thrown.isFinished());
    EXPECT_THROW(thrown.waitForFinished(), std::runtime_error);
}

TEST(FutureCoroutine, AnOwnerThatGoesReleasesItsWaitingCoroutines)
{
    QPromise<void> never;
    never.start();
    bool released = false;
    QFuture<void> f;
    {
        Owner owner;
        f = owner.holdUntil(never.future(), &released);
        EXPECT_FALSE(released);
    }
    EXPECT_TRUE(released) << "its locals went with the owner";
    EXPECT_TRUE(f.isCanceled());
    never.finish(); // nothing is left to go on
}

// Reads every object an event is delivered to, as an application-wide
// filter of ours does: the sanitizers see a delivery to an object that is gone.
class ReadsEveryReceiver : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent*) override { return watched->isWidgetType(); }
};

// A future finishing on another thread at the moment its owner goes on the
// owner's: the hand-over to the owner's loop and the owner's end must never
// meet half-way (a hand-over posted to an owner's guard that is gone, or one
// read while it goes).
TEST(FutureCoroutine, AFutureFinishingElsewhereWhileItsOwnerGoesLeavesNothingBehind)
{
    ReadsEveryReceiver filter;
    QCoreApplication::instance()->installEventFilter(&filter);
    constexpr int kRounds = 100;
    constexpr int kOwners = 32;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<QPromise<void>> promises(kOwners);
        std::vector<std::unique_ptr<Owner>> owners;
        std::unique_ptr<bool[]> released(new bool[kOwners]());
        for (int i = 0; i < kOwners; ++i) {
            promises[i].start();
            owners.push_back(std::make_unique<Owner>());
            owners.back()->holdUntil(promises[i].future(), &released[i]);
        }
        // Each future finishes as its owner goes.
        std::barrier together(2);
        std::thread finisher([&] {
            for (QPromise<void>& p : promises) {
                together.arrive_and_wait();
                p.finish();
            }
        });
        for (std::unique_ptr<Owner>& owner : owners) {
            together.arrive_and_wait();
            owner.reset();
        }
        finisher.join();
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < kOwners; ++i) {
            ASSERT_TRUE(released[i]) << "round " << round << ", coroutine " << i;
        }
    }
}

TEST(FutureCoroutine, ADelayFinishesOnTheOwnersLoopOrIsCanceledWithIt)
{
    QObject owner;
    QFuture<void> soon = delay(&owner, 1);
    EXPECT_FALSE(soon.isFinished());
    ASSERT_TRUE(test_support::waitUntil([&] { return soon.isFinished(); }));
    EXPECT_FALSE(soon.isCanceled());
    QFuture<void> never;
    {
        QObject gone;
        never = delay(&gone, 60000);
    }
    EXPECT_TRUE(never.isCanceled());
}

} // namespace
} // namespace app::coro
