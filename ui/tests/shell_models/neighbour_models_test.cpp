// The session object's models and the account and service models the shell
// starts, against the stand-in core under a temporary HOME.

#include "models/session/ffi.h"

#include "core/stand_in.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/account/ab_model.h"
#include "models/account/account_cache.h"
#include "models/session/ffi_model.h"
#include "models/account/group_model.h"
#include "models/account/http_service.h"
#include "models/input/input_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/cm/server_model.h"
#include "models/session/session_notifiers.h"
#include "models/account/user_model.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/state_model/state_global.h"
#include "tests/shell_models/core_calls.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace app {

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using test_support::waitUntil;

using test_support::waitFor;

// The compact form has no spaces or line breaks, and the result is the text that the cache tests
// hand to the core for storing.
QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

using test::calls;

// Counts a signal's emissions and keeps the last event map it carried.
struct Spy {
    // The lambda takes whatever arguments the signal has, so one Spy type fits signals with
    // different signatures. The connection is bound to the context member and ends when the Spy is
    // destroyed, so the captured pointer is not used after that.
    template <class Sender, class Signal>
    Spy(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &context, [this](auto&&... args) {
            ++n;
            // A signal with no argument or with several is counted but leaves nothing in events.
            // The check has to be made at compile time, since record takes exactly one argument
            // and the call would not compile for other signatures.
            if constexpr (sizeof...(args) == 1) {
                record(args...);
            }
        });
    }
    // For an event map this overload wins over the template below, because a non-template function
    // is preferred when both match equally well.
    void record(const QVariantMap& event) { events.push_back(event); }
    // Takes a single argument that is no event map and drops it, so that such signals can still be
    // counted.
    template <class T>
    void record(const T&)
    {
    }
    int count() const { return n; }
    // Resets the count alone. Maps kept earlier stay in events, so after a clear the count no
    // longer matches the size of that list.
    void clear() { n = 0; }

    // Owned by the Spy so that both go together; it makes the Spy impossible to copy, which would
    // leave the lambda pointing at the wrong object.
    QObject context;
    int n = 0;
    std::vector<QVariantMap> events;
};

// A direct HTTP client that records the requests and answers from a script.
struct ScriptedServer {
    // Kept as a plain aggregate so that a test can replace all three fields at once, as in {401,
    // body, {}}. A failure text takes precedence: status and body are then ignored.
    struct Answer {
        int status = 200;
        QByteArray body;
        QString failure; // non-empty: the request fails with this text
    };
    std::vector<HttpRequest> requests;
    // Read when a request is completed, not when it arrives. A held request therefore gets the
    // answer that is set at the time of its release.
    Answer answer;
    // Held answers complete only when released, to overlap two requests.
    bool hold = false;
    // Keeps the open promises alive. A started QPromise that is destroyed before it is finished
    // cancels its future, so a held request would end early without this list.
    std::vector<std::shared_ptr<QPromise<HttpReply>>> held;

    // The returned function keeps a pointer to this object, so the server must stay in place for
    // as long as requests can reach it. It either answers before returning or parks the promise
    // for releaseAll.
    HttpService::DirectClient client()
    {
        return [this](const HttpRequest& r) {
            // Recorded before the outcome is decided, so requests that fail or are held count as
            // well.
            requests.push_back(r);
            auto p = std::make_shared<QPromise<HttpReply>>();
            p->start();
            if (hold) {
                held.push_back(p);
                return p->future();
            }
            complete(*p);
            return p->future();
        };
    }
    // Settles one request either way. A transport failure travels as an exception in the future,
    // while an HTTP error status such as 401 is an ordinary reply.
    void complete(QPromise<HttpReply>& p)
    {
        if (!answer.failure.isEmpty()) {
            p.setException(std::make_exception_ptr(std::runtime_error(answer.failure.toStdString())));
        } else {
            p.addResult(HttpReply{answer.status, {}, answer.body});
        }
        // Needed after an exception as well as after a result: whoever waits for the future is
        // released by this call.
        p.finish();
    }
    // Completes the parked requests in the order of their arrival, with the same current answer
    // for each, and then forgets them so that a second release cannot finish a promise twice.
    void releaseAll()
    {
        for (auto& p : held) {
            complete(*p);
        }
        held.clear();
    }
};

// Gives each test its own temporary HOME and a started engine. Helpers reach the core through that
// engine, and sessions made with addSession are closed before the engine goes.
class NeighbourModelsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can count on an engine
    // whose start has completed.
    void SetUp() override { ASSERT_TRUE(startEngine(engine_)); }
    // Uses EXPECT rather than ASSERT, so one session that does not close in time does not keep the
    // remaining ones from being closed.
    void TearDown() override
    {
        for (const QUuid& id : added_) {
            EXPECT_TRUE(waitFor(core().sessionClose(id)));
        }
    }

    // Static and given its engine as an argument, so that a test with a second window can start
    // that one in the same way. The result is returned instead of asserted, which lets the caller
    // stop its own body.
    static bool startEngine(engine::Engine& engine)
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        return waitFor(engine.registry().get<PlatformFFI>().init(QStringLiteral("main")));
    }
    bridge::PelloraImpl& core() { return coreOf(engine_); }
    // Waits for the write to complete, so a following read or refresh sees the new value. A failed
    // ASSERT leaves just this helper; the calling test carries on.
    void setLocal(const QString& key, const QString& value)
    {
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(key, value)));
    }
    // Adds the session under a fresh random ID and notes it for TearDown. Tests that need an ID
    // the core does not know create a QUuid themselves and bypass this helper.
    QUuid addSession(const QString& peer)
    {
        const QUuid id = QUuid::createUuid();
        core().sessionAddSync(id, peer, false, false, false, false, false, QString(), false, QString(), false,
                              std::nullopt);
        added_.push_back(id);
        return id;
    }

    // Declared before the engine on purpose: members are built in this order and destroyed in
    // reverse, so the temporary HOME exists before the engine is built and outlasts it.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    // Closed at the end, as a window closes the sessions it added.
    std::vector<QUuid> added_;
};

