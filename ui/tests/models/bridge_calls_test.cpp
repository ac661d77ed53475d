// The bridge against a scripted core: every symbol the binding looks up is
// one of the functions below, so each reply form and each record can be
// checked exactly.

#include "bridge/pellora_impl.h"

#include "bridge_test_support.h"
#include "core/wire_exports.h"
#include "engine/engine.h"
#include "bridge/bridge_errors.h"
#include "bridge/pellora_platform.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace bridge_test;

// What the scripted core saw and what it answers.
struct Script {
    std::vector<int32_t> byteRecords;   // counts given to new_uint_8_list_0
    std::vector<int32_t> stringLists;   // counts given to new_StringList_0
    std::vector<int32_t> intLists;      // counts given to new_int_32_list_0
    // Compared with 1 after each sync call, so both a leaked reply and one released twice would
    // show.
    int syncFrees = 0;
    // The binding's post function, as handed to store_post_object_hook. Tests call it to play the
    // core sending a message.
    PelloraPostObjectFn hook = nullptr;
    std::vector<std::optional<std::string>> texts; // text arguments seen, nullopt = null address
    std::vector<std::vector<int32_t>> ints;
    // One entry per async or stream call, in call order. Tests keep a port from here to answer
    // that call later.
    std::vector<int64_t> ports;
    int streamCalls = 0;
    // Builds a fresh reply for each call, because the binding releases every reply it gets. When
    // empty, the call answers an empty text and true.
    std::function<PelloraWireObject*()> syncReply;
};

// The fakes are plain functions and cannot capture anything, so they reach the running test's
// script through this pointer. It is null outside a fixture's life, and a fake called then would
// dereference null.
Script* g_script = nullptr;

// Takes ownership as the core does: copies the bytes, then frees the array and the record. A null
// address becomes nullopt, while a record of length 0 becomes an empty string, so tests can tell
// absent from empty. The length is passed on, so zero bytes inside the data survive.
std::optional<std::string> takeBytes(wire_uint_8_list* l)
{
    if (!l) {
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(l->ptr), static_cast<size_t>(l->len));
    delete[] l->ptr;
    delete l;
    return s;
}

wire_uint_8_list* fake_new_uint_8_list_0(int32_t len)
{
    g_script->byteRecords.push_back(len);
    // The array has one zeroed element more than asked for, while the record's count stays exact.
    // The wire fake that receives the record frees both.
    return new wire_uint_8_list{new uint8_t[static_cast<size_t>(len) + 1](), len};
}

wire_int_32_list* fake_new_int_32_list_0(int32_t len)
{
    g_script->intLists.push_back(len);
    return new wire_int_32_list{new int32_t[static_cast<size_t>(len) + 1](), len};
}

wire_StringList* fake_new_StringList_0(int32_t len)
{
    g_script->stringLists.push_back(len);
    // The entries start as null pointers, and the binding puts one text record into each.
    return new wire_StringList{new wire_uint_8_list*[static_cast<size_t>(len) + 1](), len};
}

// Counts the release and frees the whole reply, so a test must not touch a reply tree after the
// call that returned it.
void fake_free_WireSyncReturn(WireSyncReturn r)
{
    ++g_script->syncFrees;
    freeTree(r);
}

void fake_store_post_object_hook(PelloraPostObjectFn hook)
{
    g_script->hook = hook;
}

WireSyncReturn fake_main_get_local_option(wire_uint_8_list* key)
{
    g_script->texts.push_back(takeBytes(key));
    // The key is recorded and freed before the reply is made, so it is seen even when the reply
    // makes the binding throw.
    return g_script->syncReply ? g_script->syncReply() : list({text(""), boolean(true)});
}

WireSyncReturn fake_session_add_sync(wire_uint_8_list* sessionId, wire_uint_8_list* id, bool, bool, bool, bool, bool,
                                     wire_uint_8_list* switchUuid, bool, wire_uint_8_list* password, bool,
                                     wire_uint_8_list* connToken)
{
    // The order here fixes the indexes the tests use: 0 session id, 1 peer id, 2 switch uuid, 3
    // password, 4 connection token.
    for (auto* l : {sessionId, id, switchUuid, password, connToken}) {
        g_script->texts.push_back(takeBytes(l));
    }
    return list({text(""), boolean(true)});
}

WireSyncReturn fake_session_add_existed_sync(wire_uint_8_list* id, wire_uint_8_list* sessionId,
                                             wire_int_32_list* displays, bool)
{
    takeBytes(id);
    takeBytes(sessionId);
    // Copies the numbers as a range before the array is freed. The two text records above are
    // taken only to free them.
    g_script->ints.emplace_back(displays->ptr, displays->ptr + displays->len);
    delete[] displays->ptr;
    delete displays;
    return list({text(""), boolean(true)});
}

