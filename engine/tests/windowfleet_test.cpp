/*
 * Exercises the window fleet end to end: requests go in as method calls on an engine's messenger,
 * and the tests check both the replies and the resulting engines and windows. The fixture sets up
 * a main window with id 0 and registers the fleet on its engine. Each test then creates its sub
 * windows through the channel and looks them up by id with engineOf and windowOf. Window
 * operations travel on one channel and calls between windows on another. Effects that arrive later
 * are awaited with waitUntil, so a check placed before such a wait also tests the order of events.
 */
#include "engine/plugins/windowfleet.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/engine_window.h"
#include "engine/plugin_registrar.h"

#include "test_support/method_call.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>

#include <optional>

namespace engine {
namespace {

using test_support::waitUntil;

// Without args the call carries an invalid QVariant, which suits methods such as
// getAllSubWindowIds that need none. The optional keeps a missing reply apart from a reply of kind
// Error.
std::optional<MethodReply> call(Engine& e, const QString& channel, const QString& method, const QVariant& args = {})
{
    return test_support::callAndWait(e.messenger(), channel, method, args);
}

// The first window with the fleet registered, as the host shell sets it up.
class FleetTest : public ::testing::Test {
protected:
    FleetTest()
    {
        // QMainWindow takes ownership of its central widget, so the view is destroyed together
        // with window.
        window.setCentralWidget(new EngineView(main));
        fleet = WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(WindowFleet::kPluginKey)));
        // Runs once for each window created and overwrites what the previous one recorded, so
        // after two creations only the second window's values remain.
        fleet->setOnWindowCreated([this](Engine& e) {
            createdArgs = e.arguments();
            entryRanAtCreation = e.started();
        });
    }

    // Returns the new window's id, or -1 without a reply. EXPECT_TRUE records a failure but does
    // not stop the test, so the caller still goes on with the returned value.
    qint64 create(const QString& request)
    {
        const auto reply = call(main, channels::windowfleetWindow(), QStringLiteral("createWindow"), request);
        EXPECT_TRUE(reply && reply->kind == MethodReply::Kind::Success);
        return reply ? reply->value.toLongLong() : -1;
    }

    QStringList entryArgs;
    // Declared after entryArgs, which its entry callback writes, and before window, whose view
    // refers to it. Members are destroyed in reverse order, so the view goes before the engine.
    Engine main{[this](Engine&, const QStringList& args) { entryArgs = args; }, {}};
    QMainWindow window;
    WindowFleet* fleet = nullptr;
    QStringList createdArgs;
    // Starts as true so that the check for false also fails if the creation callback never ran.
    bool entryRanAtCreation = true;
};

TEST_F(FleetTest, CreatesNumberedWindowsThatRunTheEntryAfterSetUp)
{
    const QString request = QStringLiteral(R"({"type":1,"id":"123"})");
    const qint64 first = create(request);
    const qint64 second = create(QStringLiteral("{}"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // The arguments are a fixed marker, the id as text and the request unchanged. The second
    // creation came last, hence "2" and "{}" here.
    EXPECT_EQ(createdArgs, (QStringList{QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("{}")}));
    EXPECT_FALSE(entryRanAtCreation) << "the host shell's set-up comes before the entry";

    Engine* sub = fleet->engineOf(first);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->windowId(), 1);
    // The entry had not run at creation, so its start has to be awaited.
    EXPECT_TRUE(waitUntil([&] { return sub->started(); }));
    EXPECT_EQ(sub->arguments(), (QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), request}));
    // Id 0 stands for the main engine, which is why created windows count from 1. The list of sub
    // window ids below leaves it out.
    EXPECT_EQ(fleet->engineOf(0), &main);

    const auto ids = call(main, channels::windowfleetWindow(), QStringLiteral("getAllSubWindowIds"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->value.toList(), (QVariantList{qint64(1), qint64(2)}));
}

TEST_F(FleetTest, WindowOperationsActOnTheWindowOfTheId)
{
    const qint64 id = create(QStringLiteral("{}"));
    EngineWindow* w = fleet->windowOf(id);
    ASSERT_NE(w, nullptr);
    // Some operations take the bare id as their argument, others a map with the id under windowId.
    // Both forms go through here.
    const auto op = [&](const QString& method, const QVariant& args) {
        return call(main, channels::windowfleetWindow(), method, args);
    };
    EXPECT_TRUE(op(QStringLiteral("isHidden"), id)->value.toBool());
    op(QStringLiteral("show"), id);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(op(QStringLiteral("isHidden"), id)->value.toBool());

    op(QStringLiteral("setFrame"), QVariantMap{{QStringLiteral("windowId"), id},
                                               {QStringLiteral("left"), 10.0},
                                               {QStringLiteral("top"), 20.0},
                                               {QStringLiteral("width"), 800.0},
                                               {QStringLiteral("height"), 600.0}});
    // The position is set as left and top but read back as x and y: left 10 returns as x 10, top
    // 20 as y 20.
    const QVariantMap frame = op(QStringLiteral("getFrame"), QVariantMap{{QStringLiteral("windowId"), id}})->value.toMap();
    EXPECT_EQ(frame.value(QStringLiteral("x")).toDouble(), 10.0);
    EXPECT_EQ(frame.value(QStringLiteral("y")).toDouble(), 20.0);
    EXPECT_EQ(frame.value(QStringLiteral("width")).toDouble(), 800.0);
    EXPECT_EQ(frame.value(QStringLiteral("height")).toDouble(), 600.0);

    op(QStringLiteral("setTitle"), QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("title"), QStringLiteral("Remote")}});
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Remote"));

    op(QStringLiteral("hide"), id);
    EXPECT_FALSE(w->isVisible());

    // Only one window exists here, so 99 names none. A known method with an unknown id gives
    // Error, unlike an unknown method, which gives NotImplemented.
    const auto missing = op(QStringLiteral("show"), qint64(99));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, MethodReply::Kind::Error);
    const auto badFrame = op(QStringLiteral("setFrame"), QVariantMap{{QStringLiteral("windowId"), id},
                                                                      {QStringLiteral("width"), 0.0},
                                                                      {QStringLiteral("height"), 10.0}});
    EXPECT_EQ(badFrame->kind, MethodReply::Kind::Error);
    // The id is valid, so the answer depends on the method name alone.
    EXPECT_EQ(op(QStringLiteral("noSuchOperation"), id)->kind, MethodReply::Kind::NotImplemented);
}