TEST_F(NeighbourModelsTest, SessionObjectsOfAWindowShareItsAccountModelsButNotTheirOwn)
{
    // A plain object between the engine and the first FFI, so the engine has to be found by
    // walking up the parents. The second FFI has no parent and is handed the engine directly.
    QObject holder(&engine_);
    FFI a(QUuid(), &holder);
    FFI b(QUuid(), nullptr, &engine_);
    EXPECT_EQ(a.engine(), &engine_) << "found through its parents";
    EXPECT_EQ(b.engine(), &engine_);
    // Both were given a null ID, which asks for a newly generated one. Two session objects made
    // this way must not end up with the same ID.
    EXPECT_NE(a.sessionId(), b.sessionId());
    EXPECT_FALSE(a.sessionId().isNull());
    EXPECT_EQ(&a.userModel(), &b.userModel());
    EXPECT_EQ(&a.userModel(), &engine_.registry().get<UserModel>());
    EXPECT_EQ(&a.abModel(), &b.abModel());
    EXPECT_EQ(&a.groupModel(), &b.groupModel());
    EXPECT_NE(&a.ffiModel(), &b.ffiModel());
    EXPECT_NE(&a.inputModel(), &b.inputModel());
    EXPECT_NE(&a.peerTabModel(), &b.peerTabModel());
    EXPECT_TRUE(a.note().isEmpty());

    // This engine is not started; its registry hands out models all the same, which is enough to
    // compare their addresses.
    engine::Engine other{{}, {}};
    FFI c(QUuid(), nullptr, &other);
    EXPECT_NE(&c.userModel(), &a.userModel()) << "each window has its own signed-in user";

    // An ID that is not null is kept as given, and the object can be built with neither a parent
    // nor an engine.
    const QUuid given = QUuid::createUuid();
    EXPECT_EQ(FFI(given).sessionId(), given);
}

TEST_F(NeighbourModelsTest, TheLastSessionToListenGetsTheUnhandledGlobalEvents)
{
    FFI first(QUuid(), nullptr, &engine_);
    FFI second(QUuid(), nullptr, &engine_);
    Spy firstSpy(&first.ffiModel(), &FfiModel::sessionEvent);
    Spy secondSpy(&second.ffiModel(), &FfiModel::sessionEvent);

    // Listening is what claims the fallback for global events. Merely creating the second session
    // object above has not taken it.
    first.ffiModel().updateEventListener(first.sessionId(), QStringLiteral("123"));
    EXPECT_EQ(first.ffiModel().listeningPeerId(), QStringLiteral("123"));
    // No window handler takes "theme" here: the fallback gets it.
    ASSERT_TRUE(waitFor(core().mainChangeTheme(QStringLiteral("dark"))));
    ASSERT_TRUE(waitUntil([&] { return firstSpy.count() == 1; }));
    EXPECT_EQ(firstSpy.events.at(0).value(QStringLiteral("name")).toString(), QStringLiteral("theme"));

    // The peer ID may be empty; the second session still replaces the first as the receiver.
    second.ffiModel().updateEventListener(second.sessionId(), QString());
    ASSERT_TRUE(waitFor(core().mainChangeTheme(QStringLiteral("light"))));
    ASSERT_TRUE(waitUntil([&] { return secondSpy.count() == 1; }));
    // Looked at after the second listener has its event, and compared with 1 because the count
    // still includes the "dark" event from before.
    EXPECT_EQ(firstSpy.count(), 1) << "the earlier listener no longer hears them";
}

TEST_F(NeighbourModelsTest, TrackpadSpeedOutsideItsRangeOrAbsentReadsAsTheDefault)
{
    const QUuid sid = addSession(QStringLiteral("777"));
    FFI ffi(sid, nullptr, &engine_);
    struct Row {
        std::optional<int> stored;
        int expected;
    };
    // The row with nothing stored has to come first, since values set by later rows stay in the
    // session. The limits 10 and 1000 belong to the range, while 9 and 1001 just outside it read
    // as 100, as does a negative value.
    const Row rows[] = {{std::nullopt, 100}, {250, 250}, {10, 10}, {1000, 1000}, {9, 100}, {1001, 100}, {-5, 100}};
    for (const Row& row : rows) {
        if (row.stored) {
            ASSERT_TRUE(waitFor(core().sessionSetTrackpadSpeed(sid, *row.stored)));
        }
        ffi.inputModel().setTrackpadSpeed(42); // a value that no row expects
        auto f = ffi.inputModel().updateTrackpadSpeed(sid);
        ASSERT_TRUE(waitFor(f));
        EXPECT_EQ(ffi.inputModel().trackpadSpeed(), row.expected) << "stored " << row.stored.value_or(-1);
        // The speed is a percentage and the factor is the same value as a fraction: 250 gives 2.5,
        // and the default 100 gives 1.0.
        EXPECT_DOUBLE_EQ(ffi.inputModel().trackpadSpeedFactor(), row.expected / 100.0);
    }

    // A session the core does not know: the read fails and says so.
    ffi.inputModel().setTrackpadSpeed(300);
    // The ID is fresh and was never added to the core, so the read has nothing to find.
    auto f = ffi.inputModel().updateTrackpadSpeed(QUuid::createUuid());
    // waitFor is true once the future is finished, even if it failed. The failure shows up in
    // waitForFinished, which rethrows the stored exception.
    ASSERT_TRUE(waitFor(f));
    EXPECT_THROW(f.waitForFinished(), std::exception);
    // A failed read leaves the speed as it was. It does not fall back to 100, which is kept for
    // values that were read but are absent or out of range.
    EXPECT_EQ(ffi.inputModel().trackpadSpeed(), 300);
}