void fake_main_store_fav(int64_t port, wire_StringList* favs)
{
    g_script->ports.push_back(port);
    // Frees the texts one by one, then the pointer array, then the record, since each level is
    // reached through the next.
    for (int32_t i = 0; i < favs->len; ++i) {
        g_script->texts.push_back(takeBytes(favs->ptr[i]));
    }
    delete[] favs->ptr;
    delete favs;
}

// Answers nothing itself: it only notes the port and the key, and the test posts the reply when it
// wants it to arrive.
void fake_main_get_option(int64_t port, wire_uint_8_list* key)
{
    g_script->ports.push_back(port);
    g_script->texts.push_back(takeBytes(key));
}

// Counts the call so a test can prove that an unheard stream never reaches the core. The two ids
// are freed without being recorded.
void fake_session_start(int64_t port, wire_uint_8_list* sessionId, wire_uint_8_list* id)
{
    ++g_script->streamCalls;
    g_script->ports.push_back(port);
    takeBytes(sessionId);
    takeBytes(id);
}

// Serves the binding's symbol lookup by name, handing out the fakes. A name not listed gives null,
// which is how a test gets a missing symbol: wire_main_get_option_sync and
// wire_start_global_event_stream are left out here and must fail when called.
void* scriptedLookup(const char* name)
{
    const std::string n(name);
    if (n == "new_uint_8_list_0") return standInFor(&new_uint_8_list_0, &fake_new_uint_8_list_0);
    if (n == "new_int_32_list_0") return standInFor(&new_int_32_list_0, &fake_new_int_32_list_0);
    if (n == "new_StringList_0") return standInFor(&new_StringList_0, &fake_new_StringList_0);
    if (n == "free_WireSyncReturn") return standInFor(&free_WireSyncReturn, &fake_free_WireSyncReturn);
    if (n == "store_post_object_hook") return standInFor(&store_post_object_hook, &fake_store_post_object_hook);
    if (n == "wire_main_get_local_option") return standInFor(&wire_main_get_local_option, &fake_main_get_local_option);
    if (n == "wire_session_add_sync") return standInFor(&wire_session_add_sync, &fake_session_add_sync);
    if (n == "wire_session_add_existed_sync") {
        return standInFor(&wire_session_add_existed_sync, &fake_session_add_existed_sync);
    }
    if (n == "wire_main_store_fav") return standInFor(&wire_main_store_fav, &fake_main_store_fav);
    if (n == "wire_main_get_option") return standInFor(&wire_main_get_option, &fake_main_get_option);
    if (n == "wire_session_start") return standInFor(&wire_session_start, &fake_session_start);
    return nullptr;
}

// Gives each test its own script, engine and binding. A test calls the binding, reads what the
// fakes recorded in the script, and for async calls posts the reply through postFromCoreThread and
// runs the loop to receive it.
class BridgeCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the binding is built, because the fakes write to the script as soon as the
        // binding calls them.
        g_script = &script_;
        api_ = std::make_unique<bridge::PelloraImpl>(
            std::make_unique<bridge::PelloraPlatform>(&engine_, &scriptedLookup));
    }
    void TearDown() override
    {
        // The binding goes while the script is still reachable: ending it cancels waits, and code
        // resumed by that may call the fakes again.
        api_.reset();
        g_script = nullptr;
    }

    // Posts a message from a core thread, as the core does; answers what the
    // post function answered.
    bool postFromCoreThread(int64_t port, PelloraWireObject* message)
    {
        bool accepted = false;
        // Joined at once, so the hook has returned before this method does. Anything the test then
        // finds unfinished was queued, not run on the posting thread.
        std::thread([&] { accepted = script_.hook(port, message); }).join();
        // The sender keeps ownership of the message whatever the hook answered, so the binding has
        // to copy what it needs before returning.
        freeTree(message);
        return accepted;
    }

    Script script_;
    engine::Engine engine_{{}, {}};
    // Declared after the engine and the script, so it would be destroyed before them even without
    // TearDown.
    std::unique_ptr<bridge::PelloraImpl> api_;
};

