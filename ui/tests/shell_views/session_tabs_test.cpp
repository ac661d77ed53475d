// The tabs of the session windows over the stand-in core, on offscreen
// widgets: each kind's answers to other windows (malformed ones fail and add
// no tab), a remote window's second tab and hand-over, the repeated-peer
// rules, the close rules and the connection icon's tooltip.

#include "pages/session/remote_tab_page.h"
#include "tests/menu_lines.h"
#include "tests/stand_in_sessions.h"

#include "models/session/shared_state.h"
#include "pages/session/remote_page.h"
#include "pages/terminal/terminal_tab_page.h"
#include "pages/tools/tool_tab_page.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/session/session_objects.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "stand_in_core.h"
#include "core/stand_in.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

// Waits until the future ends, with or without a result, and answers false when waitUntil() gives
// up first.
template <class T> bool finished(const QFuture<T>& f)
{
    return waitUntil([&] { return f.isFinished(); });
}

// waitForFinished() throws again the exception a failed future holds, and that is the sign looked
// for. A future still running when the wait ends counts as not failed, so a call that hangs cannot
// pass for one that fails.
template <class T> bool failed(QFuture<T> f)
{
    if (!finished(f)) {
        return false;
    }
    try {
        f.waitForFinished();
        return false;
    } catch (...) {
        return true;
    }
}

// A future that failed or gave no value has a result count of 0, and result() must not be asked of
// it; the caller then gets an invalid QVariant. The check is an EXPECT because ASSERT needs a
// function that returns void.
QVariant answerOf(QFuture<QVariant> f)
{
    EXPECT_TRUE(finished(f));
    return f.resultCount() > 0 ? f.result() : QVariant();
}

class SessionTabsTest : public ::testing::Test {
protected:
    // A window of the kind for the peer, shown, with its first tab.
    void open(WindowType type, const QString& peer, DesktopType role)
    {
        // The role and the device information go in before init(), and the page is built once
        // init() has ended.
        engine_->registry().get<WindowRole>().setRole(role);
        engine_->registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        auto started = engine_->registry().get<PlatformFFI>().init(sessionWindowKind(type)->appType, 1);
        // A failed ASSERT leaves open() alone and not the test, which then runs on without a
        // window.
        ASSERT_TRUE(finished(started));
        RoleDecision decision;
        decision.kind = sessionWindowKind(type);
        decision.windowId = 1;
        decision.argument = {{QStringLiteral("type"), static_cast<int>(type)},
                             {QStringLiteral("id"), peer},
                             {QStringLiteral("windowId"), 1},
                             {QStringLiteral("isRDP"), false}};
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 600);
        auto* layout = new QVBoxLayout(window_.get());
        // The layout makes the page a child of the window, so resetting window_ deletes the page
        // too.
        layout->addWidget(decision.kind->page(*engine_, decision));
        window_->show();
        engine_->setView(window_.get());
    }

    // The window goes as its user closes it: its tabs first, then, once the
    // sessions their pages close are closed, the window and its engine.
    void closeWindow()
    {
        // Both pointers are empty after a run, so a test may call this itself and TearDown() can
        // call it again.
        if (engine_) {
            EXPECT_TRUE(test::closeTabsAndTheirSessions(*engine_)) << "sessions still open after their tabs closed";
        }
        // The pages were built with a reference to the engine, so they have to go before it.
        window_.reset();
        engine_.reset();
    }
    void TearDown() override { closeWindow(); }

    DesktopTabController& tabs() { return engine_->registry().require<DesktopTabController>(); }

    // The first tabs state found in the registry takes the call. Remote desktop and camera windows
    // have a RemoteTabsState and terminal windows a TerminalTabsState; the others fall through to
    // ToolTabsState, as a port forward window does.
    QFuture<QVariant> call(const QString& method, const QVariant& arguments)
    {
        if (auto remote = engine_->registry().find<RemoteTabsState>()) {
            return remote->handleCall(method, arguments, 0);
        }
        if (auto terminal = engine_->registry().find<TerminalTabsState>()) {
            return terminal->handleCall(method, arguments, 0);
        }
        return engine_->registry().require<ToolTabsState>().handleCall(method, arguments, 0);
    }

    // Declared first, so it is there before the engine is built and goes after it.
    test_support::TempHome home_;
    std::unique_ptr<engine::Engine> engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
    std::unique_ptr<QWidget> window_;
};

struct MalformedCall {
    const char* name;
    WindowType kind;
    const char* method;
    // A QVariant and not text, because a row may send a map or a number where JSON text is due.
    QVariant arguments;
};

// gtest prints a parameter with this when a test fails; without it the struct would appear as
// bytes.
std::ostream& operator<<(std::ostream& out, const MalformedCall& c)
{
    return out << c.name;
}

