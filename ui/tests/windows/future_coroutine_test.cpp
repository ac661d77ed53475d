// Coroutines that wait for futures: where they go on, what a failure or a
// cancel does, and that an owner that goes takes its waiting coroutines along.

#include "models/base/future_coroutine.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QWidget>

#include <barrier>
#include <functional>
#include <optional>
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

// A future keeps one continuation, so a second wait on it takes the first
// one's: the first wait must end (as canceled) rather than block the thread
// that would finish the future, and the second still gets the value.
TEST(FutureCoroutine, ASecondWaitOnOneFutureEndsTheFirstInsteadOfBlocking)
{
    Owner owner;
    QPromise<int> later;
    later.start();
    QFuture<QString> first = owner.outcome(later.future());
    std::vector<QString> steps;
    QFuture<int> second = owner.twice(later.future(), &steps);
    ASSERT_TRUE(test_support::waitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(first.result(), QStringLiteral("canceled"));
    EXPECT_FALSE(second.isFinished());
    later.addResult(3);
    later.finish();
    ASSERT_TRUE(test_support::waitUntil([&] { return second.isFinished(); }));
    EXPECT_EQ(second.result(), 6);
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

// A callback API that answers later, from the test.
struct LaterApi {
    std::function<void(int)> resolve;
    std::function<void(std::exception_ptr)> fail;
    int starts = 0;

    QFuture<int> call(QObject* owner)
    {
        return fromCallback<int>(owner, [this](auto res, auto fl) {
            ++starts;
            resolve = res;
            fail = fl;
        });
    }
};

TEST(FutureCoroutine, ACallbackAnswersFailsOrIsCanceledWithItsOwner)
{
    QObject owner;
    LaterApi api;
    QFuture<int> answered = api.call(&owner);
    EXPECT_FALSE(answered.isFinished());
    api.resolve(7);
    api.resolve(8); // only the first answer counts
    api.fail(std::make_exception_ptr(std::runtime_error("late")));
    ASSERT_TRUE(answered.isFinished());
    EXPECT_FALSE(answered.isCanceled());
    EXPECT_EQ(answered.result(), 7);

    QFuture<int> failed = api.call(&owner);
    api.fail(std::make_exception_ptr(std::runtime_error("refused")));
    api.resolve(1);
    ASSERT_TRUE(failed.isFinished());
    try {
        failed.waitForFinished();
        ADD_FAILURE() << "a failure is rethrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(errorText(e), QStringLiteral("refused"));
    }

    QFuture<int> orphan;
    {
        QObject gone;
        orphan = api.call(&gone);
        EXPECT_FALSE(orphan.isFinished());
    }
    EXPECT_TRUE(orphan.isCanceled()) << "canceled as its owner goes, before any answer";
    api.resolve(3); // dropped
    EXPECT_EQ(orphan.resultCount(), 0);

    const int before = api.starts;
    QFuture<int> unowned = api.call(nullptr);
    EXPECT_TRUE(unowned.isCanceled());
    EXPECT_EQ(api.starts, before) << "with no owner nothing is started";

    QFuture<void> thrown = fromCallback<void>(&owner, [](auto, auto) { throw std::runtime_error("no channel"); });
    ASSERT_TRUE(thrown.isFinished());
    EXPECT_THROW(thrown.waitForFinished(), std::runtime_error);

    QFuture<void> dropped = fromCallback<void>(&owner, [](auto, auto) {});
    EXPECT_TRUE(dropped.isCanceled()) << "callbacks dropped unused cancel the future";
}

TEST(FutureCoroutine, ACallbackAnsweredOnAnotherThreadGoesOnOnTheOwnersLoop)
{
    Owner owner;
    LaterApi api;
    std::vector<QString> steps;
    QFuture<int> f = owner.twice(api.call(&owner), &steps);
    std::thread answerer([&] { api.resolve(21); });
    answerer.join();
    ASSERT_TRUE(test_support::waitUntil([&] { return f.isFinished(); }));
    EXPECT_EQ(f.result(), 42);
}

// An owner whose coroutine would go on to touch it after a cancel.
template <class Base> class TouchesItselfOnCancel : public Base {
public:
    explicit TouchesItselfOnCancel(bool* touched) : touched_(touched) {}
    QFuture<void> wait(QFuture<int> answer, bool* released)
    {
        Released marker(*released);
        try {
            co_await answer;
        } catch (const Canceled&) {
            *touched_ = true;
        }
    }

private:
    bool* touched_;
};

TEST(FutureCoroutine, AFutureCanceledAsItsOwnerGoesNeverResumesThatOwnersCoroutines)
{
    LaterApi api;
    auto check = [&api]<class Base>(const char* kind) {
        bool touched = false;
        bool released = false;
        {
            TouchesItselfOnCancel<Base> owner(&touched);
            owner.wait(api.call(&owner), &released);
        }
        EXPECT_FALSE(touched) << kind << ": the owner's coroutine went on while its owner was going";
        EXPECT_TRUE(released) << kind;
    };
    check.operator()<QObject>("object");
    check.operator()<QWidget>("widget");

    // Another owner's coroutine sees the cancel.
    Owner watcher;
    QFuture<QString> outcome;
    {
        QObject gone;
        outcome = watcher.outcome(api.call(&gone));
    }
    ASSERT_TRUE(outcome.isFinished());
    EXPECT_EQ(outcome.result(), QStringLiteral("canceled"));
}

// Bases whose replies to requests still open end with the object: one
// cancels them as its members go, the other answers them as its destructor
// runs. Their subclasses wait for those replies.
template <class Base>
class WithReplies : public Base {
public:
    QFuture<int> reply()
    {
        replies_.push_back(std::make_shared<QPromise<int>>());
        replies_.back()->start();
        return replies_.back()->future();
    }

protected:
    std::vector<std::shared_ptr<QPromise<int>>> replies_;
};

class ObjectWithReplies : public WithReplies<QObject> {
    Q_OBJECT
};

class ObjectWaitingForReplies : public ObjectWithReplies {
    Q_OBJECT
};

class WidgetAnsweringAsItGoes : public WithReplies<QWidget> {
    Q_OBJECT
public:
    ~WidgetAnsweringAsItGoes() override
    {
        for (const auto& reply : replies_) {
            reply->addResult(0);
            reply->finish();
        }
    }
};

class WidgetWaitingForReplies : public WidgetAnsweringAsItGoes {
    Q_OBJECT
};

QFuture<int> passOn(QObject* owner, QFuture<int> value)
{
    Q_UNUSED(owner); // owns the coroutine
    co_return co_await value;
}

QFuture<void> noteWhatComes(QObject* owner, QFuture<int> value, bool* heard, bool* released)
{
    Q_UNUSED(owner); // owns the coroutine
    Released marker(*released);
    try {
        co_await value;
    } catch (const std::exception&) {
    }
    *heard = true;
}

// An owner whose destructor has begun ends or answers futures its own
// coroutines wait for: a widget deletes its children (the waits of its
// coroutines among them) before its pointers see it gone, and a base
// class's members go before QObject's part does. Neither a coroutine nor an
// onResult handler of that owner may go on into what is left of it.
TEST(FutureCoroutine, NothingOfAnOwnerWhoseEndHasBegunGoesOn)
{
    std::vector<std::unique_ptr<QPromise<int>>> open;
    const auto never = [&open] {
        open.push_back(std::make_unique<QPromise<int>>());
        open.back()->start();
        return open.back()->future();
    };
    const struct {
        const char* owner;
        std::function<QObject*()> make;
        std::function<QFuture<int>(QObject*)> waitOf;
    } rows[] = {
        {"widget waiting for its own coroutine", [] { return new QWidget; },
         [&never](QObject* owner) { return passOn(owner, never()); }},
        {"object whose base cancels its replies", [] { return new ObjectWaitingForReplies; },
         [](QObject* owner) { return static_cast<ObjectWithReplies*>(owner)->reply(); }},
        {"widget whose base answers its replies", [] { return new WidgetWaitingForReplies; },
         [](QObject* owner) { return static_cast<WidgetAnsweringAsItGoes*>(owner)->reply(); }},
        {"object waiting for its own coroutine", [] { return new QObject; },
         [&never](QObject* owner) { return passOn(owner, never()); }},
    };
    for (const auto& row : rows) {
        bool heard = false;
        bool released = false;
        bool handled = false;
        QObject* owner = row.make();
        const QFuture<void> noted = noteWhatComes(owner, row.waitOf(owner), &heard, &released);
        onResult(owner, row.waitOf(owner), [&handled](int) { handled = true; },
                 [&handled](const QString&) { handled = true; });
        delete owner;
        EXPECT_FALSE(heard) << row.owner << ": its coroutine went on";
        EXPECT_FALSE(handled) << row.owner << ": its handler was called";
        EXPECT_TRUE(released) << row.owner;
        EXPECT_TRUE(noted.isCanceled()) << row.owner;
    }
}

struct Heard {
    std::vector<int> values;
    std::vector<QString> failures;
    std::vector<QThread*> threads;
};

TEST(FutureCoroutine, OnResultCallsOneHandlerOnceOnTheOwnersThread)
{
    QObject owner;
    Heard heard;
    auto then = [&](int v) {
        heard.values.push_back(v);
        heard.threads.push_back(QThread::currentThread());
    };
    auto failed = [&](const QString& text) {
        heard.failures.push_back(text);
        heard.threads.push_back(QThread::currentThread());
    };

    onResult(&owner, ready(5), then, failed);
    EXPECT_EQ(heard.values, std::vector<int>{5}) << "a finished future is answered at once";

    LaterApi api;
    onResult(&owner, api.call(&owner), then, failed);
    std::thread answerer([&] { api.resolve(6); });
    answerer.join();
    ASSERT_TRUE(test_support::waitUntil([&] { return heard.values.size() == 2; }));
    EXPECT_EQ(heard.values.back(), 6);

    onResult(&owner, api.call(&owner), then, failed);
    api.fail(std::make_exception_ptr(std::runtime_error("no such peer")));

    QPromise<int> dropped;
    dropped.start();
    onResult(&owner, dropped.future(), then, failed);
    dropped.future().cancel();
    dropped.finish();

    EXPECT_EQ(heard.values, (std::vector<int>{5, 6}));
    EXPECT_EQ(heard.failures, (std::vector<QString>{QStringLiteral("no such peer"), QStringLiteral("canceled")}));
    for (QThread* t : heard.threads) {
        EXPECT_EQ(t, owner.thread());
    }

    // Neither handler once the owner has gone; void futures and the default failure handler.
    int calls = 0;
    QPromise<void> later;
    later.start();
    {
        QObject gone;
        onResult(&gone, later.future(), [&] { ++calls; }, [&](const QString&) { ++calls; });
    }
    later.finish();
    onResult(nullptr, ready(), [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    onResult(&owner, ready(), [&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(FutureCoroutine, ErrorTextsReadAnyFailure)
{
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("refused"))), QStringLiteral("refused"));
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    EXPECT_EQ(errorText(std::exception_ptr()), QString());
    EXPECT_EQ(errorText(Canceled()), QStringLiteral("canceled"));
    EXPECT_EQ(ready(QStringLiteral("x")).result(), QStringLiteral("x"));
    EXPECT_TRUE(ready().isFinished());
}

} // namespace
} // namespace app::coro

#include "future_coroutine_test.moc"