TEST_F(BridgeCallsTest, TextsCrossAsUtf8BytesInRecordsTheCoreAllocates)
{
    struct Row {
        const char* name;
        QString value;
        std::string bytes;
    };
    const Row rows[] = {
        {"empty text is a record of 0 bytes", QString(), ""},
        {"ascii", QStringLiteral("theme"), "theme"},
        {"non-ASCII counts bytes, not characters", QStringLiteral("h\u00e9llo \u20ac"), "h\xc3\xa9llo \xe2\x82\xac"},
    };
    for (const Row& row : rows) {
        // Emptied for each row, so the sizes below count this call alone.
        script_.byteRecords.clear();
        script_.texts.clear();
        api_->mainGetLocalOption(row.value);
        ASSERT_EQ(script_.byteRecords.size(), 1u) << row.name;
        // The third text has 7 characters but 10 bytes: two for the accented letter, three for the
        // euro sign and one for each of the other five.
        EXPECT_EQ(script_.byteRecords[0], static_cast<int32_t>(row.bytes.size())) << row.name;
        ASSERT_EQ(script_.texts.size(), 1u);
        ASSERT_TRUE(script_.texts[0].has_value()) << row.name << ": never the null address";
        EXPECT_EQ(*script_.texts[0], row.bytes) << row.name;
    }
}

TEST_F(BridgeCallsTest, SessionIdsOptionalTextsAndListsCrossInTheirOwnRecords)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{12345678-9abc-def0-0123-456789abcdef}"));
    api_->sessionAddSync(id, QStringLiteral("42"), false, false, false, false, false, QString(), false, QString(),
                         false, std::nullopt);
    ASSERT_EQ(script_.texts.size(), 5u);
    // The id crosses as its 16 raw bytes, in the order its text form is read, not as text.
    EXPECT_EQ(*script_.texts[0], std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16));
    EXPECT_EQ(script_.texts[3], std::optional<std::string>("")) << "an empty password is an empty record";
    EXPECT_EQ(script_.texts[4], std::nullopt) << "an absent token is the null address";

    // Without this the index below would read the first call's token.
    script_.texts.clear();
    api_->sessionAddSync(id, QStringLiteral("42"), false, false, false, false, false, QString(), false, QString(),
                         false, QString());
    EXPECT_EQ(script_.texts[4], std::optional<std::string>("")) << "a present empty token is a record";

    script_.stringLists.clear();
    script_.texts.clear();
    api_->mainStoreFav({});
    EXPECT_EQ(script_.stringLists, std::vector<int32_t>{0}) << "an empty list is still allocated, with count 0";
    api_->mainStoreFav({QStringLiteral("1"), QStringLiteral("\u00fc")});
    // The counts still include the empty call's 0, while the texts hold only the second call's
    // two, since an empty list has none.
    EXPECT_EQ(script_.stringLists, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(script_.texts, (std::vector<std::optional<std::string>>{"1", "\xc3\xbc"}));

    api_->sessionAddExistedSync(QStringLiteral("42"), id, {1, -2}, false);
    ASSERT_EQ(script_.ints.size(), 1u);
    // The negative number shows that the sign survives the crossing.
    EXPECT_EQ(script_.ints[0], (std::vector<int32_t>{1, -2}));
}

TEST_F(BridgeCallsTest, SyncRepliesDecodeOrRaiseAndAreReleasedExactlyOnce)
{
    struct Row {
        const char* name;
        // A function rather than a ready tree, so the reply is built inside the call and released
        // by it.
        std::function<PelloraWireObject*()> reply;
        std::optional<QString> value;
        QString code;
        QString message;
    };
    const Row rows[] = {
        {"success", [] { return list({text("dark"), boolean(true)}); }, QStringLiteral("dark"), {}, {}},
        {"core failure", [] { return list({text("no such key"), boolean(false)}); }, std::nullopt,
         QStringLiteral("EXECUTE_SYNC"), QStringLiteral("no such key")},
        {"value of the wrong kind", [] { return list({integer(5), boolean(true)}); }, std::nullopt,
         QStringLiteral("EXECUTE_SYNC_ABORT"), QStringLiteral("expected a text, got 5")},
        {"not a pair", [] { return list({text("x")}); }, std::nullopt, QStringLiteral("EXECUTE_SYNC_ABORT"),
         QStringLiteral("a sync result must be [value, ok], got [x]")},
    };
    for (const Row& row : rows) {
        script_.syncFrees = 0;
        script_.syncReply = row.reply;
        try {
            // Each row ends in one of two ways. Returning where no value is expected, or throwing
            // where one is, fails an assertion that leaves the test.
            const QString v = api_->mainGetLocalOption(QStringLiteral("k"));
            ASSERT_TRUE(row.value.has_value()) << row.name << ": should have raised";
            EXPECT_EQ(v, *row.value) << row.name;
        } catch (const bridge::BridgeError& e) {
            ASSERT_FALSE(row.value.has_value()) << row.name << ": unexpected " << e.what();
            // A failure the core reports has the code EXECUTE_SYNC and the core's own text. A
            // reply the binding cannot read has EXECUTE_SYNC_ABORT and a text describing what
            // came.
            EXPECT_EQ(e.code(), row.code) << row.name;
            EXPECT_EQ(e.message(), row.message) << row.name;
        }
        // Holds for the rows that throw as well: the reply is released even when decoding it
        // fails.
        EXPECT_EQ(script_.syncFrees, 1) << row.name;
    }
}