TEST_F(NeighbourModelsTest, InputSourceIsCachedUntilForced)
{
    StateGlobal& state = engine_.registry().get<StateGlobal>();
    EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 1"));
    EXPECT_FALSE(isInputSourceGui(engine_));
    // Changes the setting in the core behind the state object's back, so the next two checks can
    // tell a cached value from a fresh one.
    ASSERT_TRUE(waitFor(core().mainSetInputSource(QUuid(), QStringLiteral("Input source 2"))));
    EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 1")) << "cached";
    EXPECT_FALSE(isInputSourceGui(engine_));
    // Passing true reads the core again and also replaces the cached value, which is why
    // isInputSourceGui, asked without forcing, changes its answer afterwards.
    EXPECT_EQ(state.getInputSource(true), QStringLiteral("Input source 2"));
    EXPECT_TRUE(isInputSourceGui(engine_));
}

TEST_F(NeighbourModelsTest, RefreshVideoAsksForEveryDisplayInTurnOrForTheCurrentOne)
{
    const QUuid sid = addSession(QStringLiteral("888"));
    // Collects the display of every session_refresh logged so far, not just the latest ones. The
    // expected lists below therefore grow from step to step.
    auto refreshedDisplays = [] {
        std::vector<int> out;
        for (const auto& c : calls("session_refresh")) {
            out.push_back(c.value(QStringLiteral("args")).toObject().value(QStringLiteral("display")).toInt());
        }
        return out;
    };
    PeerInfo all;
    all.currentDisplay = kAllDisplayValue;
    // Three displays with the "all" value selected lead to one request per list position: 0, 1 and
    // 2. The sizes and offsets play no part in the requests.
    all.displays = {Display{}, Display{1920, 0, 1280, 1024}, Display{3200, 0, 800, 600}};
    ASSERT_TRUE(waitFor(sessionRefreshVideo(engine_, sid, all)));
    EXPECT_EQ(refreshedDisplays(), (std::vector<int>{0, 1, 2}));

    PeerInfo one = all;
    // Now a single display is selected, so one request for index 1 is appended to the three logged
    // before.
    one.currentDisplay = 1;
    ASSERT_TRUE(waitFor(sessionRefreshVideo(engine_, sid, one)));
    EXPECT_EQ(refreshedDisplays(), (std::vector<int>{0, 1, 2, 1}));

    // A display index below "all displays" names no display: nothing to refresh.
    PeerInfo invalid = all;
    invalid.currentDisplay = -2;
    ASSERT_TRUE(waitFor(sessionRefreshVideo(engine_, sid, invalid)));
    // Three requests from the first step and one from the second make 4; the invalid index added
    // none, and its future still completed.
    EXPECT_EQ(refreshedDisplays().size(), 4u);

    // A session the core does not know fails the refresh instead of hiding it.
    auto failed = sessionRefreshVideo(engine_, QUuid::createUuid(), all);
    // The future finishes in either case, so the error is looked for separately by rethrowing it.
    ASSERT_TRUE(waitFor(failed));
    EXPECT_THROW(failed.waitForFinished(), std::exception);
}

TEST_F(NeighbourModelsTest, ShiftDownNotifiesOnlyOnAChangeDuringMultiSelection)
{
    PeerTabModel model;
    Spy spy(&model, &PeerTabModel::changed);
    // Outside multi-selection the flag is stored silently, but it is still stored, so a later
    // switch to multi-selection finds the real key state.
    model.setShiftDown(true);
    EXPECT_TRUE(model.shiftDown());
    EXPECT_EQ(spy.count(), 0) << "stored without notifying outside multi-selection";
    // Puts the flag back to false so that the first step below is a repeat and not a change.
    model.setShiftDown(false);
    model.setMultiSelectionMode(true);
    // Entering multi-selection may notify by itself; the count starts from zero after it.
    spy.clear();
    // The second number is the running total, not the notifications of one step: repeating false
    // gives 0, pressing gives 1, repeating true stays at 1 and releasing gives 2.
    const struct {
        bool down;
        int notified;
    } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}};
    for (const auto& step : steps) {
        model.setShiftDown(step.down);
        EXPECT_EQ(model.shiftDown(), step.down);
        EXPECT_EQ(spy.count(), step.notified);
    }
}

