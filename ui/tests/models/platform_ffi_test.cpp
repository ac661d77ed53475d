// PlatformFFI against the stand-in core linked into this test: start-up,
// the global event stream and its dispatch, and frames borrowed from the
// test peer.

#include "models/platform/platform_ffi.h"

#include "bridge_test_support.h"
#include "core/stand_in.h"
#include "core/wire_exports.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <dlfcn.h>

#include <cstdlib>

namespace {

using namespace bridge_test;

// The real core, with two symbols wrapped so the test learns the global
// stream's port and the post function, and can feed the stream itself.
PelloraPostObjectFn g_hook = nullptr;
// Stays 0 until start-up runs through the wrapper below, so a test can assert a non-zero value to
// prove that its lookup was really used.
int64_t g_globalPort = 0;

// Notes the post function and then forwards it, so the core keeps posting its own events while the
// test posts beside it through the same function.
void wrapped_store_post_object_hook(PelloraPostObjectFn hook)
{
    g_hook = hook;
    store_post_object_hook(hook);
}

// Notes the port before the real call, so it is known by the time the core can post to it. The
// argument is handed on unread and not touched afterwards.
void wrapped_start_global_event_stream(int64_t port, wire_uint_8_list* appType)
{
    g_globalPort = port;
    wire_start_global_event_stream(port, appType);
}

void* wrappedLookup(const char* name)
{
    const std::string n(name);
    if (n == "store_post_object_hook") return standInFor(&store_post_object_hook, &wrapped_store_post_object_hook);
    if (n == "wire_start_global_event_stream") {
        return standInFor(&wire_start_global_event_stream, &wrapped_start_global_event_stream);
    }
    return ::dlsym(RTLD_DEFAULT, name);
}

// Posts one stream item the way the core would: a list of the integer 0 and the JSON text, sent to
// the noted port. Both globals must be filled by a finished init first. The message stays owned
// here and is freed once the post returns. A failed assertion leaves only this helper, and the
// calling test runs on.
void inject(const std::string& item)
{
    PelloraWireObject* msg = list({integer(0), text(item)});
    ASSERT_TRUE(g_hook(g_globalPort, msg));
    freeTree(msg);
}

// Builds a handler that appends "tag:name", so tag "a" on event "x" logs "a:x". The log is held by
// reference and must outlive any dispatch, while the tag is copied. The ready future lets a
// dispatch go straight on to the next handler.
app::PlatformFFI::EventHandler recorder(QStringList& log, const QString& tag)
{
    return [&log, tag](const QVariantMap& event) {
        log << tag + QLatin1Char(':') + event.value(QStringLiteral("name")).toString();
        return QtFuture::makeReadyFuture();
    };
}

QVariantMap named(const QString& name)
{
    return QVariantMap{{QStringLiteral("name"), name}};
}

// Reads the core's log as one JSON object per line, in call order, with the function under "fn"
// and its arguments under "args". A line that does not parse becomes an empty object and still
// takes its place in the result.
std::vector<QJsonObject> callLog()
{
    std::vector<QJsonObject> out;
    for (const auto& line : core::readCallLog()) {
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return out;
}

// The temporary home is a base class, so it is constructed before the engine member and destroyed
// after it. The reference is bound from the engine's registry, so engine_ has to stay declared
// first.
class PlatformFFITest : public test_support::TempHomeTest {
protected:
    engine::Engine engine_{{}, {}};
    app::PlatformFFI& ffi_ = engine_.registry().get<app::PlatformFFI>();
};

TEST_F(PlatformFFITest, IsOnePerEngineAndFoundAgainThroughTheEngine)
{
    EXPECT_EQ(&engine_.registry().get<app::PlatformFFI>(), &ffi_);
    // A second engine alive at the same time shows that the object belongs to the engine and is
    // not shared across the process.
    engine::Engine other{{}, {}};
    EXPECT_NE(&other.registry().get<app::PlatformFFI>(), &ffi_);
    EXPECT_THROW(ffi_.core(), std::logic_error) << "no binding before start-up";
}

TEST_F(PlatformFFITest, HandlersRunInRegistrationOrderAndAKeyIsNotTakenTwiceUnlessReplaced)
{
    QStringList log;
    EXPECT_TRUE(ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("a"), recorder(log, QStringLiteral("a"))));
    EXPECT_TRUE(ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("b"), recorder(log, QStringLiteral("b"))));
    // The refused handler logs with a capital "A", so the dispatch below would show "A:x" if the
    // second registration had taken effect anyway.
    EXPECT_FALSE(ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("a"), recorder(log, QStringLiteral("A"))));

    auto handled = ffi_.tryHandle(named(QStringLiteral("x")));
    ASSERT_TRUE(waitFor(handled));
    EXPECT_TRUE(handled.result());
    EXPECT_EQ(log, (QStringList{QStringLiteral("a:x"), QStringLiteral("b:x")}));

    log.clear();
    // With the last argument true the taken key is accepted. The expected log starts with "A:x",
    // not "b:x", because the new handler runs in the old one's position instead of moving to the
    // end.
    EXPECT_TRUE(ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("a"), recorder(log, QStringLiteral("A")),
                                          true));
    handled = ffi_.tryHandle(named(QStringLiteral("x")));
    ASSERT_TRUE(waitFor(handled));
    EXPECT_EQ(log, (QStringList{QStringLiteral("A:x"), QStringLiteral("b:x")})) << "a replaced key keeps its place";

    // No name, an unknown name, and a name whose handlers were all removed.
    for (const QVariantMap& event : {QVariantMap{}, named(QStringLiteral("y"))}) {
        auto none = ffi_.tryHandle(event);
        ASSERT_TRUE(waitFor(none));
        EXPECT_FALSE(none.result());
    }
    ffi_.unregisterEventHandler(QStringLiteral("x"), QStringLiteral("a"));
    ffi_.unregisterEventHandler(QStringLiteral("x"), QStringLiteral("b"));
    // Removing a handler for an event and key that were never registered has to be harmless.
    ffi_.unregisterEventHandler(QStringLiteral("nothing"), QStringLiteral("here"));
    auto emptied = ffi_.tryHandle(named(QStringLiteral("x")));
    ASSERT_TRUE(waitFor(emptied));
    EXPECT_FALSE(emptied.result());
}

