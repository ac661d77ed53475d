/*
 * Tests the byte codec alone, then method calls across the two joined sides of an Engine, then
 * bare messengers whose receiver goes away, and last the engine's registrars and entry. Handlers
 * and replies are queued, so nothing arrives until a test processes events; the helper `call`
 * sends a method and does so through waitFor until the answer is there.
 */
#include "engine/codec.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <optional>
#include <thread>

namespace engine {
namespace {

// Takes the slot by reference because the reply callback fills it while events are processed here.
// After five seconds it gives up and returns the empty slot, so a lost reply fails the test
// instead of hanging it.
std::optional<MethodReply> waitFor(const std::optional<MethodReply>& slot)
{
    QElapsedTimer t;
    t.start();
    while (!slot && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return slot;
}

// The channel object is a temporary; the reply callback travels with the message and does not need
// it afterwards.
std::optional<MethodReply> call(BinaryMessenger& m, const QString& channel, const QString& method,
                                const QVariant& args = {})
{
    std::optional<MethodReply> got;
    MethodChannel(m, channel).invokeMethod(method, args, [&](const MethodReply& r) { got = r; });
    return waitFor(got);
}

TEST(Codec, ValuesSurviveTheRoundTrip)
{
    // Puts a list inside a map to take the recursion in both directions, with a null and a whole
    // number among the entries. That number comes back as a qint64, which QVariant still finds
    // equal to the int.
    const QVariantMap nested{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), 3.5, QVariant()}},
                             {QStringLiteral("flag"), false}};
    const struct {
        const char* name;
        QVariant value;
    } rows[] = {
        {"null", QVariant()},
        {"true", true},
        {"false", false},
        {"small int", 7},
        {"large int", qint64(1) << 53},
        {"negative int", qint64(-42)},
        {"double", 0.25},
        {"empty text", QString(QLatin1String(""))},
        {"unicode text", QStringLiteral("Grüße 🙂")},
        {"bytes with zeros", QByteArray("a\0b", 3)},
        {"nested map", nested},
        {"empty list", QVariantList{}},
    };
    for (const auto& row : rows) {
        const std::optional<QVariant> back = codec::decodeValue(codec::encodeValue(row.value));
        ASSERT_TRUE(back.has_value()) << row.name;
        // A null has no value to compare, so the test is that an invalid QVariant comes back.
        if (row.value.isNull() && row.value.typeId() != QMetaType::QString) {
            EXPECT_FALSE(back->isValid()) << row.name;
        } else if (row.value.typeId() == QMetaType::Int) {
            EXPECT_EQ(back->toLongLong(), row.value.toLongLong()) << row.name;
        } else {
            EXPECT_EQ(*back, row.value) << row.name;
        }
    }
    // The empty text stays a text, distinct from null.
    const auto empty = codec::decodeValue(codec::encodeValue(QString(QLatin1String(""))));
    EXPECT_EQ(empty->typeId(), QMetaType::QString);
}

TEST(Codec, RejectsTruncatedCorruptAndTooDeepInput)
{
    // On the wire this is 53 bytes: 12 for the name, 5 for the map's tag and count, 15 for the
    // title entry and 21 for the windowId entry.
    const QByteArray whole = codec::encodeCall(
        {QStringLiteral("setFrame"), QVariantMap{{QStringLiteral("windowId"), 3}, {QStringLiteral("title"), QStringLiteral("x")}}});
    ASSERT_TRUE(codec::decodeCall(whole));
    // Cuts the call at each length from 0 to 52, and so inside sizes, keys, tags and numbers; none
    // of these may pass for a shorter valid call.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(codec::decodeCall(whole.left(n))) << "prefix " << n;
    }
    EXPECT_FALSE(codec::decodeCall(whole + 'x')) << "trailing byte";

    QByteArray hugeList("\x07\xff\xff\xff\x7f", 5); // claims two billion elements
    // No bytes follow the count, so the list is refused before memory is reserved for it.
    EXPECT_FALSE(codec::decodeValue(hugeList));
    EXPECT_FALSE(codec::decodeValue(QByteArray(1, char(42)))) << "unknown tag";

    // A thousand lists, each the single element of the one before, around a Null. Apart from its
    // depth the input is well formed, so only the depth limit can refuse it; the reader stops at
    // the 66th value, which has depth 65.
    QByteArray deep;
    for (int i = 0; i < 1000; ++i) {
        deep.append(QByteArray("\x07\x01\x00\x00\x00", 5));
    }
    deep.append('\0');
    EXPECT_FALSE(codec::decodeValue(deep));
}