// SessionTabsTest is a ::testing::Test already, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class MalformedCalls : public SessionTabsTest, public ::testing::WithParamInterface<MalformedCall> {};

TEST_P(MalformedCalls, FailTheCallAndAddNoTab)
{
    const MalformedCall& c = GetParam();
    const std::map<WindowType, DesktopType> roles = {{WindowType::RemoteDesktop, DesktopType::remote},
                                                     {WindowType::ViewCamera, DesktopType::viewCamera},
                                                     {WindowType::FileTransfer, DesktopType::fileTransfer},
                                                     {WindowType::PortForward, DesktopType::portForward},
                                                     {WindowType::Terminal, DesktopType::terminal}};
    open(c.kind, QStringLiteral("111"), roles.at(c.kind));
    // Read after open() and checked for one key below, since two empty lists would compare equal
    // as well.
    const QStringList before = tabs().keys();
    EXPECT_TRUE(failed(call(QString::fromLatin1(c.method), c.arguments)));
    EXPECT_EQ(tabs().keys(), before);
    EXPECT_EQ(before.size(), 1);
}

// Calls between windows carry their JSON as text, so a QVariant holding a QString is the normal
// form of an argument.
QVariant text(const char* s)
{
    return QString::fromLatin1(s);
}

// Rows that name peer 222 ask for a tab that is not there yet, so a call let through by mistake
// would add one. Rows with peer 111 name the open tab, so what fails them is the field that is
// missing or of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    EachKind, MalformedCalls,
    ::testing::Values(
        MalformedCall{"remote_not_text", WindowType::RemoteDesktop, "new_remote_desktop",
                      QVariantMap{{QStringLiteral("id"), QStringLiteral("222")}}},
        MalformedCall{"remote_not_json", WindowType::RemoteDesktop, "new_remote_desktop", text("{id: 222")},
        MalformedCall{"remote_no_id", WindowType::RemoteDesktop, "new_remote_desktop", text("{}")},
        MalformedCall{"remote_numeric_id", WindowType::RemoteDesktop, "new_remote_desktop", text(R"({"id": 222})")},
        MalformedCall{"remote_text_display", WindowType::RemoteDesktop, "new_remote_desktop",
                      text(R"({"id": "222", "display": "1"})")},
        MalformedCall{"remote_bad_session_id", WindowType::RemoteDesktop, "new_remote_desktop",
                      text(R"({"id": "222", "session_id": "not-a-uuid"})")},
        MalformedCall{"remote_active_session_not_text", WindowType::RemoteDesktop, "active_session", QVariant(5)},
        MalformedCall{"remote_display_session_no_display", WindowType::RemoteDesktop, "active_display_session",
                      text(R"({"id": "111"})")},
        MalformedCall{"remote_cached_data_no_close", WindowType::RemoteDesktop, "get_cached_session_data",
                      text(R"({"id": "111"})")},
        MalformedCall{"camera_no_id", WindowType::ViewCamera, "new_view_camera", text(R"({"connToken": "t"})")},
        MalformedCall{"camera_fraction_display", WindowType::ViewCamera, "new_view_camera",
                      text(R"({"id": "222", "display": 1.5})")},
        MalformedCall{"file_transfer_array", WindowType::FileTransfer, "new_file_transfer", text(R"(["222"])")},
        MalformedCall{"file_transfer_null_id", WindowType::FileTransfer, "new_file_transfer", text(R"({"id": null})")},
        MalformedCall{"port_forward_no_rdp_flag", WindowType::PortForward, "new_port_forward",
                      text(R"({"id": "222"})")},
        MalformedCall{"port_forward_text_rdp_flag", WindowType::PortForward, "new_port_forward",
                      text(R"({"id": "222", "isRDP": "false"})")},
        MalformedCall{"terminal_text_terminal_id", WindowType::Terminal, "new_terminal",
                      text(R"({"id": "111", "terminalId": "2"})")},
        MalformedCall{"terminal_no_id", WindowType::Terminal, "new_terminal", text(R"({"terminalId": 2})")}),
    [](const ::testing::TestParamInfo<MalformedCall>& row) { return std::string(row.param.name); });