TEST_F(PlatformFFITest, AFailingHandlerStopsTheOnesAfterItAndFailsTheDispatch)
{
    QStringList log;
    ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("1"), recorder(log, QStringLiteral("1")));
    // This handler throws before it has any future to return. The dispatch has to catch that and
    // carry it in its own future, so the tryHandle call returns normally and the exception comes
    // out only at result().
    ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("2"), [](const QVariantMap&) -> QFuture<void> {
        throw std::runtime_error("handler broke");
    });
    ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("3"), recorder(log, QStringLiteral("3")));
    auto handled = ffi_.tryHandle(named(QStringLiteral("x")));
    ASSERT_TRUE(waitFor(handled));
    EXPECT_THROW(handled.result(), std::runtime_error);
    // Handler "1" had already run and its effect stays; handler "3" is never reached.
    EXPECT_EQ(log, QStringList{QStringLiteral("1:x")});
}

TEST_F(PlatformFFITest, GlobalEventsAreDispatchedByNameWithTheFallbackAndBadItemsOnlyPrint)
{
    PrintCapture prints;
    ffi_.setSymbolLookup(&wrappedLookup);
    ffi_.setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    ASSERT_TRUE(waitFor(ffi_.init(QStringLiteral("main"))));
    ASSERT_NE(g_globalPort, 0);

    QStringList log;
    ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("1"), recorder(log, QStringLiteral("1")));
    ffi_.registerEventHandler(QStringLiteral("x"), QStringLiteral("2"), recorder(log, QStringLiteral("2")));
    // Unlike a handler that throws, this one returns normally with a future that already holds the
    // failure. The future shares the promise's state, so it stays valid after the local promise is
    // gone.
    ffi_.registerEventHandler(QStringLiteral("boom"), QStringLiteral("k"), [](const QVariantMap&) {
        QPromise<void> p;
        p.start();
        p.setException(std::make_exception_ptr(std::runtime_error("handler failed")));
        p.finish();
        return p.future();
    });
    // A handler that is still busy must not hold up the next event.
    QPromise<void> slow;
    // Started but left unfinished until the log has been awaited, so the "slow" event is still in
    // progress while all the later ones are dispatched.
    slow.start();
    ffi_.registerEventHandler(QStringLiteral("slow"), QStringLiteral("k"), [&](const QVariantMap& e) {
        log << QStringLiteral("slow:") + e.value(QStringLiteral("name")).toString();
        return slow.future();
    });
    ffi_.setEventCallback(recorder(log, QStringLiteral("fallback")));

    // The order matters: "slow" goes first so that everything else arrives behind it, and "nobody"
    // goes last so that its fallback entry marks the end of the batch. It has no handler of its
    // own, which is what sends it to the fallback.
    inject(R"({"name":"slow"})");
    inject(R"([1,2])");
    inject("not json");
    inject(R"({"name":"boom"})");
    inject(R"({"name":"x"})");
    inject(R"({"name":"nobody"})");
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("fallback:nobody")); }));
    slow.finish();

    EXPECT_EQ(log, (QStringList{QStringLiteral("slow:slow"), QStringLiteral("1:x"), QStringLiteral("2:x"),
                                QStringLiteral("fallback:nobody")}));
    // Three of the six items print a failure: the array, which is valid JSON but not an object,
    // the text that is not JSON, and "boom", whose handler fails. A failing handler is reported
    // with the same prefix as a decoding error.
    int decodeFailures = 0;
    for (const QString& line : prints.lines()) {
        decodeFailures += line.startsWith(QStringLiteral("json.decode fail(): ")) ? 1 : 0;
    }
    EXPECT_EQ(decodeFailures, 3) << prints.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(prints.contains(QStringLiteral("json.decode fail(): handler failed")));

    // A real event from the core arrives the same way.
    ffi_.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), recorder(log, QStringLiteral("t")));
    // This works because the wrapper passed the start call on: the core holds the same port that
    // the injected items used.
    ffi_.core().mainChangeTheme(QStringLiteral("dark"));
    EXPECT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("t:theme")); }));
}