// The signed-in user against a scripted account server.
class UserModelTest : public NeighbourModelsTest {
protected:
    // The order matters: the answers file is in place before the base class starts the engine, and
    // the scripted client replaces the real one before a test can trigger a request. The state
    // directory may not exist yet under the fresh HOME, so it is created first.
    void SetUp() override
    {
        // The checks alone: no address-book or group pulls after them.
        std::filesystem::create_directories(core::stateDirectory());
        // The unnamed stream is closed at the end of this statement, so the text is written out
        // before the engine starts.
        std::ofstream(core::stateDirectory() / "test_answers.json") << R"({"build": {"disable_ab": true, "disable_group_panel": true}})";
        NeighbourModelsTest::SetUp();
        HttpService::setDirectClient(engine_, server_.client());
        // Gives the requests their base address. The scripted client answers them, so no server
        // has to listen there.
        ASSERT_TRUE(waitFor(core().mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:21114"))));
    }
    UserModel& user() { return engine_.registry().get<UserModel>(); }
    QFuture<void> refresh() { return user().refreshCurrentUser(); }

    ScriptedServer server_;
};

TEST_F(UserModelTest, WithoutATokenNothingIsAskedAndTheOldErrorGoes)
{
    // Planted so that the test can tell clearing the error from never having set one.
    user().networkError().setValue(QStringLiteral("old"));
    ASSERT_TRUE(waitFor(refresh()));
    EXPECT_TRUE(server_.requests.empty());
    EXPECT_TRUE(user().networkError().value().isEmpty());
}

TEST_F(UserModelTest, TheServersAnswerBecomesTheSignedInUser)
{
    // The token decides whether a check asks the server at all, so it must be stored before the
    // refresh.
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    server_.answer.body = R"({"name":"alice","email":"a@example.org","is_admin":true,"status":-1})";
    ASSERT_TRUE(waitFor(refresh()));
    ASSERT_EQ(server_.requests.size(), 1u);
    const HttpRequest& r = server_.requests.front();
    EXPECT_EQ(r.uri, QStringLiteral("http://127.0.0.1:21114/api/currentUser"));
    EXPECT_EQ(r.method, HttpMethod::post);
    EXPECT_EQ(r.headers.value(QStringLiteral("Authorization")), QStringLiteral("Bearer tok"));
    EXPECT_EQ(r.headers.value(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    ASSERT_TRUE(r.body);
    const QJsonObject body = QJsonDocument::fromJson(r.body->toUtf8()).object();
    auto myId = core().mainGetMyId();
    ASSERT_TRUE(waitFor(myId));
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), myId.result());
    EXPECT_EQ(body.value(QStringLiteral("uuid")).toString(), QStringLiteral("c3RhbmQtaW4tY29yZQ=="));

    EXPECT_EQ(user().userName().value(), QStringLiteral("alice"));
    EXPECT_TRUE(user().isAdmin().value());
    EXPECT_TRUE(user().isLogin());
    // The refresh can complete before the stored record is written, so the test polls for it
    // instead of reading once.
    ASSERT_TRUE(waitUntil([&] { return !core().mainGetLocalOption(QStringLiteral("user_info")).isEmpty(); }));
    // Of the four fields in the answer two are stored, name and status. Email and administrator
    // flag are left out, so the flag is known from the answer and not from this record.
    EXPECT_EQ(QJsonDocument::fromJson(core().mainGetLocalOption(QStringLiteral("user_info")).toUtf8()).object(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("alice")}, {QStringLiteral("status"), -1}}));
}

TEST_F(UserModelTest, AnUnreachableServerKeepsTheStoredUserAndShowsTheError)
{
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    setLocal(QStringLiteral("user_info"), QStringLiteral(R"({"name":"bob","status":1})"));
    // Makes the request fail without any HTTP reply, which is the case that counts as a network
    // error.
    server_.answer.failure = QStringLiteral("Connection refused");
    ASSERT_TRUE(waitFor(refresh()));
    EXPECT_EQ(user().userName().value(), QStringLiteral("bob")) << "shown at once from the stored record";
    // An unreachable server sets both errors. networkError covers failed connections, while
    // refreshError also reports answers that arrived but could not be used.
    EXPECT_EQ(user().networkError().value(), QStringLiteral("Connection refused"));
    EXPECT_EQ(user().refreshError().value(), QStringLiteral("Connection refused"));

    // The next check starts by clearing it, and a new user clears it too.
    server_.answer = {200, R"({"name":"bob"})", {}};
    // The answer names the same user again, so here it is the check that clears the errors; the
    // change of name is tried separately below.
    ASSERT_TRUE(waitFor(refresh()));
    EXPECT_TRUE(user().networkError().value().isEmpty());
    EXPECT_TRUE(user().refreshError().value().isEmpty());
    user().networkError().setValue(QStringLiteral("stale"));
    // Setting the name directly, without a check, is enough to clear the error, and it happens
    // before setValue returns.
    user().userName().setValue(QStringLiteral("carol"));
    EXPECT_TRUE(user().networkError().value().isEmpty());
}

TEST_F(UserModelTest, RejectedTokensSignOutAndOnly401DropsTheCaches)
{
    struct Row {
        int status;
        bool cachesCleared;
    };
    // Both rows run in one window, so token, user and caches are stored anew in each pass; the 401
    // pass has emptied them.
    for (const Row row : {Row{401, true}, Row{400, false}}) {
        SCOPED_TRACE(row.status);
        setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
        setLocal(QStringLiteral("user_info"), QStringLiteral(R"({"name":"dave"})"));
        ASSERT_TRUE(waitFor(core().mainSaveAb(QStringLiteral("{\"ab\":1}"))));
        ASSERT_TRUE(waitFor(core().mainSaveGroup(QStringLiteral("{\"g\":1}"))));
        // The body is the same for both statuses, so any difference in the outcome comes from the
        // status alone.
        server_.answer = {row.status, R"({"error":"bad token"})", {}};
        ASSERT_TRUE(waitFor(refresh()));
        // Signing out may still be under way when the refresh completes, so the empty name is
        // waited for before the stored values are read.
        ASSERT_TRUE(waitUntil([&] { return user().userName().value().isEmpty(); }));
        EXPECT_TRUE(core().mainGetLocalOption(QStringLiteral("access_token")).isEmpty());
        EXPECT_TRUE(core().mainGetLocalOption(QStringLiteral("user_info")).isEmpty());
        auto ab = core().mainLoadAb();
        auto group = core().mainLoadGroup();
        ASSERT_TRUE(waitFor(ab) && waitFor(group));
        // After 401 both caches must be empty, after 400 both must still hold their text. Token
        // and user record are gone in either case.
        EXPECT_EQ(ab.result().isEmpty(), row.cachesCleared);
        EXPECT_EQ(group.result().isEmpty(), row.cachesCleared);
    }
}

