// The toolbar's chat and voice-call buttons offscreen over a session with the
// stand-in core's test peer: the chat window opening below the chat button,
// a call waited for, taken, cancelled and ended, and the input devices of a
// running call.

#include "widgets/toolbar/toolbar_chat_buttons.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/blockable_overlay.h"
#include "models/session/blockable_overlay_state.h"
#include "widgets/session/draggable_chat_window.h"
#include "core/stand_in.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "models/session/chat_model.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/session/session_dialogs.h"
#include "models/platform/platform_ffi.h"
#include "models/state_model/toolbar_state.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shell_models/session/session_fixture.h"
#include "tests/menu_lines.h"
#include "tests/shell_views/stand_in_core.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

// The toolbar's constructor takes a host by reference, so one has to exist. Both overrides drop
// what they get, and no image hover ever reaches the toolbar in these tests.
class QuietHost : public RemoteToolbarHost {
public:
    void registerImageHoverCallback(int, std::function<void(bool)>) override {}
    void removeImageHoverCallback(int) override {}
};

// The menu as it is when it opens.
QMenu* opened(MenuButton* button)
{
    // Emitting the signal by hand runs whatever fills the menu without popping it up, so the tests
    // have no popup to close. Lines that depend on an answer of the core may still join after this
    // returns.
    QMenu* menu = button->menu();
    emit menu->aboutToShow();
    return menu;
}

using test::menuAction;
using test::menuLines;

// One started session with a toolbar over it. SetUp builds from the bottom up: platform, peer
// script, session, overlay, then toolbar. The tests press menu lines and buttons, then look at the
// widgets, the chat model and the core's call log.
class ToolbarChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatformFFI& platform = engine.registry().get<PlatformFFI>();
        platform.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        // The future is captured by value when the lambda is made, so init runs once and each poll
        // only asks whether it has finished.
        ASSERT_TRUE(waitUntil([f = platform.init(QStringLiteral("remote"), 1)] { return f.isFinished(); }));
        engine.registry().put<SessionDialogs>(std::make_shared<session_test::RecordingDialogs>());
        // Written before the session starts, so the peer's script is in place when the session
        // connects.
        test::writeTestAnswers(R"({"peer":{"asks":[]}})");
        ffi = std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine);
        SessionStart start;
        start.id = QStringLiteral("123456789");
        ffi->start(start);
        ffi->ffiModel().updateEventListener(ffi->sessionId(), start.id);
        ASSERT_TRUE(waitUntil([&] { return ffi->ffiModel().pi().isSet; }));

        // The toolbar floats over the page's body, which the session's
        // overlay covers from the same corner.
        body = new QWidget;
        overlay = new BlockableOverlay(body, overlayState, &stack, &page);
        // The page gets its size before the overlay copies page.rect(). The copy is made once, so
        // with the order swapped the overlay would keep the page's earlier size.
        page.resize(1000, 600);
        overlay->setGeometry(page.rect());
        registerChatWindow(engine);
        overlayState.applyFfi(*ffi);
        // The stored choice (expanded) read first, as the session page does.
        QFuture<void> shown = toolbarState.initShow(coreOf(engine), ffi->sessionId());
        ASSERT_TRUE(waitUntil([&] { return shown.isFinished(); }));
        bar = new RemoteToolbar(*ffi, toolbarState, host, timers, body);
        page.show();
        ASSERT_TRUE(waitUntil([&] { return bar->row()->isVisible(); }));
        buttons = bar->findChild<ToolbarChatButtons*>();
        ASSERT_NE(buttons, nullptr);
    }
    void TearDown() override
    {
        // The session closes while the engine and the other members still live, since members are
        // destroyed only after TearDown. The wait's result is not checked, so a slow close alone
        // fails no test.
        QFuture<void> closed = ffi->close();
        waitUntil([&] { return closed.isFinished(); });
        core::drainCoreTasks(5000);
    }
    bridge::PelloraImpl& core() { return coreOf(engine); }
    ChatModel& chat() { return ffi->chatModel(); }
    // Which of the two call buttons the row shows.
    QString shownCall() const
    {
        // "both" is an answer of its own, so a test expecting "waiting" or "call" fails when the
        // row shows the two together instead of passing on the first one found.
        const bool waiting = buttons->waiting()->isVisible();
        const bool running = buttons->call()->isVisible();
        return waiting && running ? QStringLiteral("both")
               : waiting          ? QStringLiteral("waiting")
               : running          ? QStringLiteral("call")
                                  : QStringLiteral("none");
    }
    // Call states arrive from the core after the click that caused them, so this polls. It returns
    // false when the time runs out, and callers assert on it.
    bool callShown(const char* which) const
    {
        return waitUntil([&] { return shownCall() == QLatin1String(which); });
    }

    // Members are destroyed in reverse order: the page with its widgets first, then the toolbar's
    // states and the session, then the engine, and the temporary home last. Moving a declaration
    // changes that order.
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    std::unique_ptr<FFI> ffi;
    BackInterceptorStack stack;
    BlockableOverlayState overlayState;
    QuietHost host;
    ToolbarState toolbarState;
    std::shared_ptr<session_test::FakeTimers> timers = std::make_shared<session_test::FakeTimers>();
    // Goes first: what it shows refers to everything above.
    QWidget page;
    // Plain pointers into the widget tree shown by the page. The fixture deletes none of them.
    QWidget* body = nullptr;
    BlockableOverlay* overlay = nullptr;
    RemoteToolbar* bar = nullptr;
    ToolbarChatButtons* buttons = nullptr;
};