TEST_F(BridgeCallsTest, MissingSymbolsFailInTheWayOfTheirMode)
{
    // sync: a bridge error, nothing allocated, nothing released.
    try {
        api_->mainGetOptionSync(QStringLiteral("k"));
        FAIL() << "should have raised";
    } catch (const bridge::BridgeError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("wire_main_get_option_sync"))) << e.what();
        EXPECT_TRUE(e.details().text.contains(QLatin1Char('#'))) << "the stack trace is the details";
    }
    EXPECT_EQ(script_.syncFrees, 0);
    EXPECT_TRUE(script_.byteRecords.empty());

    // async: the method itself raises, before any record is made.
    EXPECT_THROW(api_->mainSetOption(QStringLiteral("k"), QStringLiteral("v")), bridge::SymbolLookupError);
    // The lookup comes before the arguments are encoded, so a failed call leaves no record that
    // nobody would free.
    EXPECT_TRUE(script_.byteRecords.empty());

    // stream: the stream ends with the failure once listened to.
    std::optional<QString> error;
    // Listening does not throw although the symbol is missing. The failure reaches the error
    // handler, which the wait below gives time to run.
    auto sub = api_->startGlobalEventStream(QStringLiteral("main"))
                   .listen([](const QString&) {},
                           [&](const std::exception_ptr& e) {
                               try {
                                   std::rethrow_exception(e);
                               } catch (const std::exception& ex) {
                                   error = QString::fromUtf8(ex.what());
                               }
                           });
    ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
    EXPECT_TRUE(error->contains(QStringLiteral("wire_start_global_event_stream")));
    // The failure also ended the subscription, without a call to cancel.
    EXPECT_FALSE(sub.isActive());
}

TEST_F(BridgeCallsTest, AsyncRepliesArriveOnTheEngineLoopInEveryForm)
{
    struct Row {
        const char* name;
        std::function<PelloraWireObject*()> reply;
        std::optional<QString> value;
        QString error; // what() of the failure
    };
    // The first number of a reply chooses its form: 0 carries a value, 1 an error's code, message
    // and details, and 2 ends a stream. Any other number is an error that quotes the message, as
    // the row with 3 shows.
    const Row rows[] = {
        {"value", [] { return list({integer(0), text("Y")}); }, QStringLiteral("Y"), {}},
        {"bridge error", [] { return list({integer(1), text("CODE"), text("it broke"), null()}); }, std::nullopt,
         QStringLiteral("CODE: it broke")},
        {"end of stream", [] { return list({integer(2)}); }, std::nullopt,
         QStringLiteral("Bad state: the stream ended before a reply arrived")},
        {"unknown action", [] { return list({integer(3)}); }, std::nullopt,
         QStringLiteral("Unsupported message, action=3 raw=[3]")},
        {"value of the wrong kind", [] { return list({integer(0), integer(7)}); }, std::nullopt,
         QStringLiteral("expected a text, got 7")},
    };
    for (const Row& row : rows) {
        script_.ports.clear();
        QFuture<QString> future = api_->mainGetOption(QStringLiteral("k"));
        ASSERT_EQ(script_.ports.size(), 1u);
        const int64_t port = script_.ports[0];
        EXPECT_FALSE(future.isFinished());
        // The post returns only after its thread has ended, so a future still unfinished
        // afterwards proves that the answer waits for the loop.
        ASSERT_TRUE(postFromCoreThread(port, row.reply()));
        EXPECT_FALSE(future.isFinished()) << row.name << ": replies are queued to the loop, never run on the core thread";
        ASSERT_TRUE(waitFor(future)) << row.name;
        // The first message used the port up, so the hook refuses a second one even though it is
        // well formed.
        EXPECT_FALSE(postFromCoreThread(port, list({integer(0), text("again")})))
            << row.name << ": a reply port takes one message";
        try {
            // Rethrows the stored failure, so one try block serves both the rows with a value and
            // those with an error.
            const QString v = future.result();
            ASSERT_TRUE(row.value.has_value()) << row.name;
            EXPECT_EQ(v, *row.value);
        } catch (const std::exception& e) {
            ASSERT_FALSE(row.value.has_value()) << row.name << ": " << e.what();
            EXPECT_EQ(QString::fromUtf8(e.what()), row.error) << row.name;
        }
    }
    // A bridge error keeps its parts.
    script_.ports.clear();
    QFuture<QString> future = api_->mainGetOption(QStringLiteral("k"));
    postFromCoreThread(script_.ports[0], list({integer(1), text("C"), text("M"), text("D")}));
    ASSERT_TRUE(waitFor(future));
    try {
        future.result();
        FAIL();
    } catch (const bridge::BridgeError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("C"));
        EXPECT_EQ(e.message(), QStringLiteral("M"));
        // The fourth element of the error message becomes the details; the table row above sends
        // null in its place.
        EXPECT_EQ(e.details().text, QStringLiteral("D"));
    }
}