TEST_F(UserModelTest, ServerErrorsAndUnreadableAnswersChangeNothingButSayWhy)
{
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    setLocal(QStringLiteral("user_info"), QStringLiteral(R"({"name":"erin"})"));
    // All of these arrive with status 200, so it is the content that fails. An empty second value
    // marks an answer whose error text is not pinned down, merely that there is one.
    const std::pair<QByteArray, QString> answers[] = {
        {R"({"error":"server busy"})", QStringLiteral("server busy")},
        {"not json", QString()},
        {R"({"name":5})", QStringLiteral("type error: \"name\" is not a text")},
    };
    for (const auto& [body, why] : answers) {
        server_.answer = {200, body, {}};
        ASSERT_TRUE(waitFor(refresh()));
        EXPECT_EQ(user().userName().value(), QStringLiteral("erin")) << body.constData();
        // The server did answer, so this is no network error; the reason goes to refreshError.
        EXPECT_TRUE(user().networkError().value().isEmpty());
        EXPECT_FALSE(user().refreshError().value().isEmpty()) << body.constData();
        if (!why.isEmpty()) {
            EXPECT_EQ(user().refreshError().value(), why);
        }
        // Unlike a rejected token, a bad answer does not sign the user out, and the next pass
        // relies on the token still being there.
        EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("access_token")), QStringLiteral("tok"));
    }
}

TEST_F(UserModelTest, TwoChecksInQuickSuccessionSendOneRequest)
{
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    // Holds the first request open so that the second check is certain to start while the first is
    // running.
    server_.hold = true;
    server_.answer.body = R"({"name":"fay"})";
    auto first = refresh();
    auto second = refresh();
    // The second check finishes while the first is still waiting: it returns without a request
    // instead of sharing the first one's future.
    ASSERT_TRUE(waitFor(second));
    // The request may go out some time after refresh returns, so its arrival is waited for.
    ASSERT_TRUE(waitUntil([&] { return server_.held.size() == 1; }));
    EXPECT_FALSE(first.isFinished());
    server_.releaseAll();
    ASSERT_TRUE(waitFor(first));
    EXPECT_EQ(server_.requests.size(), 1u);
    EXPECT_EQ(user().userName().value(), QStringLiteral("fay"));
    // Once it is over, a new check asks again.
    server_.hold = false;
    // Shows that the guard against overlapping checks is lifted when a check ends. With holding
    // off, this one is answered at once.
    ASSERT_TRUE(waitFor(refresh()));
    EXPECT_EQ(server_.requests.size(), 2u);
}