TEST(Codec, ReplyEnvelopes)
{
    const auto ok = codec::decodeReply(codec::encodeReply(MethodReply::success(5)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, MethodReply::Kind::Success);
    EXPECT_EQ(ok->value.toInt(), 5);

    const auto err = codec::decodeReply(
        codec::encodeReply(MethodReply::error(QStringLiteral("E"), QStringLiteral("went wrong"), 9)));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, MethodReply::Kind::Error);
    EXPECT_EQ(err->code, QStringLiteral("E"));
    EXPECT_EQ(err->message, QStringLiteral("went wrong"));
    EXPECT_EQ(err->details.toInt(), 9);

    // No bytes at all is a proper reply, while the next line's lone byte 5 is neither Success nor
    // Failure and cannot be decoded.
    EXPECT_EQ(codec::decodeReply({})->kind, MethodReply::Kind::NotImplemented);
    EXPECT_FALSE(codec::decodeReply(QByteArray("\x05", 1)));
}

// Each test gets a fresh engine, whose constructor pairs its two messengers, so handlers do not
// carry over from one test to the next. The entry is empty because these tests do not call run().
class ChannelTest : public ::testing::Test {
protected:
    Engine engine{{}, {}};
    const QString channel = QStringLiteral("test/channel");
};

TEST_F(ChannelTest, RepliesOfEachKindReachTheCaller)
{
    // One handler plays the different outcomes, chosen by method name.
    MethodChannel(engine.platformMessenger(), channel)
        .setMethodCallHandler([](const MethodCall& c, const MethodResult& r) {
            if (c.method == QLatin1String("echo")) {
                r.success(c.arguments);
            } else if (c.method == QLatin1String("fail")) {
                r.error(QStringLiteral("bad"), QStringLiteral("no good"), QStringLiteral("more"));
            } else if (c.method == QLatin1String("twice")) {
                r.success(1);
                r.success(2); // ignored: one answer per call
            } else if (c.method == QLatin1String("drop")) {
                // no answer at all
            } else {
                r.notImplemented();
            }
        });

    const auto echo = call(engine.messenger(), channel, QStringLiteral("echo"),
                           QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->kind, MethodReply::Kind::Success);
    EXPECT_EQ(echo->value.toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));

    const auto fail = call(engine.messenger(), channel, QStringLiteral("fail"));
    ASSERT_TRUE(fail);
    EXPECT_EQ(fail->kind, MethodReply::Kind::Error);
    EXPECT_EQ(fail->code, QStringLiteral("bad"));
    EXPECT_EQ(fail->details.toString(), QStringLiteral("more"));

    // The second answer finds the call already claimed, so the value must be 1 and not 2.
    const auto twice = call(engine.messenger(), channel, QStringLiteral("twice"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->value.toInt(), 1);

    // The last copy of the result goes when the handler returns, which sends the error without
    // waiting for the engine to close.
    const auto dropped = call(engine.messenger(), channel, QStringLiteral("drop"));
    ASSERT_TRUE(dropped) << "a dropped call must still be answered";
    EXPECT_EQ(dropped->code, QStringLiteral("no_reply"));

    const auto other = call(engine.messenger(), channel, QStringLiteral("other"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, MethodReply::Kind::NotImplemented);

    // No handler is set on this channel, so an empty reply comes back; the caller sees the same
    // kind as from an explicit notImplemented().
    const auto nobody = call(engine.messenger(), QStringLiteral("no/handler"), QStringLiteral("x"));
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->kind, MethodReply::Kind::NotImplemented);
}

TEST_F(ChannelTest, HandlerRunsQueuedAndAnswersFromAnotherThread)
{
    bool ran = false;
    std::thread worker;
    MethodChannel(engine.platformMessenger(), channel)
        .setMethodCallHandler([&](const MethodCall&, const MethodResult& r) {
            ran = true;
            // The result is captured by value. The copy keeps the call open after the handler
            // returns; without it the caller would get "no_reply".
            worker = std::thread([r] { r.success(QStringLiteral("late")); });
        });
    std::optional<MethodReply> got;
    QThread* replyThread = nullptr;
    MethodChannel(engine.messenger(), channel).invokeMethod(QStringLiteral("m"), {}, [&](const MethodReply& r) {
        got = r;
        replyThread = QThread::currentThread();
    });
    // Checked before events are processed, so a handler that had run would have run inside
    // invokeMethod.
    EXPECT_FALSE(ran) << "the handler must not run inside the sender's call";
    // Has to come before the join: the handler that starts the worker runs while events are
    // processed here.
    waitFor(got);
    worker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value.toString(), QStringLiteral("late"));
    // The worker gives the answer, but send queued the callback onto the engine's loop, which this
    // thread runs.
    EXPECT_EQ(replyThread, QThread::currentThread()) << "replies land on the engine's loop";
}