TEST_F(BridgeCallsTest, AsyncCallsStillWaitingWhenTheBindingGoesEndCanceled)
{
    QFuture<QString> unanswered = api_->mainGetOption(QStringLiteral("a"));
    QFuture<QString> answerQueued = api_->mainGetOption(QStringLiteral("b"));
    ASSERT_EQ(script_.ports.size(), 2u);
    // Accepted but not delivered, as the loop does not run before the binding goes. This future
    // has its answer queued, while the other was never answered.
    ASSERT_TRUE(postFromCoreThread(script_.ports[1], list({integer(0), text("late")})));
    api_.reset();
    // These are copies, but copies of a QFuture share their state, so they show what became of the
    // originals.
    for (const auto& [name, future] : {std::pair{"unanswered", unanswered}, std::pair{"answer queued", answerQueued}}) {
        EXPECT_TRUE(future.isFinished()) << name << ": nobody would ever finish it";
        EXPECT_TRUE(future.isCanceled()) << name;
    }
    // The script still holds the hook, so a core thread can call it after the binding is gone; it
    // must answer false.
    EXPECT_FALSE(postFromCoreThread(script_.ports[0], list({integer(0), text("later")})))
        << "a binding that went takes no answer";
}

TEST_F(BridgeCallsTest, ACallMadeByAWaitTheBindingsEndCanceledStillHandsItsArgumentsToTheCore)
{
    // As a coroutine resumed by the cancel calls the core again: from a wait
    // still unanswered, and from one whose answer was on its way to the loop.
    for (const bool answerQueued : {false, true}) {
        SCOPED_TRACE(answerQueued ? "answer queued" : "unanswered");
        script_.texts.clear();
        script_.ports.clear();
        // A separate engine, because the fixture's engine already has a binding and refuses a
        // second one.
        engine::Engine engine{{}, {}};
        auto binding = std::make_unique<bridge::PelloraImpl>(
            std::make_unique<bridge::PelloraPlatform>(&engine, &scriptedLookup));
        // The handler runs inside binding.reset(), when the unique_ptr may already be empty, so it
        // needs the raw pointer.
        bridge::PelloraImpl* api = binding.get();
        // Stays empty unless the cancel handler ran, so it also shows that the handler was
        // reached.
        std::optional<QFuture<QString>> madeWhileGoing;
        QFuture<QString> waiting = api->mainGetOption(QStringLiteral("a"));
        QFuture<void> followUp = waiting
                                     .onCanceled([&] {
                                         // Called while the binding is being destroyed, and it
                                         // must still encode its argument and reach the core.
                                         madeWhileGoing = api->mainGetOption(QStringLiteral("b"));
                                         return QString();
                                     })
                                     .then([](const QString&) {});
        if (answerQueued) {
            ASSERT_TRUE(postFromCoreThread(script_.ports[0], list({integer(0), text("late")})));
        }
        // The loop is not run between here and the checks, so the handler has to have run during
        // the reset itself.
        binding.reset();
        ASSERT_TRUE(madeWhileGoing.has_value());
        // One text from the first call and one from the call made while going. A missing second
        // one would mean that the call never handed its key over.
        ASSERT_EQ(script_.texts.size(), 2u);
        EXPECT_EQ(script_.texts[1], "b") << "the core took the call's records";
    }
}