TEST_F(UserModelTest, TheDefaultHeaderIsContentTypeAndTheBearerMapIsAuthorizationOnly)
{
    // An empty token still yields an Authorization header, whose value is then "Bearer " with the
    // space at its end.
    setLocal(QStringLiteral("access_token"), QString());
    ASSERT_TRUE(waitFor(HttpService::sendRequest(engine_, QStringLiteral("http://127.0.0.1:1/a"), HttpMethod::get)));
    // Headers passed in replace the default set and are not merged with it, so this request goes
    // out without a Content-Type.
    ASSERT_TRUE(waitFor(HttpService::sendRequest(engine_, QStringLiteral("http://127.0.0.1:1/b"), HttpMethod::put,
                                                 getHttpHeaders(engine_), QStringLiteral("{}"))));
    ASSERT_EQ(server_.requests.size(), 2u);
    EXPECT_EQ(server_.requests[0].headers,
              (HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}));
    EXPECT_FALSE(server_.requests[0].body) << "a GET carries no body";
    EXPECT_EQ(server_.requests[1].headers, (HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ")}}));
    EXPECT_EQ(server_.requests[1].body, std::optional<QString>(QStringLiteral("{}")));
}

TEST(HttpReplies, CoreReplyRecordsAndBodies)
{
    // The body is a JSON text packed into a JSON string, so its inner quotes are escaped; parsing
    // undoes that one level and leaves the inner JSON unread. A status of 401 is no parse error.
    const HttpReply ok = parseCoreReplyRecord(
        QStringLiteral(R"({"status_code":401,"headers":{"x-a":"1"},"body":"{\"error\":\"no\"}"})"));
    EXPECT_EQ(ok.statusCode, 401);
    EXPECT_EQ(ok.headers.value(QStringLiteral("x-a")), QStringLiteral("1"));
    EXPECT_EQ(ok.body, QByteArray(R"({"error":"no"})"));

    // In turn: a header value that is a number, a status that is a text, a missing body, an array
    // instead of an object, and text that is not JSON.
    const char* bad[] = {
        R"({"status_code":200,"headers":{"x-a":1},"body":""})",
        R"({"status_code":"200","headers":{},"body":""})",
        R"({"status_code":200,"headers":{}})",
        "[]",
        "nonsense",
    };
    for (const char* record : bad) {
        // Written out instead of using EXPECT_THROW because the message is checked as well. The
        // failure line is reached only when nothing was thrown.
        try {
            parseCoreReplyRecord(QString::fromUtf8(record));
            ADD_FAILURE() << record;
        } catch (const HttpError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Exception: Failed to parse response: ")))
                << e.what();
        }
    }

    HttpReply broken;
    // The bytes FF and FE cannot occur in UTF-8. Each is replaced by one U+FFFD and the text
    // around them survives, so a damaged body is still readable.
    broken.body = QByteArray("ok \xff\xfe end");
    EXPECT_EQ(decodeHttpResponse(broken), QStringLiteral("ok \uFFFD\uFFFD end"));
}

TEST_F(UserModelTest, WithTheModulesClientAnUnreachableServerIsANetworkError)
{
    // An empty client takes the scripted one out again, so the request really goes to the local
    // address from SetUp. The test needs that nothing answers on that port.
    HttpService::setDirectClient(engine_, {});
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    ASSERT_TRUE(waitFor(refresh()));
    // The wording depends on the network layer, so the test asks merely for some text.
    EXPECT_FALSE(user().networkError().value().isEmpty());
}

// Address-book and group caches as the core stores them.
class AccountCacheTest : public NeighbourModelsTest {
protected:
    // Builds an address-book cache of four entries, of which two are usable: the personal book and
    // "Team". The others lack a guid or are no object. The cache names its account by the digest
    // of the token, not by the token itself.
    QString abCache(const QString& token)
    {
        const QJsonArray entries{
            QJsonObject{{QStringLiteral("guid"), QStringLiteral("g1")},
                        {QStringLiteral("name"), kMyAddressBook},
                        {QStringLiteral("tags"), QJsonArray{QStringLiteral("work"), QStringLiteral("home")}},
                        {QStringLiteral("peers"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("111")}},
                                                             QStringLiteral("not a peer")}},
                        {QStringLiteral("tag_colors"), QStringLiteral(R"({"work":4278190335})")}},
            QJsonObject{{QStringLiteral("guid"), QStringLiteral("g2")}, {QStringLiteral("name"), QStringLiteral("Team")}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("no guid")}},
            QStringLiteral("not an entry"),
        };
        return json({{QStringLiteral("access_token"), accessTokenDigest(token)}, {QStringLiteral("ab_entries"), entries}});
    }
    // The second user has a number as its name, and a good record follows it. That shows whether
    // reading goes on after a bad record or stops there.
    QString groupCache(const QString& token)
    {
        return json({{QStringLiteral("access_token"), accessTokenDigest(token)},
                     {QStringLiteral("device_groups"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("lab")}}}},
                     {QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("ann")}},
                                                          QJsonObject{{QStringLiteral("name"), 7}},
                                                          QJsonObject{{QStringLiteral("name"), QStringLiteral("late")}}}},
                     {QStringLiteral("peers"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("222")}}}}});
    }
    // Saves both caches and waits for each, so a load that follows finds them complete.
    void store(const QString& ab, const QString& group)
    {
        ASSERT_TRUE(waitFor(core().mainSaveAb(ab)));
        ASSERT_TRUE(waitFor(core().mainSaveGroup(group)));
    }
};

TEST_F(AccountCacheTest, BothCachesOfTheCurrentAccountLoadTogetherOncePerWindow)
{
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    store(abCache(QStringLiteral("tok")), groupCache(QStringLiteral("tok")));
    // Connected before the load, as a signal emitted earlier would be missed.
    Spy abPeers(&engine_.registry().get<AbModel>(), &AbModel::peersUpdated);
    ASSERT_TRUE(waitFor(loadAddressBookAndGroupCaches(engine_)));

    const auto& books = engine_.registry().get<AbModel>().books();
    ASSERT_EQ(books.size(), 2) << "entries without a guid and non-objects are skipped";
    // The first entry is named kMyAddressBook, which sets the personal book apart from a shared
    // one such as "Team".
    EXPECT_TRUE(books[0].second->isPersonal());
    EXPECT_EQ(books[0].second->tags(), (QStringList{QStringLiteral("work"), QStringLiteral("home")}));
    // The list in the cache has two elements, but one is a plain text and is skipped without
    // losing the book.
    ASSERT_EQ(books[0].second->peers().size(), 1);
    EXPECT_EQ(books[0].second->peers()[0]->id, QStringLiteral("111"));
    // The tag colours are a JSON text inside the cache. This value is above 2147483647, so it
    // would not fit a signed 32-bit number.
    EXPECT_EQ(books[0].second->tagColors().value(QStringLiteral("work")), 4278190335LL);
    EXPECT_EQ(books[1].first, QStringLiteral("Team"));
    EXPECT_FALSE(books[1].second->isPersonal());
    EXPECT_FALSE(engine_.registry().get<AbModel>().legacyServer());
    // One signal for the whole load, although two books were filled.
    EXPECT_EQ(abPeers.count(), 1);

    GroupModel& groups = engine_.registry().get<GroupModel>();
    EXPECT_EQ(groups.deviceGroups(), QStringList{QStringLiteral("lab")});
    // Of three users the first is kept: the second is bad, and "late" after it is not read. The
    // address book differs here, as it skips a bad entry and goes on.
    ASSERT_EQ(groups.users().size(), 1) << "reading stops at the bad record and keeps what came before";
    EXPECT_EQ(groups.users()[0].name, QStringLiteral("ann"));

    // Read once per window: a later start-up of the same window reads nothing.
    store(json({}), json({}));
    ASSERT_TRUE(waitFor(loadAddressBookAndGroupCaches(engine_)));
    EXPECT_EQ(engine_.registry().get<AbModel>().books().size(), 2);
    EXPECT_EQ(groups.deviceGroups().size(), 1);
}