TEST_F(ChannelTest, BothDirectionsAreSeparate)
{
    // A handler set by the user interface answers the plugins, not itself.
    MethodChannel(engine.messenger(), channel).setMethodCallHandler([](const MethodCall&, const MethodResult& r) {
        r.success(QStringLiteral("ui"));
    });
    const auto fromPlugin = call(engine.platformMessenger(), channel, QStringLiteral("m"));
    ASSERT_TRUE(fromPlugin);
    EXPECT_EQ(fromPlugin->value.toString(), QStringLiteral("ui"));
    // The same channel name in the other direction reaches the platform side, where no handler is
    // set.
    const auto fromUi = call(engine.messenger(), channel, QStringLiteral("m"));
    ASSERT_TRUE(fromUi);
    EXPECT_EQ(fromUi->kind, MethodReply::Kind::NotImplemented);
}

// Covers the two ways a call can be lost with its receiver: its delivery is still queued, or the
// handler ran and kept the result. The error codes differ, "engine_gone" and "no_reply", so just
// the kind is compared.
TEST(Messenger, CallerHearsWhenTheReceivingSideGoesFirst)
{
    const struct {
        const char* name;
        bool holdResult; // the handler ran and kept the call unanswered
    } rows[] = {{"delivery discarded", false}, {"answer dropped", true}};
    for (const auto& row : rows) {
        QObject callerSide;
        // Created with new so that the test can destroy the receiver's context while the caller's
        // lives on.
        auto* receiverSide = new QObject;
        BinaryMessenger caller(&callerSide);
        auto receiver = std::make_unique<BinaryMessenger>(receiverSide);
        BinaryMessenger::pair(caller, *receiver);
        // An optional, as a MethodResult cannot be made without a reply.
        std::optional<MethodResult> kept;
        MethodChannel(*receiver, QStringLiteral("c")).setMethodCallHandler([&](const MethodCall&, const MethodResult& r) {
            kept = r;
        });
        std::optional<MethodReply> got;
        MethodChannel(caller, QStringLiteral("c")).invokeMethod(QStringLiteral("m"), {}, [&](const MethodReply& r) {
            got = r;
        });
        // Processing events here lets the handler run and fill `kept`. In the other row no events
        // are processed before the receiver goes, so the delivery is still waiting.
        if (row.holdResult) {
            QElapsedTimer t;
            t.start();
            while (!kept && t.elapsed() < 5000) {
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(kept) << row.name;
        }
        // Discards a delivery that is still queued, and with it the ReplyOnce, which answers the
        // caller.
        delete receiverSide;
        receiver.reset();
        // Drops the last copy of the result, which sends the error in the second row; in the first
        // row there is nothing to drop.
        kept.reset();
        ASSERT_TRUE(waitFor(got)) << row.name;
        EXPECT_EQ(got->kind, MethodReply::Kind::Error) << row.name;
    }
}

TEST(EngineRegistrar, KeysKeepTheirFirstOrderAndRegistrarsAreChildren)
{
    Engine e({}, {});
    PluginRegistrar* a = e.registrarForPlugin(QStringLiteral("A"));
    e.registrarForPlugin(QStringLiteral("B"));
    // Asking again for a known key gives the same registrar and does not add the key a second
    // time, as the list below shows.
    EXPECT_EQ(e.registrarForPlugin(QStringLiteral("A")), a);
    EXPECT_EQ(e.pluginKeys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(&a->engine(), &e);
    EXPECT_EQ(&a->messenger(), &e.platformMessenger());
    EXPECT_EQ(a->parent(), &e);
}

TEST(EngineRun, RunsEntryOnceWithItsArguments)
{
    int runs = 0;
    QStringList seen;
    Engine e([&](Engine&, const QStringList& args) { ++runs; seen = args; },
             {QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("{}")});
    e.run();
    // The second call must do nothing, since the engine remembers that it was started.
    e.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, e.arguments());
}

} // namespace
} // namespace engine