TEST(PlatformFFIStartTest, StartUpTellsTheCoreInOrderAndPassesTheWindowsAppType)
{
    struct Row {
        QString appType;
        int windowId;
        // The window id is not always part of what the core is told: "remote" with id 3 becomes
        // "remote,3", while "view camera" with id 2 is passed bare.
        QString streamAppType;
        QStringList calls;
    };
    // The calls every kind of window ends with. Only what comes before differs: "main" starts the
    // URL server ahead of the stream, and "cm" makes its own init call after it.
    const QStringList tail{QStringLiteral("main_device_id"), QStringLiteral("main_device_name"),
                           QStringLiteral("main_set_home_dir"), QStringLiteral("main_init")};
    const Row rows[] = {
        {QStringLiteral("main"), 0, QStringLiteral("main"),
         QStringList{QStringLiteral("main_start_ipc_url_server"), QStringLiteral("start_global_event_stream")} + tail},
        {QStringLiteral("cm"), 0, QStringLiteral("cm"),
         QStringList{QStringLiteral("start_global_event_stream"), QStringLiteral("cm_init")} + tail},
        {QStringLiteral("remote"), 3, QStringLiteral("remote,3"),
         QStringList{QStringLiteral("start_global_event_stream")} + tail},
        {QStringLiteral("view camera"), 2, QStringLiteral("view camera"),
         QStringList{QStringLiteral("start_global_event_stream")} + tail},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh home and engine, because the whole call log is compared and must
        // hold the calls of one start-up only.
        test_support::TempHome home;
        engine::Engine engine{{}, {}};
        app::PlatformFFI& ffi = engine.registry().get<app::PlatformFFI>();
        ffi.setDeviceInfo(QStringLiteral("my-host"), QStringLiteral("guid-1"));
        ASSERT_TRUE(waitFor(ffi.init(row.appType, row.windowId))) << row.appType.toStdString();
        EXPECT_EQ(ffi.isMain(), row.appType == QLatin1String("main"));
        // The core may still have tasks running when init finishes, so they are drained before the
        // log is read; otherwise the last calls could be absent.
        ASSERT_TRUE(core::drainCoreTasks(5000));
        QStringList calls;
        QJsonObject stream;
        QJsonObject deviceId;
        QJsonObject init;
        for (const QJsonObject& entry : callLog()) {
            const QString fn = entry.value(QStringLiteral("fn")).toString();
            calls << fn;
            const QJsonObject args = entry.value(QStringLiteral("args")).toObject();
            if (fn == QLatin1String("start_global_event_stream")) {
                stream = args;
            } else if (fn == QLatin1String("main_device_id")) {
                deviceId = args;
            } else if (fn == QLatin1String("main_init")) {
                init = args;
            }
        }
        EXPECT_EQ(calls, row.calls) << row.appType.toStdString();
        EXPECT_EQ(stream.value(QStringLiteral("appType")).toString(), row.streamAppType);
        EXPECT_EQ(deviceId.value(QStringLiteral("id")).toString(), QStringLiteral("guid-1"));
        EXPECT_EQ(init.value(QStringLiteral("customClientConfig")).toString(), QString());
        EXPECT_EQ(init.value(QStringLiteral("appDir")).toString(), ffi.documentsDirectory());
    }
}