TEST_F(BridgeCallsTest, AStreamCallsTheCoreOnlyWhenListenedTo)
{
    const QUuid id = QUuid::createUuid();
    {
        // The stream goes at the end of this block without ever having had a listener.
        auto unused = api_->sessionStart(id, QStringLiteral("42"));
    }
    EXPECT_EQ(script_.streamCalls, 0);
    EXPECT_TRUE(script_.byteRecords.empty()) << "nothing is encoded for a stream nobody listens to";

    auto stream = api_->sessionStart(id, QStringLiteral("42"));
    std::vector<bridge::EventToUI> items;
    std::optional<QString> error;
    bool done = false;
    auto sub = stream.listen([&](const bridge::EventToUI& e) { items.push_back(e); },
                             [&](const std::exception_ptr& e) {
                                 try {
                                     std::rethrow_exception(e);
                                 } catch (const std::exception& ex) {
                                     error = QString::fromUtf8(ex.what());
                                 }
                             },
                             [&] { done = true; });
    // Listening calls the core at once, with no need to run the loop.
    ASSERT_EQ(script_.streamCalls, 1);
    EXPECT_THROW(stream.listen([](const bridge::EventToUI&) {}), std::logic_error) << "one listener only";
    const int64_t port = script_.ports.back();

    // The outer 0 marks a value; the inner number picks the event: 0 is a text event, 1 an rgba
    // with one number, 2 a texture with a number and a flag.
    ASSERT_TRUE(postFromCoreThread(port, list({integer(0), list({integer(0), text("{\"name\":\"x\"}")})})));
    ASSERT_TRUE(postFromCoreThread(port, list({integer(0), list({integer(1), integer(2)})})));
    ASSERT_TRUE(postFromCoreThread(port, list({integer(0), list({integer(2), integer(1), boolean(true)})})));
    // No event has the number 5. The post is still accepted, because decoding happens later on the
    // loop, where it raises the error.
    ASSERT_TRUE(postFromCoreThread(port, list({integer(0), list({integer(5)})})));
    // The loop first runs here, so all four messages were queued by then and are handled in the
    // order they were posted.
    ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, QStringLiteral("unreachable"));
    // A stream that fails calls only the error handler, not the end handler as well.
    EXPECT_FALSE(done);
    const std::vector<bridge::EventToUI> expected{bridge::EventToUI_Event{QStringLiteral("{\"name\":\"x\"}")},
                                                  bridge::EventToUI_Rgba{2}, bridge::EventToUI_Texture{1, true}};
    EXPECT_EQ(items, expected);
    EXPECT_FALSE(sub.isActive());
    EXPECT_FALSE(postFromCoreThread(port, list({integer(0), list({integer(1), integer(0)})})))
        << "an ended stream stops listening on its port";
}

TEST_F(BridgeCallsTest, AStreamEndsOnTheEndMessageAndStopsOnCancel)
{
    const QUuid id = QUuid::createUuid();
    bool done = false;
    int items = 0;
    auto first = api_->sessionStart(id, QStringLiteral("1"))
                     .listen([&](const bridge::EventToUI&) { ++items; }, {}, [&] { done = true; });
    const int64_t firstPort = script_.ports.back();
    // A message holding just 2 ends the stream normally: the end handler runs and no item is
    // delivered.
    ASSERT_TRUE(postFromCoreThread(firstPort, list({integer(2)})));
    ASSERT_TRUE(spinUntil([&] { return done; }));

    int later = 0;
    auto second = api_->sessionStart(id, QStringLiteral("2")).listen([&](const bridge::EventToUI&) { ++later; });
    const int64_t secondPort = script_.ports.back();
    // The two listeners get their own ports, so a late message for the ended stream could not
    // reach the new one.
    EXPECT_NE(firstPort, secondPort);
    ASSERT_TRUE(postFromCoreThread(secondPort, list({integer(0), list({integer(1), integer(0)})})));
    ASSERT_TRUE(spinUntil([&] { return later == 1; }));
    second.cancel();
    EXPECT_FALSE(postFromCoreThread(secondPort, list({integer(0), list({integer(1), integer(0)})})));
    // Gives anything still queued after the cancel a chance to run, so that the count below would
    // show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(later, 1);
    EXPECT_EQ(items, 0);
}

// Waits for a core thread's progress without running the loop.
bool waitOffLoop(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Yields instead of running the event loop. Handling messages here would let the loop
        // catch up, and the core would have no reason to wait.
        std::this_thread::yield();
    }
    return true;
}

// Whether thread `tid` of this process is asleep, not running.
bool asleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in brackets and may itself contain one, so the last closing bracket
    // is the one that counts. In "12 (a) b) S 1" the state letter is two places after it.
    const auto name = line.rfind(')');
    // If the file could not be read, the line is empty, no bracket is found, and the answer is
    // false.
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