TEST_F(AccountCacheTest, CachesOfAnotherAccountOrUnreadableOnesCountAsNone)
{
    struct Row {
        const char* name;
        QString token;
        QString ab;
        QString group;
        bool failed; // the models show that their cache could not be read
    };
    // The first two rows fail on the account comparison, which is no error. In the last row the
    // digest does match the empty token, and the cache is still not used because nobody is signed
    // in. Unreadable text alone is reported.
    const Row rows[] = {
        {"another account", QStringLiteral("tok"), abCache(QStringLiteral("other")), groupCache(QStringLiteral("other")),
         false},
        {"the token itself instead of its digest", QStringLiteral("tok"),
         json({{QStringLiteral("access_token"), QStringLiteral("tok")}, {QStringLiteral("ab_entries"), QJsonArray{}}}),
         json({{QStringLiteral("access_token"), QStringLiteral("tok")}}), false},
        {"not JSON", QStringLiteral("tok"), QStringLiteral("{broken"), QStringLiteral("[1,"), true},
        {"signed out", QString(), abCache(QString()), groupCache(QString()), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a window of its own, because a window that has read its caches does not
        // read them again.
        engine::Engine window{{}, {}};
        ASSERT_TRUE(startEngine(window));
        bridge::PelloraImpl& windowCore = coreOf(window);
        // Token and caches go in through this window's own core and are waited for, so they are in
        // place before the load starts.
        ASSERT_TRUE(waitFor(windowCore.mainSetLocalOption(QStringLiteral("access_token"), row.token)));
        ASSERT_TRUE(waitFor(windowCore.mainSaveAb(row.ab)));
        ASSERT_TRUE(waitFor(windowCore.mainSaveGroup(row.group)));
        ASSERT_TRUE(waitFor(loadAddressBookAndGroupCaches(window)));
        AbModel& books = window.registry().get<AbModel>();
        GroupModel& groups = window.registry().get<GroupModel>();
        EXPECT_TRUE(books.books().empty());
        EXPECT_TRUE(groups.deviceGroups().isEmpty());
        EXPECT_TRUE(groups.users().isEmpty());
        // The negations turn "there is an error text" into a bool that can be compared with the
        // row, so rows without a failure also prove that no error is shown.
        EXPECT_EQ(!books.cacheLoadError().value().isEmpty(), row.failed);
        EXPECT_EQ(!groups.cacheLoadError().value().isEmpty(), row.failed);
    }
}

TEST_F(AccountCacheTest, APullUnderWayWinsOverTheCache)
{
    setLocal(QStringLiteral("access_token"), QStringLiteral("tok"));
    store(abCache(QStringLiteral("tok")), groupCache(QStringLiteral("tok")));
    // Marks both models as busy pulling from the server, whose data is newer than the cache and
    // must not be overwritten by it.
    engine_.registry().get<AbModel>().current().loadingShown().setValue(true);
    engine_.registry().get<GroupModel>().setGroupLoading(true);
    ASSERT_TRUE(waitFor(loadAddressBookAndGroupCaches(engine_)));
    EXPECT_TRUE(engine_.registry().get<AbModel>().books().empty());
    // A skipped load must not use up the window's single try, or the cache would stay unread after
    // the pull.
    EXPECT_FALSE(engine_.registry().get<AbModel>().cacheLoadTried()) << "tried again once the pull is over";
    engine_.registry().get<AbModel>().current().loadingShown().setValue(false);
    // With the loading mark gone, the same cache that was passed over before is read and gives its
    // two usable books.
    ASSERT_TRUE(waitFor(engine_.registry().get<AbModel>().loadCache()));
    EXPECT_EQ(engine_.registry().get<AbModel>().books().size(), 2);
}

TEST_F(NeighbourModelsTest, StartingTheServiceTakesTheGlobalEventsAndStartsItInTheCore)
{
    FFI global(QUuid(), nullptr, &engine_);
    ServerModel& server = global.serverModel();
    Spy changed(&server, &ServerModel::changed);
    Spy events(&global.ffiModel(), &FfiModel::sessionEvent);
    // The checks up to the wait run without giving the event loop a turn: the started flag, the
    // notification and the listener are all set before the call returns.
    auto f = server.startService();
    EXPECT_TRUE(server.serviceStarted());
    EXPECT_EQ(changed.count(), 1);
    // Starting the service makes this object's session the receiver of global events, with an
    // empty peer ID as there is no remote side.
    EXPECT_EQ(global.ffiModel().listeningSessionId(), global.sessionId());
    EXPECT_TRUE(global.ffiModel().listeningPeerId().isEmpty());
    ASSERT_TRUE(waitFor(f));
    EXPECT_EQ(calls("main_start_service").size(), 1u);
    // The stand-in core has no incoming connections: the reload keeps the list empty.
    ASSERT_TRUE(waitFor(server.updateClientState()));
    EXPECT_TRUE(server.clients().isEmpty());

    // Proves that the listener set by startService really gets events: a theme change has no
    // handler of its own here and comes through the fallback.
    ASSERT_TRUE(waitFor(core().mainChangeTheme(QStringLiteral("dark"))));
    EXPECT_TRUE(waitUntil([&] { return events.count() == 1; }));

    EXPECT_FALSE(server.hideCm());
    server.setHideCm(true);
    EXPECT_TRUE(server.hideCm());
}

TEST_F(NeighbourModelsTest, FailuresOfTheWindowsStartUpRequestsBecomeTheAskingModelsState)
{
    // A window whose core binding never came up: every request fails.
    engine::Engine window{{}, {}};
    // The engine is built but startEngine is not called for it. Its models exist, while their
    // requests to the core cannot succeed.
    FFI& global = window.registry().get<FFI>();
    auto service = global.serverModel().startService();
    ASSERT_TRUE(waitFor(service));
    // The failure goes two ways: it is rethrown to whoever waits for the future, and it stays in
    // serviceError for display.
    EXPECT_THROW(service.waitForFinished(), std::exception) << "the caller hears it too";
    EXPECT_FALSE(global.serverModel().serviceError().value().isEmpty());

    StateGlobal& state = window.registry().get<StateGlobal>();
    // Handled differently from the service start: the failure is kept in the state and is not
    // passed on through the future.
    ASSERT_TRUE(waitFor(state.checkConnectStatus())) << "completes even when it failed";
    EXPECT_FALSE(state.connectStatusError().value().isEmpty());
    state.checkForUpdate(0);
    // Read straight after the call without a wait, so the failure has to be recorded before
    // checkForUpdate returns.
    EXPECT_FALSE(state.updateCheckError().value().isEmpty());

    // The same requests of a window whose core answers leave no failure.
    ServerModel& server = engine_.registry().get<FFI>().serverModel();
    ASSERT_TRUE(waitFor(server.startService()));
    EXPECT_TRUE(server.serviceError().value().isEmpty());
    ASSERT_TRUE(waitFor(engine_.registry().get<StateGlobal>().checkConnectStatus()));
    EXPECT_TRUE(engine_.registry().get<StateGlobal>().connectStatusError().value().isEmpty());
}

TEST(ClientRecords, GoodRecordsAreKeptAndBadOnesSkipped)
{
    // A complete record except for is_terminal, which is left out on purpose to show that this one
    // field is optional.
    QJsonObject full{{QStringLiteral("id"), 7},
                     {QStringLiteral("authorized"), true},
                     {QStringLiteral("is_file_transfer"), false},
                     {QStringLiteral("is_view_camera"), false},
                     {QStringLiteral("port_forward"), QString()},
                     {QStringLiteral("name"), QStringLiteral("Ann")},
                     {QStringLiteral("peer_id"), QStringLiteral("123")}};
    for (const char* flag : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input",
                             "disconnected", "from_switch", "in_voice_call", "incoming_voice_call"}) {
        full.insert(QLatin1String(flag), true);
    }
    QJsonObject terminal = full;
    terminal.insert(QStringLiteral("id"), 8);
    terminal.insert(QStringLiteral("is_terminal"), true);
    // Without "audio" the record is dropped as a whole, so the flags inserted above are required
    // and do not default to false.
    QJsonObject missing = full;
    missing.remove(QStringLiteral("audio"));
    // The ID is a text here; it is not converted to a number, and the record is skipped.
    QJsonObject wrongType = full;
    wrongType.insert(QStringLiteral("id"), QStringLiteral("9"));

    // Five elements go in and two come out, with IDs 7 and 8 in their original order. The bad ones
    // stand between and after them, so reading must go on past a bad record.
    const auto clients = parseClientsState(
        QString::fromUtf8(QJsonDocument(QJsonArray{full, missing, terminal, wrongType, 3}).toJson()));
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 2);
    EXPECT_EQ((*clients)[0].id, 7);
    EXPECT_FALSE((*clients)[0].isTerminal) << "absent reads as false";
    EXPECT_EQ((*clients)[0].peerId, QStringLiteral("123"));
    EXPECT_TRUE((*clients)[0].incomingVoiceCall);
    EXPECT_EQ((*clients)[1].id, 8);
    EXPECT_TRUE((*clients)[1].isTerminal);

    // Skipping applies to elements of the list. If the text is no JSON array at all, the result
    // has no value, which a caller can tell from an empty list.
    EXPECT_FALSE(parseClientsState(QStringLiteral("{\"id\":1}")));
    EXPECT_FALSE(parseClientsState(QStringLiteral("oops")));
}