TEST_F(ToolbarChatTest, TextChatOpensTheControllingSidesChatTwelveBelowTheChatButtonAndClosesItAgain)
{
    ASSERT_TRUE(waitUntil([&] { return buttons->chat()->isVisible(); }));
    EXPECT_EQ(buttons->chat()->tooltipText(), QStringLiteral("Chat"));
    EXPECT_EQ(buttons->chat()->background(), RemoteToolbar::blue);
    QMenu* menu = opened(buttons->chat());
    EXPECT_EQ(menuLines(menu), (QStringList{QStringLiteral("Text chat"), QStringLiteral("Voice call")}));

    // The count so far is the baseline, because setting up the session may already have sent
    // pointer moves. The check after the trigger does not wait, so the move has to be sent within
    // the trigger itself.
    const int moves = test::coreCallCount("session_send_mouse");
    menuAction(menu, QStringLiteral("Text chat"))->trigger();
    EXPECT_EQ(test::coreCallCount("session_send_mouse"), moves + 1) << "the pointer's place is sent again first";
    EXPECT_EQ(chat().activeKey().peerId, QStringLiteral("123456789"));
    EXPECT_EQ(chat().activeKey().connId, ChatModel::clientModeID);
    auto* window = overlay->findChild<DraggableChatWindow*>();
    ASSERT_NE(window, nullptr);
    // The twelve pixels count from the button's top left corner in the overlay's coordinates, not
    // from its lower edge. With the button at (400, 8) the window belongs at (400, 20).
    const QPoint corner = buttons->chat()->mapTo(overlay, QPoint(0, 0));
    EXPECT_EQ(window->pos(), corner + QPoint(0, 12));

    menuAction(opened(buttons->chat()), QStringLiteral("Text chat"))->trigger();
    EXPECT_TRUE(chat().isChatOverlayHide()) << "the same line closes the open chat";
}