TEST_F(BridgeCallsTest, AFloodingStreamsCoreThreadWaitsWhileTheLoopIsBehindAndLosesNothing)
{
    // Each message holds a quarter of a million characters; the loop is
    // busy elsewhere while the core posts 48 of them.
    constexpr int kMessages = 48;
    const std::string chunk(256 * 1024, 'x');
    // 262144 characters at 2 bytes each are 524288 bytes as UTF-16, so the 48 messages come to 24
    // MiB.
    const size_t perMessage = chunk.size() * sizeof(QChar);
    // The number of whole messages that fit the backlog, plus one. A backlog of 4 MiB, for
    // example, would give 8 + 1 = 9.
    const int mostAhead = static_cast<int>(bridge::kPortBacklogBytes / perMessage) + 1;

    // Atomic because the core thread writes it while the loop reads it. The counters below are
    // touched only on the loop's thread.
    std::atomic<int> posted{0};
    int handled = 0;
    int ahead = 0;
    std::vector<int> order;
    auto sub = api_->sessionStart(QUuid::createUuid(), QStringLiteral("42"))
                   .listen([&](const bridge::EventToUI& e) {
                       ++handled;
                       // Taken after this message is counted as handled, so it is the number of
                       // finished posts still waiting. A post blocked inside the hook is not in
                       // it, since posted rises only afterwards.
                       ahead = std::max(ahead, posted.load() - handled);
                       const auto* event = std::get_if<bridge::EventToUI_Event>(&e);
                       ASSERT_NE(event, nullptr);
                       order.push_back(event->field0.left(8).toInt());
                       EXPECT_EQ(event->field0.size(), static_cast<qsizetype>(chunk.size()));
                   });
    const int64_t port = script_.ports.back();
    std::atomic<pid_t> coreThread{0};
    // True only around the hook call, so a sleeping core thread can be told apart from one that
    // sleeps elsewhere.
    std::atomic<bool> posting{false};
    std::thread core([&] {
        coreThread = static_cast<pid_t>(::syscall(SYS_gettid));
        for (int i = 0; i < kMessages; ++i) {
            std::string body = chunk;
            // Makes an eight-digit number with leading zeros: 100000000 + 7 gives "100000007", and
            // without its first digit "00000007". The listener reads those eight characters back.
            const std::string number = std::to_string(100000000 + i).substr(1);
            body.replace(0, number.size(), number);
            PelloraWireObject* message = list({integer(0), list({integer(0), text(body)})});
            posting = true;
            EXPECT_TRUE(script_.hook(port, message));
            posting = false;
            // Freed only after the hook returned, so the message stays valid for as long as the
            // hook waits.
            freeTree(message);
            ++posted;
        }
    });
    // The core runs on until it waits inside a post (or well past the bound).
    ASSERT_TRUE(waitOffLoop([&] {
        // Ends in one of two ways: the core got past the bound, which means that nothing held it
        // back, or it sleeps inside a post close to the bound.
        return posted.load() > mostAhead + 2 ||
               (posted.load() >= mostAhead - 1 && posting.load() && asleep(coreThread.load()));
    }));
    // The result is kept and asserted only after the join, because destroying a thread that was
    // not joined ends the process.
    const bool all = spinUntil([&] { return handled == kMessages; }, 30000);
    core.join();
    ASSERT_TRUE(all);
    EXPECT_LE(ahead, mostAhead) << "the core ran ahead of the loop";
    std::vector<int> expected(kMessages);
    std::iota(expected.begin(), expected.end(), 0);
    // Exactly 0 to 47 in sequence: no message was lost, repeated or moved.
    EXPECT_EQ(order, expected);
}

TEST_F(BridgeCallsTest, AMessageHeldByItsListenerKeepsTheCoreWaitingUntilReleased)
{
    constexpr int kMessages = 48;
    const std::string chunk(256 * 1024, 'y');
    const int mostAhead = static_cast<int>(bridge::kPortBacklogBytes / (chunk.size() * sizeof(QChar))) + 1;
    std::atomic<int> posted{0};
    int handled = 0;
    int released = 0;
    int ahead = 0;
    std::deque<std::shared_ptr<void>> held;
    bool outsideHandler = true;
    // The listener takes each message in later: it keeps them until it holds
    // four, then lets go of the oldest two.
    auto sub = api_->sessionStart(QUuid::createUuid(), QStringLiteral("43"))
                   .listen([&](const bridge::EventToUI&) {
                       ++handled;
                       // Measured against what was released, not what was handled, because a
                       // message the listener still holds counts against the backlog.
                       ahead = std::max(ahead, posted.load() - released);
                       // Keeps this message's share of the backlog in use for as long as the
                       // pointer lives, beyond the end of the handler.
                       held.push_back(bridge::holdDelivery());
                       ASSERT_NE(held.back(), nullptr);
                       // The fourth message releases two and leaves two held; after that every
                       // second message releases two more. After 48 messages 46 are released and
                       // two are still held, so waiting for all to be released would never end.
                       if (held.size() == 4) {
                           held.pop_front();
                           held.pop_front();
                           released += 2;
                       }
                   });
    // Asked before the core thread starts, so no delivery can be under way.
    outsideHandler = bridge::holdDelivery() == nullptr;
    EXPECT_TRUE(outsideHandler) << "nothing is delivered outside a handler";
    const int64_t port = script_.ports.back();
    std::thread core([&] {
        for (int i = 0; i < kMessages; ++i) {
            PelloraWireObject* message = list({integer(0), list({integer(0), text(chunk)})});
            script_.hook(port, message);
            freeTree(message);
            ++posted;
        }
    });
    const bool all = spinUntil([&] { return handled == kMessages; }, 30000);
    // Joined before the assertion below, which could otherwise leave the test with the thread
    // still running.
    core.join();
    ASSERT_TRUE(all);
    EXPECT_LE(ahead, mostAhead) << "the core ran ahead of what the listener let go";
}