TEST(UserRecords, ReadWithTheirDefaultsAndWrittenShort)
{
    struct Row {
        const char* json;
        UserStatus status;
        bool admin;
        int written;
    };
    // The status falls back to normal when it is missing or unknown: 2 is read as normal and
    // written as 1. The administrator flag counts only as a real true, so neither the text "true"
    // nor the number 1 sets it.
    const Row rows[] = {
        {R"({"status":-1})", UserStatus::kUnverified, false, -1},
        {R"({"status":0,"is_admin":true})", UserStatus::kDisabled, true, 0},
        {R"({"status":2,"is_admin":"true"})", UserStatus::kNormal, false, 1},
        {R"({"is_admin":1})", UserStatus::kNormal, false, 1},
    };
    for (const Row& row : rows) {
        const UserPayload u = UserPayload::fromJson(QJsonDocument::fromJson(row.json).object());
        EXPECT_EQ(u.status, row.status) << row.json;
        EXPECT_EQ(u.isAdmin, row.admin) << row.json;
        // The written form has two fields. The name appears even when it is empty, and the
        // administrator flag is not written, as the second row shows.
        EXPECT_EQ(u.toJson(), (QJsonObject{{QStringLiteral("name"), QString()}, {QStringLiteral("status"), row.written}}));
    }
    // A text field of the wrong type is an error, unlike a wrongly typed is_admin, which just
    // reads as false.
    EXPECT_THROW(UserPayload::fromJson(QJsonDocument::fromJson(R"({"note":5})").object()), std::runtime_error);
}

} // namespace
} // namespace app