// Failing and not knowing a call are told apart here: a method from another kind's list ends
// without an exception and with an invalid QVariant, even when its arguments are well formed.
TEST_F(SessionTabsTest, EachKindAnswersACallOfAnotherListWithNothingAndKeepsItsTabs)
{
    const struct {
        WindowType kind;
        DesktopType role;
        const char* method;
        QVariant arguments;
    } rows[] = {
        {WindowType::RemoteDesktop, DesktopType::remote, "no_such_call", QVariant()},
        {WindowType::RemoteDesktop, DesktopType::remote, "new_view_camera", text(R"({"id": "222"})")},
        {WindowType::RemoteDesktop, DesktopType::remote, "restore_terminal_sessions", text(R"({"persistent_sessions": [2]})")},
        {WindowType::ViewCamera, DesktopType::viewCamera, "new_remote_desktop", text(R"({"id": "222"})")},
        {WindowType::FileTransfer, DesktopType::fileTransfer, "active_session", text("111")},
        {WindowType::PortForward, DesktopType::portForward, "new_file_transfer", text(R"({"id": "222"})")},
        {WindowType::Terminal, DesktopType::terminal, "get_remote_list", QVariant()},
        {WindowType::Terminal, DesktopType::terminal, "set_fullscreen", text("true")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        // A window of its own for each row, the old one gone first as at the end of a test.
        closeWindow();
        engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
        open(row.kind, QStringLiteral("111"), row.role);
        const QStringList before = tabs().keys();
        // A remote window sets its remote count after a call of no list, as
        // after the calls that change its tabs.
        ObservableInt* count = RemoteCountState::find(*engine_);
        if (count) {
            // The window has one tab, so 7 is a value it would not have by itself; reading 1
            // afterwards shows that the call set the count again.
            count->setValue(7);
        }
        QFuture<QVariant> reply = call(QString::fromLatin1(row.method), row.arguments);
        ASSERT_TRUE(finished(reply));
        EXPECT_FALSE(failed(reply));
        EXPECT_FALSE(answerOf(reply).isValid());
        EXPECT_EQ(tabs().keys(), before);
        if (count) {
            EXPECT_EQ(count->value(), 1);
        }
    }
}

TEST_F(SessionTabsTest, ASecondRemoteTabKeepsTheFirstPageAndAnswersForBoth)
{
    open(WindowType::RemoteDesktop, QStringLiteral("111"), DesktopType::remote);
    // Kept as an address to compare with: a page built anew would be another object.
    QObject* firstPage = tabs().widget(QStringLiteral("111"));
    ASSERT_NE(firstPage, nullptr);

    EXPECT_TRUE(answerOf(call(QStringLiteral("new_remote_desktop"), text(R"({"id": "222"})"))).isNull());
    EXPECT_EQ(tabs().keys(), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(tabs().widget(QStringLiteral("111")), firstPage) << "adding a tab builds no other page";
    ASSERT_NE(RemoteCountState::find(*engine_), nullptr);
    EXPECT_EQ(RemoteCountState::find(*engine_)->value(), 2);

    // A repeated peer only selects its tab.
    QObject* secondPage = tabs().widget(QStringLiteral("222"));
    // Back to the first tab, or the repeated call would have no selection to change.
    tabs().jumpTo(0);
    // The future is not waited for: the tab is selected before handleCall() returns.
    call(QStringLiteral("new_remote_desktop"), text(R"({"id": "222"})"));
    EXPECT_EQ(tabs().length(), 2);
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(tabs().widget(QStringLiteral("222")), secondPage);

    // Peers are joined by commas in the order of the tabs.
    EXPECT_EQ(answerOf(call(QStringLiteral("get_remote_list"), QVariant())).toString(), QStringLiteral("111,222"));
    auto* first = qobject_cast<SessionPage*>(firstPage);
    auto* second = qobject_cast<SessionPage*>(secondPage);
    ASSERT_TRUE(first && second);
    // The form is peer, comma, session id without braces, with a semicolon between tabs.
    EXPECT_EQ(answerOf(call(QStringLiteral("get_session_id_list"), QVariant())).toString(),
              QStringLiteral("111,") + first->session().sessionId().toString(QUuid::WithoutBraces) +
                  QStringLiteral(";222,") + second->session().sessionId().toString(QUuid::WithoutBraces));

    EXPECT_EQ(answerOf(call(QStringLiteral("active_session"), text("111"))), QVariant(true));
    EXPECT_EQ(tabs().selectedIndex(), 0);
    // 11 is the beginning of 111 but no peer with a tab, so it must not match and must leave the
    // selection alone.
    EXPECT_EQ(answerOf(call(QStringLiteral("active_session"), text("11"))), QVariant(false));
    EXPECT_EQ(tabs().selectedIndex(), 0);
}

TEST_F(SessionTabsTest, AHandedOverTabGoesWithoutEndingItsSession)
{
    // Made before the window, so it also has the lines printed while the tabs open and close.
    test::UiLog printed;
    open(WindowType::RemoteDesktop, QStringLiteral("111"), DesktopType::remote);
    call(QStringLiteral("new_remote_desktop"), text(R"({"id": "222"})"));
    ASSERT_EQ(tabs().length(), 2);

    EXPECT_TRUE(answerOf(call(QStringLiteral("get_cached_session_data"), text(R"({"id": "333", "close": true})")))
                    .isNull());
    EXPECT_EQ(tabs().length(), 2) << "no tab of the peer: nothing closes";

    // Taken just before the hand-over, so the comparison below counts the calls it causes and no
    // earlier ones.
    const int closesBefore = test::coreCallCount("session_close");
    const std::shared_ptr<FFI> handedOver = engine_->registry().get<SessionObjects>().find(QStringLiteral("222"));
    ASSERT_TRUE(handedOver);
    // Copied now, because the registry forgets the session with the tab while the core keeps it
    // open; the last line closes it by this id.
    const QUuid handedOverId = handedOver->sessionId();
    const QVariant data =
        answerOf(call(QStringLiteral("get_cached_session_data"), text(R"({"id": "222", "close": true})")));
    ASSERT_FALSE(data.isNull());
    EXPECT_TRUE(data.toString().contains(QStringLiteral("\"peerInfo\""))) << data.toString().toStdString();
    EXPECT_EQ(tabs().keys(), QStringList{QStringLiteral("111")});
    // The model closes after its tab has gone. Without this wait the count could be read before a
    // session_close that comes late.
    ASSERT_TRUE(waitUntil([&] { return printed.contains(QStringLiteral("model 222 closed")); }));
    EXPECT_EQ(test::coreCallCount("session_close"), closesBefore) << "the window that takes it keeps the session";
    EXPECT_FALSE(engine_->registry().get<SessionObjects>().find(QStringLiteral("222")));
    // No window takes it here; the one that would closes it in the end.
    EXPECT_TRUE(finished(coreOf(*engine_).sessionClose(handedOverId)));
}

TEST_F(SessionTabsTest, ARepeatedPeerSelectsItsFileTransferTabButIsOnlyLoggedForPortForward)
{
    struct Row {
        WindowType kind;
        DesktopType role;
        const char* method;
        const char* second;
        // Index 1 when the repeated call moves to the tab of 222, 0 when it leaves the first tab
        // selected.
        int selectedAfterRepeat;
        const char* printed;
    };
    for (const Row& row :
         {Row{WindowType::FileTransfer, DesktopType::fileTransfer, "new_file_transfer", R"({"id": "222"})", 1,
              "[FileTransfer] call new_file_transfer"},
          Row{WindowType::PortForward, DesktopType::portForward, "new_port_forward", R"({"id": "222", "isRDP": true})",
              0, "port forward 222 exists"}}) {
        SCOPED_TRACE(row.method);
        // A window of its own for each row, the old one gone first as at the end of a test.
        closeWindow();
        engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
        // Inside the loop and after closeWindow(), so the lines of the row before are not in it.
        test::UiLog printed;
        open(row.kind, QStringLiteral("111"), row.role);
        call(QString::fromLatin1(row.method), text(row.second));
        ASSERT_EQ(tabs().length(), 2);
        // Goes through both tabs and ends on the first, whatever was selected, so the index after
        // the repeat tells what the repeat did.
        tabs().jumpTo(1);
        tabs().jumpTo(0);
        call(QString::fromLatin1(row.method), text(row.second));
        EXPECT_EQ(tabs().length(), 2);
        EXPECT_EQ(tabs().selectedIndex(), row.selectedAfterRepeat);
        EXPECT_TRUE(printed.contains(QString::fromLatin1(row.printed)));
        // The engine stays set, so the next closeWindow() still runs its check for open sessions
        // on it.
        window_.reset();
    }
}

TEST_F(SessionTabsTest, LogLinesLeaveOutPasswordsAndConnectionTokens)
{
    test::UiLog printed;
    open(WindowType::ViewCamera, QStringLiteral("111"), DesktopType::viewCamera);
    call(QStringLiteral("new_view_camera"),
         text(R"({"id": "222", "password": "hunter2", "connToken": "tok-secret"})"));
    // Shows that the call with the secrets was logged at all; otherwise the loop below would pass
    // on a silent log.
    EXPECT_TRUE(printed.contains(QStringLiteral("[View Camera Page] call new_view_camera with args ")));
    EXPECT_EQ(tabs().length(), 2);
    EXPECT_TRUE(answerOf(call(QStringLiteral("new_remote_desktop"), text(R"({"id": "333"})"))).isNull());
    EXPECT_EQ(tabs().length(), 2) << "a camera window takes no remote-desktop tab";
    for (const QString& line : printed.lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("hunter2")) || line.contains(QStringLiteral("tok-secret")))
            << line.toStdString();
    }
}