TEST_F(FleetTest, PreventedCloseReportsTheEventAndKeepsTheWindow)
{
    const qint64 id = create(QStringLiteral("{}"));
    Engine* sub = fleet->engineOf(id);
    QStringList events;
    // The channel object is a temporary, yet the handler stays in place on the messenger after it
    // is gone.
    MethodChannel(sub->messenger(), channels::windowfleetInterWindow())
        .setMethodCallHandler([&](const MethodCall& c, const MethodResult& r) {
            if (c.method == QLatin1String("onEvent")) {
                // The event name sits two maps deep: the call's arguments hold a map under
                // "arguments", and that one holds eventName.
                events.append(c.arguments.toMap()
                                  .value(QStringLiteral("arguments"))
                                  .toMap()
                                  .value(QStringLiteral("eventName"))
                                  .toString());
            }
            r.success();
        });
    call(main, channels::windowfleetWindow(), QStringLiteral("show"), id);
    call(main, channels::windowfleetWindow(), QStringLiteral("setPreventClose"),
         QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("setPreventClose"), true}});
    call(main, channels::windowfleetWindow(), QStringLiteral("close"), id);
    // Looks for "close" anywhere in the list, since showing the window may have reported events of
    // its own.
    EXPECT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("close")); }));
    EXPECT_NE(fleet->windowOf(id), nullptr);

    // Lifting the prevention does not close the window by itself; it takes the second close call.
    call(main, channels::windowfleetWindow(), QStringLiteral("setPreventClose"),
         QVariantMap{{QStringLiteral("windowId"), id}, {QStringLiteral("setPreventClose"), false}});
    call(main, channels::windowfleetWindow(), QStringLiteral("close"), id);
    EXPECT_TRUE(waitUntil([&] { return fleet->windowOf(id) == nullptr; })) << "an allowed close ends the window";
    EXPECT_TRUE(call(main, channels::windowfleetWindow(), QStringLiteral("getAllSubWindowIds"))->value.toList().isEmpty());
}

TEST_F(FleetTest, InterWindowCallsAreDeliveredQueuedWithTheSender)
{
    const qint64 id = create(QStringLiteral("{}"));
    Engine* sub = fleet->engineOf(id);
    bool handlerRan = false;
    QVariantMap received;
    QString receivedMethod;
    MethodChannel(sub->messenger(), channels::windowfleetInterWindow())
        .setMethodCallHandler([&](const MethodCall& c, const MethodResult& r) {
            handlerRan = true;
            receivedMethod = c.method;
            received = c.arguments.toMap();
            r.success(QStringLiteral("pong"));
        });

    std::optional<MethodReply> reply;
    // Invoked directly rather than through call(), which waits for the reply and would let the
    // queued delivery happen before handlerRan is checked.
    MethodChannel(main.messenger(), channels::windowfleetInterWindow())
        .invokeMethod(QStringLiteral("new_remote_desktop"),
                      QVariantMap{{QStringLiteral("targetWindowId"), id}, {QStringLiteral("arguments"), QStringLiteral("{\"id\":\"1\"}")}},
                      [&](const MethodReply& r) { reply = r; });
    EXPECT_FALSE(handlerRan) << "another window never runs inside the caller's call";
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(reply->value.toString(), QStringLiteral("pong"));
    EXPECT_EQ(receivedMethod, QStringLiteral("new_remote_desktop"));
    // The caller sent only targetWindowId and arguments. The sender's id is added on the way, 0
    // for the main window.
    EXPECT_EQ(received.value(QStringLiteral("fromWindowId")).toLongLong(), 0);
    EXPECT_EQ(received.value(QStringLiteral("arguments")).toString(), QStringLiteral("{\"id\":\"1\"}"));

    // Back to the main window (id 0), which set no handler: answered with null.
    const auto toMain = call(*sub, channels::windowfleetInterWindow(), QStringLiteral("hide"),
                             QVariantMap{{QStringLiteral("targetWindowId"), 0}, {QStringLiteral("arguments"), QVariant()}});
    ASSERT_TRUE(toMain);
    EXPECT_EQ(toMain->kind, MethodReply::Kind::Success);
    // An invalid QVariant is how the null answer appears, so a missing handler still counts as
    // Success.
    EXPECT_FALSE(toMain->value.isValid());

    // No window has id 42. The caller gets an error reply instead of waiting for an answer that
    // never comes.
    const auto nowhere = call(main, channels::windowfleetInterWindow(), QStringLiteral("x"),
                              QVariantMap{{QStringLiteral("targetWindowId"), 42}});
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->kind, MethodReply::Kind::Error);
}

} // namespace
} // namespace engine
