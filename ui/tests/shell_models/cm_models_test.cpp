// The connection manager's models (clients, chat, file log, click guard)
// against the stand-in core's client script under a temporary HOME, with
// the window faked and the timers on a test clock.
#include "models/cm/server_model.h"

#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model_click_guard.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/connect_requests.h"
#include "models/shell/window_role.h"
#include "models/state_model/state_global.h"
#include "models/session/shared_state.h"
#include "tests/quiet_windows.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/cm_script.h"
#include "tests/fake_scheduler.h"
#include "tests/shell_models/core_calls.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <memory>

namespace app {
namespace {

using test::calls;
using test_support::waitUntil;

using test_support::waitFor;

// The window the models drive, as a record of what they asked.
class FakeWindow : public CmWindowOps {
public:
    // These five calls only count, so a test reads how often the models asked for something; no
    // window state is kept behind them.
    void showCm() override { ++shown; }
    void hideCm() override { ++hidden; }
    void closeCm() override { ++closed; }
    void minimizeCm() override { ++minimized; }
    void cmToFront() override { ++fronted; }
    QFuture<void> showCmAtTopRight(int width) override
    {
        // The width is recorded before the hold is looked at, so a request shows up in widths even
        // while its resize is still waiting.
        widths.push_back(width);
        if (holdResize) {
            // Each held call gets a fresh promise that stays open until the test calls
            // pending->finish(). Another held call replaces the pointer, so finish the earlier
            // resize first: a QPromise destroyed unfinished cancels its future.
            pending = std::make_shared<QPromise<void>>();
            pending->start();
            return pending->future();
        }
        return QtFuture::makeReadyFuture();
    }
    int shown = 0, hidden = 0, closed = 0, minimized = 0, fronted = 0;
    std::vector<int> widths;
    bool holdResize = false;
    std::shared_ptr<QPromise<void>> pending;
};

// Stands for the chat's text field. The test alone sets focused; requestFocus counts the request
// without granting it, so a model's request never changes what hasFocus reports.
class FakeInput : public ChatInput {
public:
    bool hasFocus() const override { return focused; }
    void requestFocus() override { ++asked; }
    bool focused = false;
    int asked = 0;
};

QJsonObject step(const char* what, QJsonObject fields = {})
{
    return test::cmStep(what, std::move(fields));
}

// The kind defaults to "remote"; the file log tests pass "file". An unauthorised entry is a client
// still waiting for approval.
QJsonObject connect(int id, const char* peer, const char* name, bool authorized, const char* kind = "remote")
{
    return test::cmConnect(id, peer, name, authorized, kind);
}

// Gives each test its own engine, temporary home, fake window and test clock. A test describes the
// core's side as script steps, plays them, waits until the models have caught up, and then checks
// the client list, the tabs or the calls made.
class CmModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<WindowRole>().setRole(DesktopType::cm);
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(waitFor(engine_.registry().get<PlatformFFI>().init(QStringLiteral("cm"))));
        // The fake window and clock go in before the first script plays, so no client event can
        // reach the models while they lack them.
        server().setWindowOps(&window_);
        server().setScheduler(&clock_);
        global().ffiModel().updateEventListener(global().sessionId(), QString());
        chat().setInConnectionManager(true);
        // Every scenario starts from an empty client registry.
        play({});
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so window_ goes before engine_. Without this
        // reset the server model would outlive the window it points to.
        server().setWindowOps(nullptr);
        // The stand-in's clients are the process's: the next test starts without them.
        play({});
    }

    FFI& global() { return engine_.registry().get<FFI>(); }
    ServerModel& server() { return global().serverModel(); }
    ChatModel& chat() { return global().chatModel(); }
    bridge::PelloraImpl& core() { return coreOf(engine_); }

    // Plays the steps at once, as a fresh connection manager.
    void play(const QJsonArray& steps)
    {
        // The script has to be on disk before cmInit runs. A finished cmInit does not mean that
        // the models have handled the events, so callers wait for the expected state afterwards. A
        // failed assertion here returns from play only; the calling test runs on.
        test::writeCmScript(home_.path(), steps);
        ASSERT_TRUE(waitFor(core().cmInit()));
    }
    QStringList ids() const
    {
        // The ids are returned as text because the tab keys are text, which lets both lists be
        // compared directly. The cast is needed as server() is not const; nothing is changed
        // through it.
        QStringList out;
        for (const Client& c : const_cast<CmModelsTest*>(this)->server().clients()) {
            out << QString::number(c.id);
        }
        return out;
    }

    // Declared before engine_ so that the temporary HOME exists when the engine is built and is
    // still there while the engine is being destroyed.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    test::FakeScheduler clock_;
    FakeWindow window_;
    int events_ = 0;
    // Counts the events that reach the global session's model. The initialiser uses engine_ and
    // the lambda writes events_, so this member must stay below both.
    QMetaObject::Connection counter_ = QObject::connect(&engine_.registry().get<FFI>().ffiModel(),
                                                        &FfiModel::sessionEvent, [this] { ++events_; });
};