TEST_F(SessionTabsTest, ClosingSeveralTabsAsksUnlessTurnedOffAndNeverForPortForward)
{
    struct Row {
        WindowType kind;
        DesktopType role;
        const char* method;
        const char* second;
    };
    std::filesystem::create_directories(core::stateDirectory());
    // The option must be on disk before a row builds its engine. The stream is a temporary, so the
    // file is written out and closed at the end of this statement.
    std::ofstream(core::stateDirectory() / "state.json") << R"({"local_options": {"enable-confirm-closing-tabs": "N"}})";
    for (const Row& row : {Row{WindowType::RemoteDesktop, DesktopType::remote, "new_remote_desktop", R"({"id": "222"})"},
                           Row{WindowType::PortForward, DesktopType::portForward, "new_port_forward",
                               R"({"id": "222", "isRDP": false})"}}) {
        SCOPED_TRACE(row.method);
        // A window of its own for each row, the old one gone first as at the end of a test.
        closeWindow();
        engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
        open(row.kind, QStringLiteral("111"), row.role);
        call(QString::fromLatin1(row.method), text(row.second));
        ASSERT_EQ(tabs().length(), 2);
        QFuture<bool> mayClose = engine_->registry().find<RemoteTabsState>()
                                     ? engine_->registry().require<RemoteTabsState>().handleWindowCloseButton()
                                     : engine_->registry().require<ToolTabsState>().handleWindowCloseButton();
        // Looked at without waiting: a question would leave the future open until someone answered
        // it.
        ASSERT_TRUE(mayClose.isFinished()) << "nothing is asked";
        EXPECT_TRUE(mayClose.result());
        // The tabs are gone by the time the future holds true, not later with the window.
        EXPECT_EQ(tabs().length(), 0);
        window_.reset();
    }
}