TEST(PlatformFFIStartTest, AFailedStartUpPrintsAndLeavesTheRestUndone)
{
    test_support::TempHome home;
    PrintCapture prints;
    engine::Engine engine{{}, {}};
    app::PlatformFFI& ffi = engine.registry().get<app::PlatformFFI>();
    // Only this one symbol resolves to null, so the failure comes from a missing name in a core
    // that is otherwise complete.
    ffi.setSymbolLookup([](const char* name) -> void* {
        return std::string(name) == "store_post_object_hook" ? nullptr : ::dlsym(RTLD_DEFAULT, name);
    });
    // The future still finishes after the failure, so a caller that merely waits learns nothing;
    // the printed line and the throwing core() are the signs of it.
    auto done = ffi.init(QStringLiteral("main"));
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(prints.contains(QStringLiteral("initialize failed: Failed to lookup symbol 'store_post_object_hook'")))
        << prints.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_THROW(ffi.core(), std::logic_error);
    ASSERT_TRUE(core::drainCoreTasks(5000));
    EXPECT_TRUE(callLog().empty()) << "nothing after the failure reached the core";
}

class FrameTest : public PlatformFFITest {
protected:
    // These have to be in place before the test starts its session. The 8x4 size gives the 128
    // bytes expected below, at four bytes a pixel.
    void SetUp() override
    {
        ::setenv("PELLORA_TEST_PEER_PASSWORD", "pw", 1);
        ::setenv("PELLORA_TEST_PEER_SIZE", "8x4", 1);
        // One frame, then none until asked: the test decides when.
        ::setenv("PELLORA_TEST_PEER_FRAME_MS", "600000", 1);
    }
    // Environment variables belong to the whole process, so they are removed to keep them from
    // reaching tests that run later.
    void TearDown() override
    {
        ::unsetenv("PELLORA_TEST_PEER_PASSWORD");
        ::unsetenv("PELLORA_TEST_PEER_SIZE");
        ::unsetenv("PELLORA_TEST_PEER_FRAME_MS");
    }
};

TEST_F(FrameTest, AFrameIsBorrowedFromTheCoreWithoutACopyUntilItIsReleased)
{
    ASSERT_TRUE(waitFor(ffi_.init(QStringLiteral("remote"), 1)));
    bridge::PelloraImpl& api = ffi_.core();
    const QUuid id = QUuid::createUuid();
    // The session is added under its id before sessionStart refers to it. The password matches the
    // one set for the test peer.
    api.sessionAddSync(id, QStringLiteral("555"), false, false, false, false, false, QString(), false,
                       QStringLiteral("pw"), false, std::nullopt);
    std::vector<bridge::EventToUI> items;
    bool ended = false;
    // The callbacks hold items and ended by reference, so the test waits for the stream to end
    // before those locals go away.
    auto sub = api.sessionStart(id, QStringLiteral("555"))
                   .listen([&](const bridge::EventToUI& e) { items.push_back(e); }, {}, [&] { ended = true; });
    auto sawFrame = [&] {
        return std::any_of(items.begin(), items.end(),
                           [](const bridge::EventToUI& e) { return std::holds_alternative<bridge::EventToUI_Rgba>(e); });
    };
    ASSERT_TRUE(spinUntil(sawFrame));

    const quint64 size = ffi_.getRgbaSize(id, 0);
    ASSERT_EQ(size, 8u * 4u * 4u);
    const auto view = ffi_.getRgba(id, 0, size);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->size(), size);
    using FrameFn = const uint8_t* (*)(const char*, int32_t);
    // Calls the core's exported function directly to get the raw buffer address. Equal addresses
    // prove that no copy was made, which comparing contents could not.
    auto* frameFn = reinterpret_cast<FrameFn>(::dlsym(RTLD_DEFAULT, "session_get_rgba"));
    // The text needs a named variable, because the pointer passed to the core is valid only while
    // the byte array lives.
    const QByteArray idText = id.toString(QUuid::WithoutBraces).toUtf8();
    EXPECT_EQ(view->data(), frameFn(idText.constData(), 0)) << "the view aliases the core's buffer";
    EXPECT_EQ((*view)[3], 255);

    EXPECT_FALSE(ffi_.getRgba(id, 1, size).has_value()) << "a display without a frame";
    // This hands the frame back to the core, so the view taken above must not be read from here
    // on. With no new frame due, the size drops to 0 and stays there.
    ffi_.nextRgba(id, 0);
    EXPECT_EQ(ffi_.getRgbaSize(id, 0), 0u);
    EXPECT_FALSE(ffi_.getRgba(id, 0, size).has_value()) << "released frames are not lent again";

    api.sessionClose(id);
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), bridge::EventToUI(bridge::EventToUI_Event{QStringLiteral("close")}));
}

} // namespace