TEST_F(BridgeCallsTest, ASecondBindingInTheSameEngineIsRefusedAndTheFirstStaysInUse)
{
    try {
        // The fixture's binding already occupies this engine, so the constructor itself has to
        // throw.
        bridge::PelloraPlatform second(&engine_, &scriptedLookup);
        FAIL() << "a second binding must be refused";
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("singleton"), std::string::npos) << what;
        EXPECT_NE(what.find("PelloraPlatform"), std::string::npos) << what;
    }
    script_.syncReply = [] { return list({text("still here"), boolean(true)}); };
    // A call that still answers shows that the refused constructor did not disturb the first
    // binding.
    EXPECT_EQ(api_->mainGetLocalOption(QStringLiteral("k")), QStringLiteral("still here"));

    engine::Engine other{{}, {}};
    EXPECT_NO_THROW(bridge::PelloraPlatform(&other, &scriptedLookup)) << "another engine has its own";
}

TEST(EventToUITest, TextFormsEqualityAndHash)
{
    struct Row {
        bridge::EventToUI value;
        QString text;
    };
    const Row rows[] = {
        {bridge::EventToUI_Event{QStringLiteral("{}")}, QStringLiteral("EventToUI.event(field0: {})")},
        {bridge::EventToUI_Rgba{3}, QStringLiteral("EventToUI.rgba(field0: 3)")},
        {bridge::EventToUI_Texture{1, false}, QStringLiteral("EventToUI.texture(field0: 1, field1: false)")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bridge::toString(row.value), row.text);
    }
    EXPECT_EQ(bridge::EventToUI(bridge::EventToUI_Rgba{3}), bridge::EventToUI(bridge::EventToUI_Rgba{3}));
    // Both hold 3 in their first field, so it is the kind of event that makes them differ.
    EXPECT_NE(bridge::EventToUI(bridge::EventToUI_Rgba{3}), bridge::EventToUI(bridge::EventToUI_Texture{3, false}));
    // Equal events must hash alike, or a hash container would not find them again.
    EXPECT_EQ(bridge::qHash(bridge::EventToUI(bridge::EventToUI_Texture{1, true})),
              bridge::qHash(bridge::EventToUI(bridge::EventToUI_Texture{1, true})));
}

} // namespace

namespace {

// The mode decides the shape of a method, not the name: three functions whose
// names end in "_sync" answer asynchronously.
using bridge::PelloraImpl;
// Declared but never defined: it is used only inside decltype, which does not evaluate the call,
// so the checks below run at compile time and need no binding.
template <class T>
T& fake();
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().sessionReadLocalDirSync(QUuid(), QString(), false)),
                             QFuture<QString>>);
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().sessionReadLocalEmptyDirsRecursiveSync(QUuid(), QString(),
                                                                                                  false)),
                             QFuture<QString>>);
// This one answers without a value, so its future only tells when the call is finished or has
// failed.
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().sessionReadRemoteEmptyDirsRecursiveSync(QUuid(), QString(),
                                                                                                   false)),
                             QFuture<void>>);
// The contrast to the three above: this method blocks and returns the text itself.
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().mainGetOptionSync(QString())), QString>);
// The optional keeps "no answer stored" apart from false.
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().sessionGetRemember(QUuid())), QFuture<std::optional<bool>>>);
// A stream is returned directly, not inside a future, because the core is called only once
// somebody listens.
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().sessionStart(QUuid(), QString())),
                             bridge::Stream<bridge::EventToUI>>);
static_assert(std::is_same_v<decltype(fake<PelloraImpl>().startGlobalEventStream(QString())), bridge::Stream<QString>>);

} // namespace