// The counter stands at 2 after the first tab. Restoring terminal 5 raises it to 5 + 1 = 6;
// restoring 3 and 1 would call for 4 at most and leaves it there, so the next new terminal is 6.
TEST_F(SessionTabsTest, TerminalIdsComeFromOneCounterThatExplicitIdsOnlyPassWhenRestored)
{
    open(WindowType::Terminal, QStringLiteral("123"), DesktopType::terminal);
    auto& terminal = engine_->registry().require<TerminalTabsState>();
    EXPECT_EQ(tabs().keys(), QStringList{QStringLiteral("123_1")});
    EXPECT_EQ(tabs().tabs().first().label, QStringLiteral("123 #1"));

    call(QStringLiteral("new_terminal"), text(R"({"id": "123", "terminalId": 5})"));
    EXPECT_EQ(tabs().keys().last(), QStringLiteral("123_5"));
    EXPECT_EQ(terminal.nextTerminalId(), 2) << "an explicit id of a request leaves the counter";

    QFuture<void> restored = terminal.restoreSessions(QStringLiteral(R"({"persistent_sessions": [5]})"));
    ASSERT_TRUE(finished(restored));
    EXPECT_EQ(tabs().length(), 2) << "terminal 5 is open: only selected";
    EXPECT_EQ(terminal.nextTerminalId(), 6);

    test::UiLog printed;
    // The ids are handled in rising order, and the text x is passed over.
    restored = terminal.restoreSessions(QStringLiteral(R"({"persistent_sessions": [3, "x", 1]})"));
    // Checked before the future is waited for: terminal 1 is open and is selected at once, while
    // the tab for 3 comes later.
    EXPECT_EQ(tabs().keys(), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_5")}))
        << "terminal 1 first, only selected";
    EXPECT_EQ(tabs().selectedIndex(), 0);
    ASSERT_TRUE(finished(restored));
    EXPECT_EQ(tabs().keys().last(), QStringLiteral("123_3"));
    EXPECT_EQ(terminal.nextTerminalId(), 6);

    terminal.addNewTerminalForCurrentPeer();
    EXPECT_EQ(tabs().keys().last(), QStringLiteral("123_6"));

    // Valid JSON, but an array where an object is due, which is logged like a parsing error.
    terminal.restoreSessions(QStringLiteral("[1]"));
    EXPECT_TRUE(printed.contains(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));
}

TEST_F(SessionTabsTest, TerminalActiveSessionMatchesTheSelectedTabsWholePeer)
{
    open(WindowType::Terminal, QStringLiteral("123"), DesktopType::terminal);
    struct Row {
        const char* peer;
        bool answer;
    };
    // 12 and 1234 differ from the peer by one character, and 123_1 is the key of the tab, not the
    // peer.
    for (const Row& row : {Row{"123", true}, Row{"12", false}, Row{"123_1", false}, Row{"1234", false}}) {
        EXPECT_EQ(answerOf(call(QStringLiteral("active_session"), text(row.peer))), QVariant(row.answer)) << row.peer;
    }
    // The new tab becomes the selected one, so 123 still has a tab but no longer matches.
    call(QStringLiteral("new_terminal"), text(R"({"id": "456"})"));
    EXPECT_EQ(answerOf(call(QStringLiteral("active_session"), text("123"))), QVariant(false))
        << "only the selected tab counts";
}

TEST_F(SessionTabsTest, TerminalShortcutsComeBeforeThePageAndPassOnWhatTheyDoNotTake)
{
    open(WindowType::Terminal, QStringLiteral("123"), DesktopType::terminal);
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    // A shortcut can be taken without changing anything: Alt and Right on the last tab is consumed
    // and stays at 2, while Alt and 5 with three tabs is passed on. In the last row tab 123_2 is
    // selected, so it is the one removed, and 123_1 becomes selected.
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // True when the shortcut took the key, so the focused widget does not see it.
        bool consumed;
        QStringList keysAfter;
        int selectedAfter;
    };
    const QString t1 = QStringLiteral("123_1"), t2 = QStringLiteral("123_2"), t3 = QStringLiteral("123_3");
    // Each row starts where the one before left off.
    const Row rows[] = {
        {"command W with one tab", Qt::Key_W, command, false, {t1}, 0},
        {"command T", Qt::Key_T, command, true, {t1, t2}, 1},
        {"command T again", Qt::Key_T, command, true, {t1, t2, t3}, 2},
        {"option right at the last", Qt::Key_Right, Qt::AltModifier, true, {t1, t2, t3}, 2},
        {"command 1", Qt::Key_1, Qt::AltModifier, true, {t1, t2, t3}, 0},
        {"option left at the first", Qt::Key_Left, Qt::AltModifier, true, {t1, t2, t3}, 0},
        {"option right", Qt::Key_Right, Qt::AltModifier, true, {t1, t2, t3}, 1},
        {"command 5 with three tabs", Qt::Key_5, Qt::AltModifier, false, {t1, t2, t3}, 1},
        {"plain T", Qt::Key_T, Qt::NoModifier, false, {t1, t2, t3}, 1},
        {"command W", Qt::Key_W, command, true, {t1, t3}, 0},
    };
    // The keys go to a widget inside the window that has the focus.
    auto* focused = new QLineEdit(window_.get());
    window_->layout()->addWidget(focused);
    int reachedThePage = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        // Counts key presses alone, as other events reach the widget too, and returns false so
        // that the widget still gets them.
        bool eventFilter(QObject*, QEvent* e) override
        {
            *count += e->type() == QEvent::KeyPress;
            return false;
        }
    } counter(&reachedThePage);
    focused->installEventFilter(&counter);
    for (const Row& r : rows) {
        QKeyEvent event(QEvent::KeyPress, r.key, r.modifiers);
        const int before = reachedThePage;
        // sendEvent() returns after the delivery, so the row can be checked at once.
        QApplication::sendEvent(focused, &event);
        EXPECT_EQ(reachedThePage - before, r.consumed ? 0 : 1) << r.name;
        EXPECT_EQ(tabs().keys(), r.keysAfter) << r.name;
        EXPECT_EQ(tabs().selectedIndex(), r.selectedAfter) << r.name;
    }
}