// Each row is a script with the list it should leave behind. In the second row Ann waits and Bob
// is admitted, so the ids are 1 and 2, the authorised letters "ny" and the disconnected letters
// "nn". The last row connects device B again as id 5, and the disconnected entry 2 gives way to
// it.
TEST_F(CmModelsTest, ClientListAndTabsStayInStepThroughAScript)
{
    struct Row {
        const char* name;
        QJsonArray steps;
        QStringList ids;
        QString authorized;   // one letter per client: y / n
        QString disconnected; // one letter per client: y / n
    };
    const Row rows[] = {
        {"a waiting client", {connect(1, "A", "Ann", false)}, {"1"}, "n", "n"},
        {"an admitted client beside it",
         {connect(1, "A", "Ann", false), connect(2, "B", "Bob", true)},
         {"1", "2"},
         "ny",
         "nn"},
        {"the waiting one authorised keeps one tab",
         {connect(1, "A", "Ann", false), step("authorize", {{QStringLiteral("id"), 1}})},
         {"1"},
         "y",
         "n"},
        {"an unauthorised repeat is ignored",
         {connect(1, "A", "Ann", false), connect(1, "A", "Other", false)},
         {"1"},
         "n",
         "n"},
        {"refused before approval",
         {connect(1, "A", "Ann", false),
          step("disconnect", {{QStringLiteral("id"), 1}, {QStringLiteral("close"), true}})},
         {},
         "",
         ""},
        {"gone after approval stays as disconnected",
         {connect(2, "B", "Bob", true),
          step("disconnect", {{QStringLiteral("id"), 2}, {QStringLiteral("close"), false}})},
         {"2"},
         "y",
         "y"},
        {"a reconnect drops the disconnected entry of the device",
         {connect(2, "B", "Bob", true),
          step("disconnect", {{QStringLiteral("id"), 2}, {QStringLiteral("close"), false}}),
          connect(5, "B", "Bob", true)},
         {"5"},
         "y",
         "n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The clients of the row before are cleared from the model first. The event count is taken
        // only after that, so that events from an earlier row are not mistaken for this row's.
        ASSERT_TRUE(waitFor(server().closeAll()));
        const int before = events_;
        play(row.steps);
        // Waits for one event per step instead of a list size. The size would be right too early
        // in some rows: with the ignored repeat it is already 1 after the first step, and in the
        // refused row the list is empty before anything has arrived.
        ASSERT_TRUE(waitUntil([&] { return events_ >= before + row.steps.size(); }));
        EXPECT_EQ(ids(), row.ids);
        EXPECT_EQ(server().clientTabs().keys(), row.ids) << "one tab per client, in order";
        QString authorized;
        QString disconnected;
        for (const Client& c : server().clients()) {
            authorized += c.authorized ? u'y' : u'n';
            disconnected += c.disconnected ? u'y' : u'n';
        }
        EXPECT_EQ(authorized, row.authorized);
        EXPECT_EQ(disconnected, row.disconnected);
    }
}

// The ticks are called directly, so no clock is involved. Going on to tick 20 shows that the close
// request is not repeated at ticks 14 to 20, while hiding goes on at every tick, the closing one
// included.
TEST_F(CmModelsTest, TheThirteenthEmptyTickClosesTheWindowOnce)
{
    for (int tick = 1; tick <= 20; ++tick) {
        ASSERT_TRUE(waitFor(server().statusTick()));
        EXPECT_EQ(window_.closed, tick >= 13 ? 1 : 0) << "tick " << tick;
        EXPECT_EQ(window_.hidden, tick) << "every empty tick hides";
    }
}

TEST_F(CmModelsTest, AClientBeforeTheThirteenthTickStartsTheCountAgain)
{
    for (int tick = 1; tick <= 12; ++tick) {
        ASSERT_TRUE(waitFor(server().statusTick()));
    }
    // One tick short of closing: if the count were not reset by the client, the very next empty
    // tick would be the thirteenth.
    EXPECT_EQ(server().emptyTickCount(), 12);
    play({connect(1, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    ASSERT_TRUE(waitFor(server().statusTick()));
    EXPECT_EQ(server().emptyTickCount(), 0);
    EXPECT_GE(window_.shown, 1);
    // The core and the model are emptied separately, the script for the one and the remove event
    // for the other. If only one side were empty, the tick would find differing counts and reload
    // the list instead of counting an empty tick.
    play({});
    server().onClientRemove({{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("close"), QStringLiteral("true")}});
    for (int tick = 1; tick <= 12; ++tick) {
        ASSERT_TRUE(waitFor(server().statusTick()));
    }
    // Twelve ticks before the client and twelve after it make 24 in all, yet nothing closed, so
    // the count did start again from zero. The thirteenth tick in a row then closes.
    EXPECT_EQ(window_.closed, 0);
    ASSERT_TRUE(waitFor(server().statusTick()));
    EXPECT_EQ(window_.closed, 1);
}

TEST_F(CmModelsTest, ACountMismatchReloadsTheWholeList)
{
    play({connect(1, "A", "Ann", true), connect(2, "B", "Bob", false)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    // The model forgets them; the core still holds both.
    ASSERT_TRUE(waitFor(server().closeAll()));
    play({connect(1, "A", "Ann", true), connect(2, "B", "Bob", false)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    // Handed straight to the model, so the core is not told: the model now has one client and the
    // core still has two. That difference is what the next tick must notice.
    server().onClientRemove({{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("close"), QStringLiteral("true")}});
    ASSERT_EQ(ids(), QStringList{"1"});
    // Created before the tick so that the tick's message is caught.
    test::UiLog log;
    ASSERT_TRUE(waitFor(server().statusTick()));
    EXPECT_TRUE(log.contains(QStringLiteral("clients not match!")));
    // The reload must bring back both the client and its tab, which is why the tab keys are
    // checked after the list.
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    EXPECT_EQ(server().clientTabs().keys(), (QStringList{"1", "2"}));
}

// The count stays at 1 throughout, so comparing sizes alone would miss the change; the reload has
// to compare the clients themselves. An identical list must stay silent.
TEST_F(CmModelsTest, AReloadNotifiesWhenAClientChangedThoughTheCountDidNot)
{
    play({connect(1, "A", "Ann", false)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    int notified = 0;
    QObject::connect(&server(), &ServerModel::changed, [&] { ++notified; });
    ASSERT_TRUE(waitFor(server().updateClientState()));
    EXPECT_EQ(notified, 0) << "nothing changed";
    // Sent to the core without going through the model's sendLoginResponse, so the reload is what
    // has to find the changed authorized flag.
    ASSERT_TRUE(waitFor(core().cmLoginRes(1, true)));
    ASSERT_TRUE(waitFor(server().updateClientState()));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(server().clients()[0].authorized);
}

// An admitted client starts a wait of 3000 ms before the window is minimised. The first wait would
// end at 3000 on the test clock, but the second client arrives at 2000 and moves the end to 5000.
TEST_F(CmModelsTest, ANewMinimiseReplacesThePendingOneAndPointerActivityStopsIt)
{
    play({connect(1, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    clock_.advance(2000);
    play({connect(1, "A", "Ann", true), connect(2, "B", "Bob", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    // The clock is now at 3500, past the end of the first wait and before the end of the second,
    // so a minimise here could only come from a wait that was not replaced.
    clock_.advance(1500);
    EXPECT_EQ(window_.minimized, 0) << "the first wait was replaced";
    server().cancelMinimize();
    // Goes well beyond 5000, where the second wait would have ended had it not been cancelled.
    clock_.advance(5000);
    EXPECT_EQ(window_.minimized, 0) << "pointer activity stops every pending minimise";

    // A later client starts a new wait, so cancelling does not switch minimising off for good.
    play({connect(3, "C", "Cy", true)});
    ASSERT_TRUE(waitUntil([&] { return server().indexOf(3) >= 0; }));
    clock_.advance(3000);
    EXPECT_EQ(window_.minimized, 1);
}

TEST_F(CmModelsTest, TheStatusTickStopsWhenItsSessionObjectCloses)
{
    // A session object of its own is used so that closing it leaves the fixture's global session
    // alone. It shares clock_, and no client has been played here, so no minimise wait adds to the
    // pending count.
    FFI session(QUuid(), nullptr, &engine_);
    session.serverModel().setScheduler(&clock_);
    session.serverModel().startStatusTick();
    clock_.advance(500);
    EXPECT_TRUE(session.serverModel().ticking());
    EXPECT_GE(clock_.pending(), 1u) << "the next tick waits";
    ASSERT_TRUE(waitFor(session.close(false)));
    EXPECT_FALSE(session.serverModel().ticking());
    // The first advance runs out a timer that was still waiting when the session closed. The
    // second would run a tick that the first had scheduled again. Nothing may be left pending
    // after both.
    clock_.advance(500);
    clock_.advance(500);
    EXPECT_EQ(clock_.pending(), 0u) << "no tick is scheduled again";
}

TEST_F(CmModelsTest, LoginResponsesAdmitOrRefuse)
{
    play({connect(1, "A", "Ann", false), connect(2, "B", "Bob", false)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    // The model changes at once: the authorized flag and the removal of the refused client are
    // checked without waiting. The calls to the core arrive later, so those are waited for.
    server().sendLoginResponse(*server().clientOf(1), true);
    EXPECT_TRUE(server().clientOf(1)->authorized);
    server().sendLoginResponse(*server().clientOf(2), false);
    EXPECT_EQ(ids(), QStringList{"1"});
    EXPECT_EQ(server().clientTabs().keys(), QStringList{"1"});
    ASSERT_TRUE(waitUntil([&] { return calls("cm_login_res").size() == 2; }));
    auto length = core().cmGetClientsLength();
    ASSERT_TRUE(waitFor(length));
    EXPECT_EQ(length.result(), 1u) << "the refused client left the core too";
}

TEST_F(CmModelsTest, VoiceCallStatesFollowTheirEvents)
{
    // Each row holds a pointer to the event's handler, the side the model is on, and the state
    // before and after. The two incoming rows differ in side: outside the connection manager the
    // event leaves the state alone, inside it the state becomes incoming even from connected.
    struct Row {
        void (ChatModel::*event)();
        bool inConnectionManager;
        VoiceCallStatus before;
        VoiceCallStatus after;
    };
    const Row rows[] = {
        {&ChatModel::onVoiceCallWaiting, false, VoiceCallStatus::notStarted, VoiceCallStatus::waitingForResponse},
        {&ChatModel::onVoiceCallStarted, false, VoiceCallStatus::waitingForResponse, VoiceCallStatus::connected},
        {&ChatModel::onVoiceCallClosed, false, VoiceCallStatus::connected, VoiceCallStatus::notStarted},
        {&ChatModel::onVoiceCallIncoming, false, VoiceCallStatus::notStarted, VoiceCallStatus::notStarted},
        {&ChatModel::onVoiceCallIncoming, true, VoiceCallStatus::connected, VoiceCallStatus::incoming},
    };
    for (const Row& row : rows) {
        // A new session for each row, so no state is left over from the one before.
        FFI session(QUuid(), nullptr, &engine_);
        ChatModel& model = session.chatModel();
        model.setInConnectionManager(row.inConnectionManager);
        model.setVoiceCallStatus(row.before);
        (model.*row.event)();
        EXPECT_EQ(model.voiceCallStatus(), row.after);
    }

    // A client's call: accepted, then stopped, as the core reports it.
    play({connect(1, "A", "Ann", true), step("voice_call", {{QStringLiteral("id"), 1}})});
    // The client is unknown until its connect event arrives, so the pointer is tested before the
    // flag is read.
    ASSERT_TRUE(waitUntil([&] { return server().clientOf(1) && server().clientOf(1)->incomingVoiceCall; }));
    ASSERT_TRUE(waitFor(core().cmHandleIncomingVoiceCall(1, true)));
    ASSERT_TRUE(waitUntil([&] { return server().clientOf(1)->inVoiceCall; }));
    EXPECT_FALSE(server().clientOf(1)->incomingVoiceCall);
    ASSERT_TRUE(waitFor(core().cmCloseVoiceCall(1)));
    ASSERT_TRUE(waitUntil([&] { return !server().clientOf(1)->inVoiceCall; }));
}

// A window manager that tells whether the window is minimised and records
// what was brought to the front.
class MinimisedWindows : public test::QuietWindows {
public:
    QFuture<bool> isMinimized(qint64 windowId) override
    {
        asked << windowId;
        return QtFuture::makeReadyFuture(minimized);
    }
    QFuture<void> windowOnTop(std::optional<qint64> windowId) override
    {
        // Records -1 for a request that names no window, so such a request cannot pass for window
        // 7 in the comparison below.
        onTop << windowId.value_or(-1);
        return QtFuture::makeReadyFuture();
    }
    bool minimized = false;
    QList<qint64> asked;
    QList<qint64> onTop;
};

TEST_F(CmModelsTest, AMessageInASessionWindowBringsAMinimisedWindowForwardOnItsTabOrCountsIt)
{
    struct Row {
        const char* what;
        bool minimized;
        bool ownTabInFront;
        bool broughtForward;
        int unread;
    };
    // Only one case counts the message as unread: the window is open and another tab is in front.
    // A minimised window is brought forward on the peer's tab, so the message counts as seen
    // there.
    const Row rows[] = {
        {"open window, another tab in front", false, false, false, 1},
        {"open window, its own tab in front", false, true, false, 0},
        {"minimised, another tab in front", true, false, true, 0},
        {"minimised, its own tab in front", true, true, true, 0},
    };
    const QString peer = QStringLiteral("123456789");
    FFI session(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = peer;
    start.password = QStringLiteral("test-peer");
    session.start(start);
    // This is the id that the model must ask about and bring to the front; the checks below look
    // for 7.
    engine_.registry().get<StateGlobal>().setWindowId(7);
    MinimisedWindows windows;
    engine_.registry().get<ConnectRequests>().setMultiWindow(&windows);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new controller for each row, with the other peer at index 0 and this one at index 1.
        // It is registered for the chat model to find and removed again at the end of the row.
        auto tabs = std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen);
        tabs->add(QStringLiteral("987654321"));
        tabs->add(peer);
        tabs->jumpTo(row.ownTabInFront ? 1 : 0, false);
        engine_.registry().put<DesktopTabController>(tabs);
        UnreadChatCountState::init(engine_, peer);
        windows.minimized = row.minimized;
        // Cleared because the whole list is compared for each row. The asked list may keep
        // growing, since only its last entry is read.
        windows.onTop.clear();

        ASSERT_TRUE(waitFor(session.chatModel().receive(ChatModel::clientModeID, QStringLiteral("hi"))));
        EXPECT_EQ(windows.asked.last(), 7);
        EXPECT_EQ(windows.onTop, row.broughtForward ? QList<qint64>{7} : QList<qint64>{});
        EXPECT_EQ(tabs->selectedIndex(), row.minimized ? 1 : (row.ownTabInFront ? 1 : 0))
            << "a minimised window shows the peer's tab";
        EXPECT_EQ(UnreadChatCountState::find(engine_, peer)->value(), row.unread);
        engine_.registry().remove<DesktopTabController>();
    }
    // The fake window manager lives on this test's stack, so the registry's object must let go of
    // it before the test returns.
    engine_.registry().get<ConnectRequests>().setMultiWindow(nullptr);
    // The stand-in's session goes too: left open, its frame thread would run
    // on through the later tests and the program's exit.
    ASSERT_TRUE(waitFor(session.close(true)));
}

// The connection id counts only as a side: 5 and 7 on device A are equal, while -1 is a side of
// its own. A message history can therefore be found again after the same device reconnects under a
// new id.
TEST(MessageKeys, EqualWithinADeviceAndSideHashAlike)
{
    struct Row {
        MessageKey a;
        MessageKey b;
        bool equal;
    };
    const Row rows[] = {
        {{QStringLiteral("A"), 5}, {QStringLiteral("A"), 7}, true},
        {{QStringLiteral("A"), -1}, {QStringLiteral("A"), 5}, false},
        {{QStringLiteral("A"), 5}, {QStringLiteral("B"), 5}, false},
        {{QStringLiteral("A"), -1}, {QStringLiteral("A"), -1}, true},
        {{}, {QString(), -2}, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.a.peerId.toStdString() << row.a.connId << " "
                                             << row.b.peerId.toStdString() << row.b.connId;
        if (row.equal) {
            // A hashed container looks in the bucket of the hash first, so equal keys with
            // different hashes would not find each other.
            EXPECT_EQ(qHash(row.a), qHash(row.b));
        }
    }
    // The hash is the device's hash with seed 0, combined by xor with one of two constants: 1231
    // for connection -1, and 1237 for a connection such as 3. The number 3 itself does not enter
    // it, in keeping with the equality above.
    EXPECT_EQ(qHash(MessageKey(QStringLiteral("A"), -1)), (qHash(QStringLiteral("A"), 0) ^ 1231u));
    EXPECT_EQ(qHash(MessageKey(QStringLiteral("A"), 3)), (qHash(QStringLiteral("A"), 0) ^ 1237u));
}

TEST_F(CmModelsTest, AMessageWhileTypingToAnotherClientRaisesItsBadgeAndKeepsTheTab)
{
    FakeInput input;
    chat().setInput(&input);
    play({connect(1, "A", "Ann", true), connect(2, "B", "Bob", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    server().jumpTo(1);
    // Ann's conversation is the current one, so a message from client 2 belongs to another client.
    chat().changeCurrentKey(MessageKey(QStringLiteral("A"), 1));

    struct Row {
        const char* name;
        bool focused;
        int from;
        int selectedAfter;
        int unread2;
    };
    // The rows build on each other, so their order matters. Bob's first message raises his count
    // to 1 and the tab stays at index 0. Ann's message leaves that 1 alone. With the focus gone,
    // Bob's next message selects his tab at index 1 and does not raise his count to 2.
    const Row rows[] = {
        {"typing to Ann, Bob writes", true, 2, 0, 1},
        {"typing to Ann, Ann writes", true, 1, 0, 1},
        {"not typing, Bob writes", false, 2, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        input.focused = row.focused;
        const auto before = chat().messages().size();
        ASSERT_TRUE(waitFor(chat().receive(row.from, QStringLiteral("hi"))));
        EXPECT_EQ(server().clientTabs().selectedIndex(), row.selectedAfter);
        EXPECT_EQ(server().clientOf(2)->unreadChatMessageCount->value(), row.unread2);
        EXPECT_GE(chat().messages().size(), before);
    }
    EXPECT_TRUE(chat().isShowCMSidePage());
    // The input is a local object, so the chat model must drop its pointer before the test ends.
    chat().setInput(nullptr);
}

TEST_F(CmModelsTest, ReceivedMessagesFollowTheDeviceAcrossConnections)
{
    play({connect(1, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    ASSERT_TRUE(waitFor(chat().receive(1, QStringLiteral("first"))));
    EXPECT_EQ(chat().activeKey().connId, 1) << "the first message makes its conversation active";
    // The same device under a new connection id. There must still be one conversation, now under
    // id 4 and with its message kept; a second one would split the history.
    play({connect(4, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().indexOf(4) >= 0; }));
    ASSERT_EQ(chat().messages().size(), 1u);
    EXPECT_EQ(chat().messages()[0].first.connId, 4) << "the history moved to the new connection";
    EXPECT_EQ(chat().messages()[0].second.chatMessages.size(), 1);

    test::UiLog log;
    // No client has id 99, so there is no device to file the message under. It is logged and
    // dropped, and the future still finishes.
    ASSERT_TRUE(waitFor(chat().receive(99, QStringLiteral("who?"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to receive msg, peerId is null")));
}

TEST_F(CmModelsTest, SendTrimsAndGoesOnlyToAValidTarget)
{
    play({connect(1, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    const MessageKey ann(QStringLiteral("A"), 1);
    chat().changeCurrentKey(ann);
    const auto sent = [&] {
        // Later calls are answered after the send.
        EXPECT_TRUE(waitFor(core().cmGetClickTime()));
        return calls("cm_send_chat").size();
    };
    // Trimming leaves nothing of this text, so no call reaches the core.
    chat().send(ChatMessage{QStringLiteral("  \n "), chat().ownUser(), QDateTime::currentDateTime()});
    EXPECT_EQ(sent(), 0u) << "only blanks";
    chat().send(ChatMessage{QStringLiteral("  hello  "), chat().ownUser(), QDateTime::currentDateTime()});
    ASSERT_EQ(sent(), 1u);
    EXPECT_EQ(calls("cm_send_chat").back().value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")),
              QStringLiteral("hello"));
    ASSERT_TRUE(chat().conversation(ann));
    // What is shown must be the trimmed text that was sent. The list runs from newest to oldest:
    // the sent message is at the back and the echo, arriving later, at the front.
    EXPECT_EQ(chat().conversation(ann)->chatMessages.back().text, QStringLiteral("hello")) << "shown as sent";
    ASSERT_TRUE(waitUntil([&] { return chat().conversation(ann)->chatMessages.size() == 2; }))
        << "the stand-in echoes it";
    EXPECT_EQ(chat().conversation(ann)->chatMessages.front().text, QStringLiteral("Received: hello"));

    // No conversation chosen yet: nothing to show, nothing sent.
    FFI fresh(QUuid(), nullptr, &engine_);
    fresh.chatModel().send(ChatMessage{QStringLiteral("hello"), fresh.chatModel().ownUser(), {}});
    EXPECT_TRUE(fresh.chatModel().messages().empty());
    // The controlling side's conversation of a session object that closed.
    FFI session(QUuid(), nullptr, &engine_);
    session.chatModel().changeCurrentKey(MessageKey(QStringLiteral("P"), -1));
    ASSERT_TRUE(waitFor(session.close(false)));
    session.chatModel().send(ChatMessage{QStringLiteral("late"), session.chatModel().ownUser(), {}});
    // The conversation is still there after the close, but the late text was neither added to it
    // nor sent: the count of connection manager sends stays at 1 and there is no session send.
    EXPECT_EQ(session.chatModel().conversation(MessageKey(QStringLiteral("P"), -1))->chatMessages.size(), 0);
    EXPECT_EQ(sent(), 1u);
    EXPECT_TRUE(calls("session_send_chat").empty());
}

TEST_F(CmModelsTest, AMessageThatWaitsForTheSidePageKeepsItsText)
{
    play({connect(1, "A", "Ann", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 1; }));
    // The first message opens the side page, which needs the window to grow. Holding that resize
    // stops receive halfway.
    window_.holdResize = true;
    QFuture<void> received;
    {
        // The caller's text is gone while the window opens the side page.
        const QString text = QStringLiteral("hello ") + QString::number(42);
        // Joined at run time so that the characters live on the heap. A plain QStringLiteral
        // points to static data that outlives the block, and a reference kept too long would go
        // unnoticed.
        received = chat().receive(1, text);
    }
    // Shows that receive really is waiting at this point; otherwise the test would prove nothing
    // about the text.
    ASSERT_FALSE(received.isFinished());
    window_.pending->finish();
    ASSERT_TRUE(waitFor(received));
    const MessageBody* body = chat().conversation(MessageKey(QStringLiteral("A"), 1));
    ASSERT_TRUE(body);
    ASSERT_EQ(body->chatMessages.size(), 1);
    EXPECT_EQ(body->chatMessages.front().text, QStringLiteral("hello 42"));
}

TEST_F(CmModelsTest, TheSidePageTogglesOneAtATime)
{
    window_.holdResize = true;
    auto first = chat().toggleCMSidePage();
    EXPECT_TRUE(chat().sidePageBusy());
    auto second = chat().toggleCMSidePage();
    EXPECT_TRUE(second.isFinished()) << "dropped while the first runs";
    window_.pending->finish();
    ASSERT_TRUE(waitFor(first));
    EXPECT_TRUE(chat().isShowCMSidePage());
    EXPECT_FALSE(chat().sidePageBusy());
    // A single width, 700, shows that the dropped toggle never reached the window.
    EXPECT_EQ(window_.widths, std::vector<int>{700});
    auto closing = chat().toggleCMSidePage();
    // Finishes the resize that the closing toggle asked for. This relies on the toggle calling the
    // window before it returns, because pending would otherwise still be the first promise,
    // already finished.
    window_.pending->finish();
    ASSERT_TRUE(waitFor(closing));
    EXPECT_FALSE(chat().isShowCMSidePage());
    EXPECT_EQ(window_.widths, (std::vector<int>{700, 300}));
}

TEST(ClickGuard, OnlyAClickMoreThan120MsAfterTheCoresRemoteClickActs)
{
    struct Row {
        qint64 gap;
        bool acts;
    };
    // The rows sit around the limit: a gap of exactly 120 ms still counts as remote and 121 is the
    // first that acts.
    const Row rows[] = {{119, false}, {120, false}, {121, true}, {0, false}, {100000, true}};
    for (const Row& row : rows) {
        EXPECT_EQ(clickWasLocal(1'000'000 + row.gap, 1'000'000.0), row.acts) << row.gap;
    }
}

TEST_F(CmModelsTest, TheClickGuardAsksTheCoreUnlessRemoteModificationIsAllowed)
{
    CmClickGuard guard(engine_);
    // Separate from the fixture's clock, where the admitted clients' minimise waits are pending,
    // so a count of 1 here can only be the guard's own timer.
    test::FakeScheduler guardClock;
    guard.setScheduler(&guardClock);
    play({connect(1, "A", "Ann", true), step("remote_input", {{QStringLiteral("id"), 1}, {QStringLiteral("on"), true}}),
          connect(2, "B", "Bob", true)});
    ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
    struct Row {
        int id;
        bool acts;
    };
    // The script turned remote input on for client 1 only, so a click on its entry is refused
    // while the same click for client 2 goes through.
    for (const Row row : {Row{1, false}, Row{2, true}}) {
        bool acted = false;
        guard.check(row.id, [&] { acted = true; });
        ASSERT_TRUE(waitUntil([&] { return guardClock.pending() == 1; }));
        // 119 and then 1 more make exactly 120 ms, which pins the moment when the guard goes on to
        // ask the core.
        guardClock.advance(119);
        EXPECT_FALSE(acted) << "not before 120 ms";
        guardClock.advance(1);
        // Answered after the guard's own question, whose answer it then has.
        ASSERT_TRUE(waitFor(core().cmGetClickTime()));
        // In the refused row this condition holds at once, so the call above is what gives a
        // wrongly accepted click the time to show itself.
        ASSERT_TRUE(waitUntil([&] { return acted || !row.acts; }));
        EXPECT_EQ(acted, row.acts) << "client " << row.id;
    }
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y"))));
    bool acted = false;
    // Client 1 was refused above. With the option set it acts before check returns, with no timer
    // to advance and no answer to wait for.
    guard.check(1, [&] { acted = true; });
    EXPECT_TRUE(acted) << "at once";
}

// Adds two file transfer clients. The log of client 1 is the one under test, while client 2's tab
// is in front, so new rows count as unread for client 1.
class FileLogTest : public CmModelsTest {
protected:
    void SetUp() override
    {
        CmModelsTest::SetUp();
        play({connect(1, "A", "Ann", true, "file"), connect(2, "B", "Bob", true, "file")});
        ASSERT_TRUE(waitUntil([&] { return server().clients().size() == 2; }));
        // The model reads nowMs_ at each call, so a test moves time on by assigning to it.
        files().setClock([this] { return nowMs_; });
        files().updateCurrentClientId(1);
        // The later helpers follow the log's pointer without a check, so SetUp waits until it
        // exists.
        ASSERT_TRUE(waitUntil([&] { return files().currentClientLogs() != nullptr; }));
        server().jumpTo(2);
    }
    CmFileModel& files() { return global().cmFileModel(); }
    void report(const char* kind, const QJsonValue& value)
    {
        // Text goes through unchanged, which lets a test send broken JSON; arrays and objects are
        // written out as JSON first.
        const QString text = value.isString() ? value.toString()
                                              : QString::fromUtf8(value.isArray()
                                                                      ? QJsonDocument(value.toArray()).toJson()
                                                                      : QJsonDocument(value.toObject()).toJson());
        files().onFileTransferLog({{QLatin1String(kind), text}});
    }
    const QList<CmFileLog>& rows() { return files().logOf(1)->rows; }
    int unread() { return server().clientOf(1)->unreadChatMessageCount->value(); }
    qint64 nowMs_ = 0;
};

TEST_F(FileLogTest, TransferReportsBecomeRows)
{
    struct Row {
        const char* name;
        QJsonObject job;
        JobState state;
        qint64 finished;
        QString display;
    };
    // Fills in what the cases share: connection 1, a path and a total of 100. Against that total,
    // 50 is in progress and 500 is cut to 100 and counts as done.
    const auto job = [](QJsonObject o) {
        o.insert(QStringLiteral("connId"), 1);
        o.insert(QStringLiteral("path"), QStringLiteral("/tmp/a"));
        o.insert(QStringLiteral("totalSize"), 100);
        return o;
    };
    // The state and the displayed word can differ: a cancelled or skipped job is done but reads
    // "Skipped". Each case has an id of its own, because a repeated id would update a row instead
    // of adding one.
    const Row cases[] = {
        {"nothing done yet", job({{QStringLiteral("id"), 1}}), JobState::none, 0, QStringLiteral("Waiting")},
        {"half way", job({{QStringLiteral("id"), 2}, {QStringLiteral("finishedSize"), 50}}), JobState::inProgress, 50,
         QStringLiteral("Transfer file")},
        {"more than the total is clamped",
         job({{QStringLiteral("id"), 3}, {QStringLiteral("finishedSize"), 500}}), JobState::done, 100,
         QStringLiteral("Finished")},
        {"cancelled", job({{QStringLiteral("id"), 4}, {QStringLiteral("cancel"), true}}), JobState::done, 0,
         QStringLiteral("Skipped")},
        {"skipped", job({{QStringLiteral("id"), 5}, {QStringLiteral("error"), QStringLiteral("skipped")}}),
         JobState::done, 0, QStringLiteral("Skipped")},
        {"failed", job({{QStringLiteral("id"), 6}, {QStringLiteral("error"), QStringLiteral("disk full")}}),
         JobState::error, 0, QStringLiteral("Error")},
        {"an id as text", job({{QStringLiteral("id"), QStringLiteral("12")}, {QStringLiteral("done"), true}}),
         JobState::done, 0, QStringLiteral("Finished")},
    };
    int expectedRows = 0;
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        report("transfer", row.job);
        ++expectedRows;
        ASSERT_EQ(rows().size(), expectedRows);
        const CmFileLog& r = rows().back();
        EXPECT_EQ(r.state, row.state);
        EXPECT_EQ(r.finishedSize, row.finished);
        EXPECT_EQ(r.display(), row.display);
        EXPECT_EQ(r.action, CmFileAction::localToRemote);
    }
    // The id arrived as the text "12" and must be read as the number.
    EXPECT_EQ(rows().back().id, 12);
    EXPECT_EQ(unread(), expectedRows) << "each new row counts while the log is not shown";

    // A list updates each job in order; a repeated id updates its row.
    report("transfer", QJsonArray{job({{QStringLiteral("id"), 1}, {QStringLiteral("finishedSize"), 100},
                                       {QStringLiteral("isRemote"), true}}),
                                  job({{QStringLiteral("finishedSize"), 1}})});
    // Job 1 is row 0, which was waiting until now. The repeated id changes it in place, and
    // isRemote turns its direction round.
    EXPECT_EQ(rows()[0].state, JobState::done);
    EXPECT_EQ(rows()[0].action, CmFileAction::remoteToLocal);
    EXPECT_EQ(rows().back().id, 0) << "a missing id reads as 0";
    report("transfer", QStringLiteral("{broken"));
    report("transfer", QJsonObject{{QStringLiteral("connId"), 7}, {QStringLiteral("id"), 1}});
    // Seven cases and the job without an id make eight rows. Neither the broken text nor the
    // report for connection 7 may add one to client 1's log.
    EXPECT_EQ(rows().size(), expectedRows + 1);
}

TEST_F(FileLogTest, SpeedIsBytesOverTheSecondsSinceTheRowsLastUpdate)
{
    // The finished size stays at 10 of a large total, so the row is never done and only the
    // transferred count and the clock drive the speed.
    const auto job = [](qint64 transferred) {
        return QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("id"), 1},
                           {QStringLiteral("totalSize"), 1 << 20}, {QStringLiteral("finishedSize"), 10},
                           {QStringLiteral("transferred"), transferred}};
    };
    nowMs_ = 1000;
    report("transfer", job(1000)); // the first speed update: the row starts now
    EXPECT_EQ(rows()[0].speed, 0);
    nowMs_ = 1500;
    // Half a second after the last update is too soon, so the starting point stays at 1000 bytes
    // and 1000 ms.
    report("transfer", job(5000));
    EXPECT_EQ(rows()[0].speed, 0) << "within a second of the last update";
    nowMs_ = 3000;
    report("transfer", job(9000));
    // From 1000 to 9000 bytes and from 1000 to 3000 ms gives 8000 / 2 = 4000. Had the report at
    // 1500 ms moved the starting point, it would be 4000 / 1.5, about 2667.
    EXPECT_DOUBLE_EQ(rows()[0].speed, 4000.0) << "8000 bytes over two seconds";
}

TEST_F(FileLogTest, RemovingAFolderDropsTheRemovalsInsideIt)
{
    const auto removal = [](const char* path, bool dir) {
        return QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("id"), 3},
                           {QStringLiteral("path"), QLatin1String(path)}, {QStringLiteral("dir"), dir}};
    };
    // Two paths lie inside /d, one for each separator. "/dx/c" merely begins with the same
    // letters, and "/d" is the path itself, not something inside it. All four share id 3 and still
    // get a row each, so removals are not merged by id.
    for (const char* path : {"/d/a", "/d\\b", "/dx/c", "/d"}) {
        report("remove", removal(path, false));
    }
    report("create_dir", QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("path"), QStringLiteral("/d/n")}});
    report("rename", QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("path"), QStringLiteral("/r")},
                                 {QStringLiteral("newName"), QStringLiteral("s")}});
    // Four removals, one new folder and one rename, each counted once.
    ASSERT_EQ(unread(), 6);
    report("remove", removal("/d", true));
    QStringList paths;
    for (const CmFileLog& r : rows()) {
        paths << r.path;
    }
    // The new folder "/d/n" stays although it lies inside /d, since it is not a removal. The
    // folder's own row goes to the end, after the rename.
    EXPECT_EQ(paths, (QStringList{"/dx/c", "/d", "/d/n", "/r -> s", "/d"}))
        << "only removals inside the folder, by either separator";
    // A dropped row takes its unread count with it: 6 less the two dropped, plus the folder's own
    // row, is 5.
    EXPECT_EQ(unread(), 6 - 2 + 1);
}

TEST_F(FileLogTest, NothingCountsWhileTheClientsLogIsShown)
{
    // Both conditions are set up here: client 1's tab is selected and the side page is open on its
    // log. The rows are still added; they just do not count as unread.
    server().jumpTo(1);
    ASSERT_TRUE(waitFor(chat().toggleCMFilePage()));
    ASSERT_TRUE(chat().isShowCMSidePage());
    report("create_dir", QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("path"), QStringLiteral("/n")}});
    report("transfer", QJsonObject{{QStringLiteral("connId"), 1}, {QStringLiteral("id"), 1}});
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(unread(), 0);
}

} // namespace
} // namespace app