TEST_F(ToolbarChatTest, AVoiceCallIsWaitedForThenRunsWithItsDevicesUntilEndCall)
{
    EXPECT_EQ(shownCall(), QStringLiteral("none"));
    const int moves = test::coreCallCount("session_send_mouse");
    menuAction(opened(buttons->chat()), QStringLiteral("Voice call"))->trigger();
    EXPECT_EQ(test::coreCallCount("session_send_mouse"), moves + 1);
    ASSERT_TRUE(callShown("waiting"));
    EXPECT_EQ(buttons->waiting()->tooltipText(), QStringLiteral("Waiting"));
    EXPECT_EQ(buttons->waiting()->background(), RemoteToolbar::red);
    // An absolute count, unlike the moves above: it holds only if no earlier step of this test has
    // requested a call.
    EXPECT_EQ(test::coreCallCount("session_request_voice_call"), 1);

    ASSERT_TRUE(callShown("call")) << "the peer takes the call a second later";
    EXPECT_EQ(chat().voiceCallStatus(), VoiceCallStatus::connected);
    EXPECT_EQ(buttons->call()->tooltipText(), QStringLiteral("Voice call"));
    EXPECT_EQ(buttons->call()->background(), RemoteToolbar::blue);

    // The devices join the open menu above the divider.
    QMenu* menu = opened(buttons->call());
    // Four lines are two devices, the divider and "End call". The device names come from the core,
    // so the menu is polled until they have joined.
    ASSERT_TRUE(waitUntil([&] { return menuLines(menu).size() == 4; })) << menuLines(menu).join(u'|').toStdString();
    EXPECT_EQ(menuLines(menu), (QStringList{QStringLiteral("Built-in Microphone"), QStringLiteral("USB Headset"),
                                        QStringLiteral("-"), QStringLiteral("End call")}));
    menuAction(menu, QStringLiteral("USB Headset"))->trigger();
    // Each outer poll asks the core again, and the inner wait lets that one answer arrive. A
    // single future kept across the polls could hold the old device for good.
    ASSERT_TRUE(waitUntil([&] {
        QFuture<QString> device = core().getVoiceCallInputDevice(false);
        return waitUntil([&] { return device.isFinished(); }) && device.result() == QStringLiteral("USB Headset");
    }));
    menu = opened(buttons->call());
    ASSERT_TRUE(waitUntil([&] { return menuLines(menu).size() == 4; }));
    EXPECT_TRUE(menuAction(menu, QStringLiteral("USB Headset"))->isChecked()) << "the chosen device is marked";
    EXPECT_FALSE(menuAction(menu, QStringLiteral("Built-in Microphone"))->isChecked());

    menuAction(menu, QStringLiteral("End call"))->trigger();
    ASSERT_TRUE(callShown("none"));
    EXPECT_EQ(chat().voiceCallStatus(), VoiceCallStatus::notStarted);
    EXPECT_EQ(test::coreCallCount("session_close_voice_call"), 1);
}

TEST_F(ToolbarChatTest, WaitingCancelsTheRequestSoTheCallNeverStarts)
{
    // Counts change notifications that find the status connected. The int is declared before the
    // context object, so the connection ends before the int does and the lambda cannot write to a
    // dead variable.
    int started = 0;
    QObject counting;
    QObject::connect(&chat(), &ChangeNotifier::changed, &counting, [&] {
        started += chat().voiceCallStatus() == VoiceCallStatus::connected ? 1 : 0;
    });
    menuAction(opened(buttons->chat()), QStringLiteral("Voice call"))->trigger();
    ASSERT_TRUE(callShown("waiting"));
    buttons->waiting()->click();
    ASSERT_TRUE(callShown("none"));
    // Cancelling a waiting request goes through the same core call that "End call" uses on a
    // running one.
    EXPECT_EQ(test::coreCallCount("session_close_voice_call"), 1);

    // A second call's start comes after the first one's would have.
    menuAction(opened(buttons->chat()), QStringLiteral("Voice call"))->trigger();
    ASSERT_TRUE(callShown("call"));
    EXPECT_EQ(started, 1) << "the cancelled call was never taken";
}

TEST_F(ToolbarChatTest, OnlyAWaitedForOrRunningCallShowsAButton)
{
    struct Row {
        VoiceCallStatus status;
        const char* shown;
    };
    // The first two rows follow each other directly, so the step from waiting to connected must
    // hide one button as it shows the other.
    const Row rows[] = {{VoiceCallStatus::waitingForResponse, "waiting"},
                        {VoiceCallStatus::connected, "call"},
                        {VoiceCallStatus::incoming, "none"},
                        {VoiceCallStatus::notStarted, "none"}};
    for (const Row& row : rows) {
        // The status is set on the model without the core, and the check below does not wait: the
        // buttons have to follow within the change notification.
        chat().setVoiceCallStatus(row.status);
        EXPECT_EQ(shownCall(), QLatin1String(row.shown)) << static_cast<int>(row.status);
        for (MenuButton* b : {buttons->waiting(), buttons->call()}) {
            if (b->isVisible()) {
                // The button's rectangle is moved into the row's coordinates first, as its own
                // position is relative to its direct parent. Hidden buttons are skipped because
                // the row keeps no room for them.
                EXPECT_TRUE(bar->row()->rect().contains(QRect(b->mapTo(bar->row(), QPoint(0, 0)), b->size())))
                    << "the row makes room for the button shown";
            }
        }
    }
}

} // namespace
} // namespace app