// The shortcut only removes the tab: a shell the peer keeps can be taken
// up again later. The tab's close button ends the shell first.
TEST_F(SessionTabsTest, TerminalCommandWRemovesTheTabAndLeavesItsShellRunning)
{
    // Written before open(), so the answers are there when the session starts.
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    open(WindowType::Terminal, QStringLiteral("123"), DesktopType::terminal);
    auto* focused = new QLineEdit(window_.get());
    window_->layout()->addWidget(focused);
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, command);
        QApplication::sendEvent(focused, &event);
    };
    // Both terminals have to be open first; one that was not might have nothing to close, and a
    // count of 0 would then prove little.
    const auto bothOpened = [&] {
        const auto session = engine_->registry().get<TerminalConnectionManager>().getExistingConnection(QStringLiteral("123"));
        // No connection or a model short means not yet, not a failure: waitUntil() asks again.
        if (!session || session->terminalModels().size() != 2) {
            return false;
        }
        for (const auto& [id, model] : session->terminalModels()) {
            if (!model->isOpened()) {
                return false;
            }
        }
        return true;
    };
    press(Qt::Key_T);
    ASSERT_EQ(tabs().length(), 2);
    ASSERT_TRUE(waitUntil(bothOpened, 15000));
    press(Qt::Key_W);
    EXPECT_EQ(tabs().keys(), QStringList{QStringLiteral("123_1")});
    // A call still queued in the core would escape the count, so the queue is drained before it is
    // read.
    core::drainCoreTasks(5000);
    EXPECT_EQ(test::coreCallCount("session_close_terminal"), 0);
}

// Peer answers without a platform or permissions give the full menu for one tab, and other rows
// take away from it: Windows without sas loses Ctrl + Alt + Del, a denied restart its line, a
// denied keyboard both input lines, Android the restart and Ctrl + Alt + Del. A camera tab has no
// restart and no input lines. The line that moves a tab comes with a second tab.
TEST_F(SessionTabsTest, TheTabMenuOffersWhatThePeerAndTheSessionAllow)
{
    struct Row {
        const char* name;
        WindowType kind;
        DesktopType role;
        const char* peer;
        bool secondTab;
        QStringList entries;
    };
    const QString hide = QStringLiteral("Hide Toolbar"), move = QStringLiteral("Move tab to new window"),
                  restart = QStringLiteral("Restart remote device"), lock = QStringLiteral("Insert Lock"),
                  cad = QStringLiteral("Insert Ctrl + Alt + Del"), copy = QStringLiteral("Copy Fingerprint"),
                  close = QStringLiteral("Close");
    const Row rows[] = {
        {"linux", WindowType::RemoteDesktop, DesktopType::remote, R"({"asks": []})", false,
         {hide, restart, lock, cad, copy, close}},
        {"two tabs", WindowType::RemoteDesktop, DesktopType::remote, R"({"asks": []})", true,
         {hide, move, restart, lock, cad, copy, close}},
        {"windows without sas", WindowType::RemoteDesktop, DesktopType::remote,
         R"({"asks": [], "platform": "Windows"})", false, {hide, restart, lock, copy, close}},
        {"no restart", WindowType::RemoteDesktop, DesktopType::remote,
         R"({"asks": [], "permissions": {"restart": false}})", false, {hide, lock, cad, copy, close}},
        {"no keyboard", WindowType::RemoteDesktop, DesktopType::remote,
         R"({"asks": [], "permissions": {"keyboard": false}})", false, {hide, restart, copy, close}},
        {"android", WindowType::RemoteDesktop, DesktopType::remote, R"({"asks": [], "platform": "Android"})",
         false, {hide, lock, copy, close}},
        {"camera", WindowType::ViewCamera, DesktopType::viewCamera, R"({"asks": []})", true,
         {hide, move, copy, close}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::create_directories(core::stateDirectory());
        // Written anew for the row before its engine is built; opening the stream drops the
        // answers of the row before.
        std::ofstream(core::stateDirectory() / "test_answers.json")
            << QStringLiteral(R"({"peer": %1})").arg(QString::fromLatin1(r.peer)).toStdString();
        closeWindow();
        engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
        open(r.kind, QStringLiteral("111"), r.role);
        auto& state = engine_->registry().require<RemoteTabsState>();
        if (r.secondTab) {
            // The kind names its own method, so one line serves remote desktop and camera rows.
            call(state.kind().newTabMethod, text(R"({"id": "222"})"));
        }
        SessionPage* page = state.pageOf(QStringLiteral("111"));
        // The toolbar's stored choice (expanded) read too, as the page reads it with the peer information.
        ASSERT_TRUE(waitUntil([&] {
            // The menu depends on the platform and the permissions, so one built earlier could
            // have other lines.
            return page->session().ffiModel().pi().isSet && !page->session().ffiModel().permissions().empty() &&
                   page->toolbarState().show.value();
        }));
        // The caller owns the menu that tabMenu() returns.
        std::unique_ptr<QWidget> built(state.tabMenu(QStringLiteral("111"), [] {}));
        auto* menu = qobject_cast<PopupMenu*>(built.get());
        ASSERT_NE(menu, nullptr) << "the application's popup menu";
        QStringList entries = test::menuLines(menu);
        // Taken out so that a row lists lines alone; the divider is checked by itself below.
        entries.removeAll(QStringLiteral("-"));
        EXPECT_EQ(entries, r.entries);
        QWidget* divider = menu->findChild<QWidget*>(QStringLiteral("menuEntryDivider"));
        ASSERT_NE(divider, nullptr);
        EXPECT_EQ(divider->height(), 12);
        // The index comes from the list without the divider. In the first row Copy Fingerprint is
        // 4 there, and in the menu, which counts the divider, 4 is the divider and 5 the
        // fingerprint.
        EXPECT_EQ(menu->line(entries.indexOf(copy)), divider) << "the divider stands before the fingerprint";
    }
}

// The pop-up a right-click on a tab opened, when it shows.
QWidget* shownRightMenu()
{
    // topLevelWidgets() holds hidden windows too, so a pop-up that was closed but not deleted may
    // still be listed; the check for visibility passes over it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("rightMenu") && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// A right-click on a tab opens the application's popup menu, and its lines act.
TEST_F(SessionTabsTest, ATabsRightClickMenuIsThePopupMenuAndItsLinesAct)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    struct Row {
        const char* name;
        WindowType kind;
        DesktopType role;
        const char* tab; // the widget the right button is pressed on
        QStringList lines;
    };
    const Row rows[] = {
        {"remote desktop", WindowType::RemoteDesktop, DesktopType::remote, "remoteTabContent",
         {"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del", "-", "Copy Fingerprint",
          "Close"}},
        {"terminal", WindowType::Terminal, DesktopType::terminal, "tab",
         {"New tab", "-", "Keep terminal sessions on disconnect"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        closeWindow();
        engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
        open(r.kind, QStringLiteral("111"), r.role);
        if (r.kind == WindowType::RemoteDesktop) {
            SessionPage* page = engine_->registry().require<RemoteTabsState>().pageOf(QStringLiteral("111"));
            // The lines depend on the peer information and the toolbar's state, so the press must
            // wait for both.
            ASSERT_TRUE(waitUntil([&] {
                return page->session().ffiModel().pi().isSet && page->toolbarState().show.value();
            }));
        } else {
            // A terminal page's session is kept under the peer with terminal_ before it.
            ASSERT_TRUE(waitUntil([&] {
                return engine_->registry().get<SessionObjects>().find(QStringLiteral("terminal_111")) != nullptr;
            }));
        }
        QWidget* tab = window_->findChild<QWidget*>(QString::fromLatin1(r.tab));
        ASSERT_NE(tab, nullptr);
        const QPointF at = QRectF(tab->rect()).center();
        // An event made by hand carries both positions itself: the local one and its place on the
        // screen.
        QMouseEvent press(QEvent::MouseButtonPress, at, tab->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QApplication::sendEvent(tab, &press);
        QWidget* popup = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (popup = shownRightMenu()) != nullptr; }));
        // Turns null if the pop-up is deleted, so the checks below hold whether closing hides or
        // deletes it. In this scope the name covers the fixture's open().
        QPointer<QWidget> open(popup);
        auto* menu = popup->findChild<PopupMenu*>(QStringLiteral("tabMenu"));
        ASSERT_NE(menu, nullptr) << "the application's popup menu";
        EXPECT_EQ(test::menuLines(menu), r.lines);

        if (r.kind == WindowType::RemoteDesktop) {
            SessionPage* page = engine_->registry().require<RemoteTabsState>().pageOf(QStringLiteral("111"));
            // The wait above saw the toolbar shown, so a false afterwards comes from this press.
            ASSERT_TRUE(test::pressMenuLine(menu, QStringLiteral("Hide Toolbar")));
            EXPECT_TRUE(waitUntil([&] { return !open || !open->isVisible(); })) << "the line closes the menu";
            EXPECT_TRUE(waitUntil([&] { return !page->toolbarState().show.value(); }));
        } else {
            QCheckBox* keep = test::menuSwitchBox(test::menuLine(menu, QStringLiteral("Keep terminal sessions on disconnect")));
            ASSERT_NE(keep, nullptr) << "a switch";
            ASSERT_TRUE(keep->isEnabled());
            EXPECT_FALSE(keep->isChecked());
            // The difference of 1 shows that one press sends one toggle.
            const int toggles = test::coreCallCount("session_toggle_option");
            ASSERT_TRUE(test::pressMenuLine(menu, QStringLiteral("Keep terminal sessions on disconnect")));
            EXPECT_TRUE(waitUntil([&] { return keep->isChecked(); })) << "read back from the core";
            EXPECT_EQ(test::coreCallCount("session_toggle_option"), toggles + 1);
            EXPECT_TRUE(open && open->isVisible()) << "the switch leaves the menu open";
            // Works on the same menu, which the switch left open; unlike the switch, this line
            // closes it.
            ASSERT_TRUE(test::pressMenuLine(menu, QStringLiteral("New tab")));
            EXPECT_EQ(tabs().length(), 2);
            EXPECT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
        }
    }
}

TEST(ConnectionTooltip, BreaksALongFingerprintAtItsFortiethCharacter)
{
    // 15 groups of five characters and one of four make 79, with a space at index 4, 9 and so on
    // up to 74.
    const QString grouped79 = QStringLiteral("abcd ").repeated(15) + QStringLiteral("abcd");
    ASSERT_EQ(grouped79.size(), 79);
    const QString exactly40 = QString(40, QLatin1Char('x'));
    struct Row {
        QString fingerprint;
        QString shown;
    };
    // The first line holds 39 characters: index 39 is the space after the eighth group, and the
    // line break takes its place, so mid(40) goes on with the next group. At exactly 40 characters
    // nothing is broken, and an empty fingerprint shows as N/A.
    for (const Row& row : {Row{QString(), QStringLiteral("N/A")}, Row{exactly40, exactly40},
                           Row{grouped79, grouped79.left(39) + QLatin1Char('\n') + grouped79.mid(40)}}) {
        EXPECT_EQ(connectionTooltip(QStringLiteral("Direct and encrypted connection"), QStringLiteral("Fingerprint"),
                                    row.fingerprint),
                  QStringLiteral("Direct and encrypted connection\nFingerprint:\n") + row.shown);
    }
}

} // namespace
} // namespace app
