// The connection-manager window's views offscreen over the stand-in core's
// client script: the cards' panels and boards, the side page, the chat page
// and the file log.
#include "pages/cm/server_page.h"

#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "widgets/session/chat_page.h"
#include "widgets/base/delayed_tooltip.h"
#include "widgets/session/remote_block.h"
#include "core/stand_in.h"
#include "pages/cm/server_page_card.h"
#include "pages/cm/server_page_file_log.h"
#include "engine/engine.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model_click_guard.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/cm_script.h"
#include "tests/faint_parts.h"
#include "tests/plain_text_checks.h"
#include "tests/shell_models/core_calls.h"
#include "tests/shell_views/stand_in_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace app {
namespace {

using test::calls;
using test::cmConnect;
using test::cmStep;
using test_support::waitUntil;

using test_support::waitFor;

// Reads isHidden(), the widget's own flag, and not isVisible(). The table test builds its cards
// without showing them, so isVisible() would be false for their buttons and the list would come
// out empty. The texts keep the order of findChildren(), and the expected lists depend on that
// order too.
QStringList buttonTexts(QWidget* root)
{
    QStringList out;
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->objectName().startsWith(QLatin1String("CmButton_")) && !b->isHidden()) {
            out << b->text();
        }
    }
    return out;
}

// Unlike buttonTexts() this does not filter by visibility: a board that offers no switch must not
// have created the button.
QStringList switchNames(QWidget* root)
{
    QStringList out;
    for (auto* b : root->findChildren<QToolButton*>()) {
        if (b->objectName().startsWith(QLatin1String("CmSwitch_"))) {
            // The prefix "CmSwitch_" is nine characters long, so "CmSwitch_clipboard" gives
            // "clipboard". A change of the prefix has to change this number with it.
            out << b->objectName().mid(9);
        }
    }
    return out;
}

// Sends a synthetic key event straight to the widget, so the widget needs no keyboard focus and
// has handled the event when the call returns. The keysym travels as the native virtual key:
// Qt::Key_Shift is the same for both Shift keys, and the native value is what tells left from
// right.
void key(QWidget* target, QEvent::Type type, int k, quint32 keysym, const QString& text = {},
         Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(type, k, mods, 0, keysym, 0, text);
    QApplication::sendEvent(target, &event);
}

class CmWindowTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so a test can count on a platform
    // layer whose init() has finished. The role and the device info are in place before init()
    // starts.
    void SetUp() override
    {
        engine_.registry().get<WindowRole>().setRole(DesktopType::cm);
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(waitFor(engine_.registry().get<PlatformFFI>().init(QStringLiteral("cm"))));
        global().ffiModel().updateEventListener(global().sessionId(), QString());
    }
    void TearDown() override
    {
        // The stand-in's clients are the process's: the next test starts without them.
        test::writeCmScript(home_.path(), {});
        ASSERT_TRUE(waitFor(core().cmInit()));
    }
    FFI& global() { return engine_.registry().get<FFI>(); }
    ServerModel& server() { return global().serverModel(); }
    bridge::PelloraImpl& core() { return coreOf(engine_); }
    // Runs a script: writes it to the temporary home, lets cmInit() start it and waits until the
    // model lists exactly the given number of clients. The count is the one thing waited for, so a
    // test that depends on another step, such as the elevation flag or a chat message, adds its
    // own wait.
    void play(const QJsonArray& steps, int clients)
    {
        test::writeCmScript(home_.path(), steps);
        ASSERT_TRUE(waitFor(core().cmInit()));
        ASSERT_TRUE(waitUntil([&] { return server().clients().size() == clients; }));
    }

    // Declared before the engine, so the home is there when the engine is built and is removed
    // after the engine is gone.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
};

// Goes through the client's states and compares the captions of the card's buttons, order
// included. The approve mode, the elevation flag and the client are set up anew for each row,
// since they live outside the card and would carry over from the row before.
TEST_F(CmWindowTest, ControlPanelsOfferWhatTheClientsStateAllows)
{
    struct Row {
        const char* name;
        QJsonObject client; // extra client keys
        bool authorized;
        const char* kind;
        const char* approveMode;
        bool elevation;
        QStringList buttons;
    };
    // The rows pair up to show which condition decides. With elevation on, a waiting remote client
    // gets three buttons; the same flag with the mode "password" leaves Cancel alone, and a file
    // client gets Accept without the elevating button. Once admitted, Disconnect stays last while
    // the voice call, side switch or elevation puts its own buttons before it.
    const Row rows[] = {
        {"waiting", {}, false, "remote", "", false, {"Accept", "Cancel"}},
        {"waiting, password only", {}, false, "remote", "password", false, {"Cancel"}},
        {"waiting, elevation offered", {}, false, "remote", "", true, {"Accept and Elevate", "Accept", "Cancel"}},
        {"waiting, elevation but password only", {}, false, "remote", "password", true, {"Cancel"}},
        {"waiting file client, elevation offered", {}, false, "file", "", true, {"Accept", "Cancel"}},
        {"admitted", {}, true, "remote", "", false, {"Disconnect"}},
        {"in a voice call", {{QStringLiteral("in_voice_call"), true}}, true, "remote", "", false,
         {"Audio input", "Stop voice call", "Disconnect"}},
        {"asking for a call", {{QStringLiteral("incoming_voice_call"), true}}, true, "remote", "", false,
         {"Accept", "Dismiss", "Disconnect"}},
        {"from a side switch", {{QStringLiteral("from_switch"), true}}, true, "remote", "", false,
         {"Switch Sides", "Disconnect"}},
        {"admitted, elevation offered", {}, true, "remote", "", true, {"Elevate", "Disconnect"}},
        {"disconnected", {{QStringLiteral("disconnected"), true}}, true, "remote", "", false, {"Close"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The option is written to the core first and the password model is updated after it, both
        // awaited, so the card is not built on the mode of the previous row.
        ASSERT_TRUE(waitFor(core().mainSetOption(QStringLiteral("approve-mode"), QLatin1String(row.approveMode))));
        ASSERT_TRUE(waitFor(server().updatePasswordModel()));
        QJsonObject c = cmConnect(1, "A", "Ann", row.authorized, row.kind);
        // insert() replaces a key that is already there, so a row can override what cmConnect()
        // filled in as well as add to it.
        for (auto it = row.client.begin(); it != row.client.end(); ++it) {
            c.insert(it.key(), it.value());
        }
        // Needed before play(): the previous row left one client, and a list that still held it
        // would satisfy the wait for one client before the new script had run.
        ASSERT_TRUE(waitFor(server().closeAll()));
        // The elevation step is sent for false as well, because the flag outlasts a row:
        // "admitted" follows a row that turned it on and needs it off again.
        play({cmStep("elevation", {{QStringLiteral("show"), row.elevation}}), c}, 1);
        // The client count does not tell whether the flag has arrived, so it gets a wait of its
        // own before the card reads it.
        ASSERT_TRUE(waitUntil([&] { return server().showElevation() == row.elevation; }));
        // Built before the card that receives it, so it is destroyed after the card.
        CmClickGuard guard(engine_);
        ConnectionCard card(engine_, 1, guard);
        EXPECT_EQ(buttonTexts(&card), row.buttons);
    }
}

// Compares the two accepting buttons of one card: the elevating one carries an icon and a tooltip,
// the plain one neither, so a user can tell which of them asks for more rights.
TEST_F(CmWindowTest, AcceptAndElevateShowsItsShieldAndExplainsItself)
{
    play({cmStep("elevation", {{QStringLiteral("show"), true}}), cmConnect(1, "A", "Ann", false)}, 1);
    ASSERT_TRUE(waitUntil([&] { return server().showElevation(); }));
    CmClickGuard guard(engine_);
    ConnectionCard card(engine_, 1, guard);
    // The object name ends in the button's caption, spaces included, so a changed caption key
    // breaks this lookup before any of the checks below.
    auto* elevate = card.findChild<QPushButton*>(QStringLiteral("CmButton_Accept and Elevate"));
    ASSERT_NE(elevate, nullptr);
    EXPECT_FALSE(elevate->icon().isNull()) << "the shield";
    EXPECT_EQ(elevate->toolTip(),
              translate(engine_, QStringLiteral("accept_and_elevate_btn_tooltip")));
    // The comparison above would also hold if both sides were empty; this makes sure there is an
    // explanation to read.
    EXPECT_FALSE(elevate->toolTip().isEmpty());
    auto* accept = card.findChild<QPushButton*>(QStringLiteral("CmButton_Accept"));
    ASSERT_NE(accept, nullptr);
    EXPECT_TRUE(accept->icon().isNull());
    EXPECT_TRUE(accept->toolTip().isEmpty());
}

// Pins which permission switches a card builds, and in what order. A remote session gets six and a
// camera session the two that fit it, while file, terminal and port forwarding sessions get none.
// The last row repeats the remote client as disconnected: the kind alone would give it six
// switches, the ended connection takes them away.
TEST_F(CmWindowTest, PermissionBoardsByClientKind)
{
    struct Row {
        const char* kind;
        bool disconnected;
        QStringList switches;
    };
    const Row rows[] = {
        {"remote", false, {"keyboard", "clipboard", "audio", "file", "restart", "recording"}},
        {"camera", false, {"audio", "recording"}},
        {"file", false, {}},
        {"terminal", false, {}},
        {"port_forward", false, {}},
        {"remote", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // With one client in each row, a leftover from the row before would end the wait in play()
        // too early.
        ASSERT_TRUE(waitFor(server().closeAll()));
        QJsonObject c = cmConnect(1, "A", "Ann", true, row.kind);
        c.insert(QStringLiteral("disconnected"), row.disconnected);
        play({c}, 1);
        CmClickGuard guard(engine_);
        ConnectionCard card(engine_, 1, guard);
        EXPECT_EQ(switchNames(&card), row.switches);
    }
}

// Follows a switch through a whole round: shown as on, clicked, the request seen at the core, then
// shown as off. The client's name carries markup for the check at the end.
TEST_F(CmWindowTest, ASwitchShowsItsStateAndATapTurnsIt)
{
    // Lets the controlling side operate this window, so that the click below goes on to the core
    // without a check of where the mouse input came from.
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y"))));
    QJsonObject c = cmConnect(1, "A", "<b>Eve</b>", true);
    c.insert(QStringLiteral("clipboard"), true);
    play({c}, 1);
    CmClickGuard guard(engine_);
    ConnectionCard card(engine_, 1, guard);
    auto* clipboard = card.findChild<QToolButton*>(QStringLiteral("CmSwitch_clipboard"));
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->toolTip(), QStringLiteral("Enable clipboard: ON"));
    // The colour is part of the state shown: this blue stands for on, the grey looked for after
    // the click for off.
    EXPECT_TRUE(clipboard->styleSheet().contains(QLatin1String("#0071ff")));
    clipboard->click();
    // The click returns before the core has logged the request, so the log is polled and not read
    // once.
    ASSERT_TRUE(waitUntil([&] { return !calls("cm_switch_permission").empty(); }));
    // The request names the permission and the state wanted, not the state left: clipboard was on,
    // so "enabled" has to be false.
    const QJsonObject args = calls("cm_switch_permission").back().value(QStringLiteral("args")).toObject();
    EXPECT_EQ(args.value(QStringLiteral("name")).toString(), QStringLiteral("clipboard"));
    EXPECT_FALSE(args.value(QStringLiteral("enabled")).toBool());
    // The switch is looked up again on every poll, so the test does not depend on the same button
    // object surviving the change of state. The pointer from before the click is not used again
    // for the same reason.
    ASSERT_TRUE(waitUntil([&] {
        auto* b = card.findChild<QToolButton*>(QStringLiteral("CmSwitch_clipboard"));
        return b && b->toolTip() == QLatin1String("Enable clipboard: OFF");
    }));
    EXPECT_TRUE(card.findChild<QToolButton*>(QStringLiteral("CmSwitch_clipboard"))
                    ->styleSheet()
                    .contains(QLatin1String("#616161")));

    // The remote side's name is text, never markup.
    auto* name = card.findChild<QLabel*>(QStringLiteral("CmName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Eve</b>"));
}

// Puts difficult names through both places that show them. A label can be told to take its text as
// plain, but a tooltip has no such setting: Qt treats a tooltip that looks like markup as rich
// text. The two therefore need separate checks.
TEST_F(CmWindowTest, AClientsNameIsShownAsItCameOnItsCardAndInItsTooltip)
{
    const QStringList names = ::test::hostileTexts();
    QJsonArray steps;
    for (int i = 0; i < names.size(); ++i) {
        // Connection ids start at 1 while the list index starts at 0, so names[0] belongs to
        // client 1; the loop below builds its cards with the same shift.
        steps.append(test::cmConnect(i + 1, "A", names[i].toUtf8().constData(), true));
    }
    play(steps, int(names.size()));
    CmClickGuard guard(engine_);
    for (int i = 0; i < names.size(); ++i) {
        ConnectionCard card(engine_, i + 1, guard);
        auto* name = card.findChild<QLabel*>(QStringLiteral("CmName"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->textFormat(), Qt::PlainText) << names[i].toStdString();
        // Compares what a reader of the tooltip sees, not the stored string, which may be escaped
        // to come out right.
        EXPECT_EQ(::test::shownToolTip(name->toolTip()), names[i]);
    }
}

// Checks how the window's width is split between the tab column and the side page. The column is
// 300 wide by default and may shrink to 250 so that the side page keeps 400; below that the column
// goes back to 300 and the side page takes the loss.
TEST(CmLayout, TheTabColumnGivesUpAtMostFiftyPoints)
{
    struct Row {
        int width;
        bool open;
        int tabs;
        int side;
    };
    // While the side page is open, the two widths add up to the window's. At 660 the column gives
    // up 40 (260 + 400) and at 650 the full 50 (250 + 400). At 649 it would need 51, so the split
    // becomes 300 + 349. At 720 the extra 20 goes to the side page. Closed, the column follows the
    // window at 280, but at 240, under its lower limit, it stays at 300.
    const Row rows[] = {
        {700, true, 300, 400}, {660, true, 260, 400}, {650, true, 250, 400}, {649, true, 300, 349},
        {720, true, 300, 420}, {300, false, 300, 0},  {280, false, 280, 0},  {240, false, 300, 0},
    };
    for (const Row& row : rows) {
        const CmSideLayout l = cmSideLayout(row.width);
        EXPECT_EQ(l.sideOpen, row.open) << row.width;
        EXPECT_EQ(l.tabWidth, row.tabs) << row.width;
        EXPECT_EQ(l.sideWidth, row.side) << row.width;
    }
}

// Walks one chat input through the cases in order: Enter on nothing, left Shift with Enter, then
// Enter alone. The steps build on each other, since the line break of the second is part of the
// text sent in the third.
TEST_F(CmWindowTest, TheChatInputSendsOnEnterAndBreaksTheLineWithLeftShift)
{
    play({cmConnect(1, "A", "Ann", true)}, 1);
    ChatModel& chat = global().chatModel();
    // Selects Ann's conversation by peer id and connection id before the page is built, so the
    // page opens on the messages of client 1.
    chat.changeCurrentKey(MessageKey(QStringLiteral("A"), 1));
    ChatPage page(chat, ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    ChatInputEdit* input = page.input();
    // Keysyms for the native part of the key events. The left Shift has its own value, which
    // Qt::Key_Shift does not give.
    const quint32 kReturn = 0xff0d;
    const quint32 kShiftL = 0xffe1;

    key(input, QEvent::KeyPress, Qt::Key_Return, kReturn, QStringLiteral("\r"));
    EXPECT_TRUE(input->toPlainText().isEmpty()) << "Enter on an empty input does nothing";

    // The spaces around the word are there to be trimmed: the message expected at the core is
    // "hi".
    input->setPlainText(QStringLiteral("  hi  "));
    // Shift is pressed as an event of its own before Enter. The ShiftModifier on the Enter event
    // says that some Shift is held, but not which one, so the input has to have seen the key go
    // down.
    key(input, QEvent::KeyPress, Qt::Key_Shift, kShiftL, {}, Qt::ShiftModifier);
    key(input, QEvent::KeyPress, Qt::Key_Return, kReturn, QStringLiteral("\r"), Qt::ShiftModifier);
    // Without the release the input could still take Shift as held, and the next Enter would break
    // the line once more when it should send.
    key(input, QEvent::KeyRelease, Qt::Key_Shift, kShiftL);
    EXPECT_TRUE(input->toPlainText().contains(QLatin1Char('\n'))) << "left Shift with Enter breaks the line";
    EXPECT_TRUE(calls("cm_send_chat").empty());

    // The text now holds the spaces and the line break from the step before. The core still gets
    // "hi", so the trimming covers line breaks as well as spaces.
    key(input, QEvent::KeyPress, Qt::Key_Return, kReturn, QStringLiteral("\r"));
    EXPECT_TRUE(input->toPlainText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return calls("cm_send_chat").size() == 1; }));
    EXPECT_EQ(calls("cm_send_chat")[0].value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")),
              QStringLiteral("hi"));
    EXPECT_EQ(page.list()->model()->rowCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return page.list()->model()->rowCount() == 2; })) << "the echo follows";
    EXPECT_EQ(page.list()->model()->index(1, 0).data().toString(), QStringLiteral("Received: hi"));
    // Rows run from oldest to newest, and the role tells the two sides apart: row 0 was typed
    // here, row 1 came from the client.
    EXPECT_TRUE(page.list()->model()->index(0, 0).data(ChatMessagesModel::OwnRole).toBool());
    EXPECT_FALSE(page.list()->model()->index(1, 0).data(ChatMessagesModel::OwnRole).toBool());

    // The input row goes while the client is disconnected.
    EXPECT_TRUE(input->parentWidget()->isVisible());
    // Calls the handler directly with string values, as an event would carry them, so the page has
    // reacted when it returns and no wait is needed. With "close" at "false" the connection ends
    // without a request to close its entry.
    global().serverModel().onClientRemove(
        {{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("close"), QStringLiteral("false")}});
    EXPECT_FALSE(input->parentWidget()->isVisible());
}

// Presses at `from`, drags to `to` and lets go, over the list's viewport.
void dragOver(QWidget* viewport, QPoint from, QPoint to)
{
    // The two button arguments differ by event: a press names the button that changed and lists it
    // as held, a move names none but still lists it, and a release names it and lists none. A move
    // without the held button would not count as a drag.
    QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // The events go to the viewport, where an item view receives its mouse input, and are handled
    // one after the other before this function returns.
    QApplication::sendEvent(viewport, &press);
    QApplication::sendEvent(viewport, &move);
    QApplication::sendEvent(viewport, &release);
}

// Message text is painted by a delegate and cannot be selected as such, so the page lays a real
// label over it when the user drags. The test finds the painted text, misses it once on purpose,
// then selects, copies and finally moves the list.
TEST_F(CmWindowTest, AMessagesTextCanBeSelectedAndCopied)
{
    play({cmConnect(1, "A", "Ann", true), cmStep("chat", {{QStringLiteral("id"), 1},
                                                           {QStringLiteral("text"), QStringLiteral("copy <b>me</b> out")}})},
         1);
    ChatModel& chat = global().chatModel();
    chat.changeCurrentKey(MessageKey(QStringLiteral("A"), 1));
    ChatPage page(chat, ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    QListView* list = page.list();
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    const QModelIndex message = list->model()->index(0, 0);
    // Rebuilds the option the view would hand to its delegate: the viewport's state, the row's
    // rectangle and the list's font. A different font or rectangle would make textRect() answer
    // for a layout that is not on the screen.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualRect(message);
    option.font = list->font();
    // The cast relies on the page having installed a ChatBubbleDelegate on its list. The rectangle
    // is in viewport coordinates, the same that dragOver() takes.
    const QRect text = static_cast<ChatBubbleDelegate*>(list->itemDelegate())->textRect(option, message);
    ASSERT_FALSE(text.isEmpty());

    // A press beside the bubble selects nothing.
    dragOver(list->viewport(), QPoint(list->viewport()->width() - 2, text.center().y()),
             QPoint(list->viewport()->width() - 1, text.center().y()));
    // Both outcomes are fine here: the label may not exist until the first real selection, or it
    // may exist and be hidden.
    EXPECT_TRUE(page.selectableText() == nullptr || !page.selectableText()->isVisible());

    // A drag across the text selects it, as typed.
    dragOver(list->viewport(), QPoint(text.left() + 1, text.center().y()), QPoint(text.right(), text.center().y()));
    QLabel* selectable = page.selectableText();
    ASSERT_NE(selectable, nullptr);
    EXPECT_TRUE(selectable->isVisible());
    EXPECT_EQ(selectable->geometry(), text) << "over the painted text";
    EXPECT_EQ(selectable->textFormat(), Qt::PlainText);
    EXPECT_TRUE(selectable->hasSelectedText());
    // The drag starts one pixel inside the text, so the selection may miss a character at an end;
    // a part of the message is accepted. Since the source has its tags, a selection of rendered
    // markup across "me" would not be found in it.
    EXPECT_TRUE(QStringLiteral("copy <b>me</b> out").contains(selectable->selectedText()));
    // The message has 18 characters. Ten of them show that the drag took a good stretch of text
    // and not a letter or two, while leaving room for differences between fonts.
    EXPECT_GE(selectable->selectedText().size(), 10);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(selectable, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selectable->selectedText());

    // A new message moves the list: the selectable text goes.
    ASSERT_TRUE(waitFor(chat.receive(1, QStringLiteral("next"))));
    EXPECT_FALSE(selectable->isVisible());
}

// Uses a 24-hour clock: 21:30 stays as it is. The hour is not padded but the minute is, so five
// past nine reads 9:05.
TEST(ChatTimes, HourWithoutLeadingZeroAndTwoDigitMinutes)
{
    EXPECT_EQ(chatTimeText(QDateTime(QDate(2026, 1, 2), QTime(9, 5))), QStringLiteral("9:05"));
    EXPECT_EQ(chatTimeText(QDateTime(QDate(2026, 1, 2), QTime(21, 30))), QStringLiteral("21:30"));
}

// Checks the strings the delegate would paint, without painting. The path contains markup in each
// row and has to come back with its tags.
TEST(CmFileLogRows, EachRowShowsWhatItsStateCallsFor)
{
    CmFileLogDelegate delegate({});
    struct Row {
        const char* name;
        CmFileLog log;
        QStringList texts;
    };
    // Builds an entry from the fields that differ between rows. An error text is optional:
    // "skipped" turns a finished job's last word from Finished into Skipped.
    const auto log = [](CmFileAction action, JobState state, qint64 total, qint64 finished, double speed,
                        QString err = {}) {
        CmFileLog l;
        l.action = action;
        l.state = state;
        l.totalSize = total;
        l.finishedSize = finished;
        l.speed = speed;
        l.err = std::move(err);
        l.path = QStringLiteral("/a/<i>b</i>");
        return l;
    };
    // Sizes count 1024 to the KB, so 2048 reads 2.00 KB, and 1024 of 2048 bytes done gives 50%.
    // Speed and percentage appear while a transfer runs; a finished one shows its outcome in their
    // place. Deleting and creating a folder have no size to show and give just the word and the
    // path.
    const Row rows[] = {
        {"sending", log(CmFileAction::remoteToLocal, JobState::inProgress, 2048, 1024, 512),
         {"Send", "/a/<i>b</i>", "Total 2.00 KB", "Speed 512.00 B/s", "50%"}},
        {"received", log(CmFileAction::localToRemote, JobState::done, 100, 100, 0),
         {"Receive", "/a/<i>b</i>", "Total 100.00 B", "Finished"}},
        {"skipped", log(CmFileAction::localToRemote, JobState::done, 100, 0, 0, QStringLiteral("skipped")),
         {"Receive", "/a/<i>b</i>", "Total 100.00 B", "Skipped"}},
        {"removed", log(CmFileAction::remove, JobState::done, 0, 0, 0), {"Delete", "/a/<i>b</i>"}},
        {"folder made", log(CmFileAction::createDir, JobState::done, 0, 0, 0), {"Create Folder", "/a/<i>b</i>"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(delegate.texts(row.log), row.texts) << row.name;
    }
}

// Paints a row for each kind of action into a picture and measures the ink of the word, because
// texts() would return the whole word even if the painting cut it short.
TEST(CmFileLogRows, TheWordUnderEveryIconIsShownWhole)
{
    CmFileLogList list;
    for (const CmFileAction action : {CmFileAction::remoteToLocal, CmFileAction::localToRemote, CmFileAction::remove,
                                      CmFileAction::createDir, CmFileAction::rename}) {
        CmFileLog row;
        row.action = action;
        row.state = JobState::done;
        row.path = QStringLiteral("/a");
        list.rows.append(row);
    }
    CmFileLogRows rows;
    // The rows are given a pointer to the list, which is declared first and so outlives them.
    rows.show(&list);
    ASSERT_EQ(rows.rowCount(), 5);
    CmFileLogDelegate delegate({});
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    // Base and Mid are made white like the picture, so the card's surfaces drawn in them leave no
    // trace and a pixel that is not white can be taken for ink.
    option.palette.setColor(QPalette::Base, Qt::white);
    option.palette.setColor(QPalette::Mid, Qt::white);
    option.palette.setColor(QPalette::Text, Qt::black);
    for (int i = 0; i < rows.rowCount(); ++i) {
        // The height is the delegate's own wish; the width is fixed afterwards, as a list would
        // impose it.
        option.rect = QRect(QPoint(0, 0), delegate.sizeHint(option, rows.index(i)));
        option.rect.setWidth(300);
        QImage picture(option.rect.size(), QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        delegate.paint(&painter, option, rows.index(i));
        // Painting has to be ended before the picture's pixels are read.
        painter.end();
        // The word sits in the lowest line of the card, under the icon, and
        // is drawn whole: as wide as the font writes it, not cut to a column.
        const QFontMetrics fm(option.font);
        const QString word = delegate.texts(list.rows[i]).first();
        // Counts up from the lower edge of the picture past the card's outer margin of 4 and its
        // inner 8 to the line on which the word rests. These numbers follow the delegate's layout
        // and have to change with it.
        const int bottom = picture.height() - 4 - 8;
        // Start values that any ink replaces. If nothing is drawn they stay at 300 and -1, the
        // width works out as -1 - 300 + 1 = -300, and the check below fails as it should.
        int left = picture.width();
        int right = -1;
        for (int y = bottom - fm.height(); y <= bottom; ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixel(x, y) != qRgb(255, 255, 255)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // Four pixels are allowed for, since the advance includes the blank space at either side
        // of the letters and the ink is a little narrower.
        EXPECT_GE(right - left + 1, fm.horizontalAdvance(word) - 4) << word.toStdString();
        EXPECT_GE(left, 8) << word.toStdString() << " stays inside its card";
    }
}

// Paints a transfer that has not moved yet, once in each theme, and measures how well its figure
// stands out from the empty part of the bar.
TEST(CmFileLogRows, TheProgressFiguresReadOnTheTrackInBothThemes)
{
    CmFileLogList list;
    CmFileLog row;
    row.action = CmFileAction::remoteToLocal;
    row.state = JobState::inProgress;
    // A total above zero with nothing finished gives a plain 0%, the state in which no filled part
    // lies behind the figure.
    row.totalSize = 100;
    row.finishedSize = 0;
    row.path = QStringLiteral("/a");
    list.rows.append(row);
    CmFileLogRows rows;
    rows.show(&list);
    CmFileLogDelegate delegate({});
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        // The palette a window of that theme gives its list.
        QWidget window;
        applyTheme(&window, mode);
        QStyleOptionViewItem option;
        option.font = QApplication::font();
        option.palette = window.palette();
        option.rect = QRect(QPoint(0, 0), delegate.sizeHint(option, rows.index(0)));
        option.rect.setWidth(300);
        QImage picture(option.rect.size(), QImage::Format_RGB32);
        picture.fill(option.palette.color(QPalette::Base));
        QPainter painter(&picture);
        delegate.paint(&painter, option, rows.index(0));
        painter.end();
        // Nothing done yet: the bar is all track, with "0%" on it, in the
        // lowest line of the card right of the icon column.
        const QFontMetrics fm(option.font);
        const int bottom = picture.height() - 4 - 6;
        const QRect bar(120, bottom - fm.height() + 2, 150, fm.height() - 4);
        // 4.5 to 1 is the usual lowest contrast for text of normal size.
        EXPECT_GE(test::drawnContrast(picture, bar).ratio, 4.5) << (mode == ThemeMode::dark ? "dark" : "light");
    }
}

// Reloads the client list under a running card and checks that the card is kept, not built again,
// as a new one would start its clock from zero. Bob is there to be removed, which gives the reload
// something to change.
TEST_F(CmWindowTest, ACardAndItsConnectedTimeOutliveAReloadOfTheList)
{
    auto page = std::make_unique<DesktopServerPage>(engine_);
    page->resize(700, 490);
    page->show();
    // With the tick stopped, the reload this test asks for is not mixed with one started by a
    // count of the list.
    server().stopStatusTick();
    QJsonObject gone = cmConnect(2, "B", "Bob", true);
    gone.insert(QStringLiteral("disconnected"), true);
    play({cmConnect(1, "A", "Ann", true), gone}, 2);
    // A QPointer becomes null when its widget is deleted, so a card that was thrown away shows up
    // below as a failed check and not as a dangling pointer.
    QPointer<ConnectionCard> ann;
    // Waits until the counter stands at two seconds or more, with up to ten seconds to get there.
    // From that point a card that started over at zero can be told from one that went on.
    ASSERT_TRUE(waitUntil([&] {
        ann = qobject_cast<ConnectionCard*>(server().clientTabs().widget(QStringLiteral("1")));
        return ann && ann->connectedSeconds() >= 2;
    }, 10000));
    const int before = ann->connectedSeconds();
    // Each tab shows its connection id as a tooltip after a second.
    QStringList tabTips;
    // Picks out the tabs by their delay of 1000 ms and reads the text from the widget each filter
    // belongs to. The ids are sorted because the order of the children is not what is tested.
    for (DelayedToolTip* tip : page->findChildren<DelayedToolTip*>()) {
        if (tip->delayMs() == 1000) {
            tabTips << static_cast<QWidget*>(tip->parent())->toolTip();
        }
    }
    tabTips.sort();
    EXPECT_EQ(tabTips, QStringList({QStringLiteral("1"), QStringLiteral("2")}));

    // Closing the disconnected entry reloads the list.
    ASSERT_TRUE(waitFor(core().cmRemoveDisconnectedConnection(2)));
    ASSERT_TRUE(waitFor(server().updateClientState()));
    ASSERT_EQ(server().clients().size(), 1);
    EXPECT_EQ(server().clientTabs().widget(QStringLiteral("1")), ann.data()) << "Ann keeps her card";
    ASSERT_FALSE(ann.isNull());
    // Equal is allowed, since the reload may take less than a second. A fresh card would be at
    // zero, below the two seconds waited for above.
    EXPECT_GE(ann->connectedSeconds(), before) << "and her counter goes on from where it was";
    auto* time = ann->findChild<QLabel*>(QStringLiteral("CmTime"));
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        time = ann->findChild<QLabel*>(QStringLiteral("CmTime"));
        return time && time->isVisible();
    }));
    EXPECT_NE(time->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(server().clientTabs().widget(QStringLiteral("2")), nullptr);
}

// Opens the window at 300, a width at which the side page is closed and the tab column has its
// usual size, and checks that the long request text wraps inside the header.
TEST_F(CmWindowTest, AWaitingClientsStatusIsShownWholeInsideTheHeader)
{
    auto page = std::make_unique<DesktopServerPage>(engine_);
    page->resize(300, 490);
    page->show();
    server().stopStatusTick();
    play({cmConnect(1, "A", "Ann", false)}, 1);
    QLabel* status = nullptr;
    // A width above zero shows that the layout has run; before that the geometry checks below
    // would measure nothing.
    ASSERT_TRUE(waitUntil([&] {
        status = page->findChild<QLabel*>(QStringLiteral("CmStatus"));
        return status && status->isVisible() && status->width() > 0;
    }));
    EXPECT_EQ(status->text(), QStringLiteral("Request access to your device..."));
    QWidget* header = page->findChild<QWidget*>(QStringLiteral("CmHeader"));
    ASSERT_NE(header, nullptr);
    const QRect inHeader(status->mapTo(header, QPoint(0, 0)), status->size());
    EXPECT_TRUE(header->rect().contains(inHeader)) << "the status stays inside the header";
    // Measures the text wrapped to the label's width with practically no limit on the height. A
    // single word wider than the label cannot wrap and would push the width over, and too many
    // lines would push the height over, so the two checks below catch different kinds of cutting.
    const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 10000),
                                                            Qt::TextWordWrap, status->text());
    EXPECT_LE(needed.width(), status->width()) << "no letter is cut off";
    EXPECT_LE(needed.height(), status->height()) << "every line is shown";
}

TEST_F(CmWindowTest, TheSidePageFollowsTheSelectedClient)
{
    // Turns the question before closing off, so that closeCheck() at the end can finish without an
    // answer from a user.
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N"))));
    auto page = std::make_unique<DesktopServerPage>(engine_);
    page->resize(700, 490);
    page->show();
    // A status tick that counts the list while the scripted clients arrive
    // finds it short and reloads it, which selects the last client again
    // (as a reload does); this test chooses the selection itself.
    server().stopStatusTick();
    EXPECT_TRUE(page->emptyView()->isVisible()) << "no client: the bare title bar and Waiting";
    play({cmConnect(1, "A", "Ann", true), cmConnect(2, "B", "Bob", true, "file")}, 2);
    ASSERT_TRUE(waitUntil([&] { return !page->emptyView()->isVisible(); }));
    ASSERT_EQ(server().clientTabs().length(), 2);
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<CmFileLogPage*>(page->sidePage()) != nullptr; }))
        << "the file client was added last and is selected";
    // The page is fetched again on each poll, because the side page may be exchanged while the
    // window settles.
    ASSERT_TRUE(waitUntil([&] {
        auto* log = qobject_cast<CmFileLogPage*>(page->sidePage());
        return log && log->emptyText()->isVisible() &&
               log->emptyText()->text().contains(QLatin1String("No transfers in progress"));
    }));
    // jumpTo() takes the connection id, not the position of the tab: 1 is Ann. As a position it
    // would mean Bob, and the file log would stay.
    server().jumpTo(1);
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<ChatPage*>(page->sidePage()) != nullptr; }));

    // Two tabs and no question asked: closing ends both connections.
    auto closing = page->closeCheck();
    ASSERT_TRUE(waitFor(closing));
    EXPECT_TRUE(closing.result());
    EXPECT_TRUE(page->closing());
    // One request per connection; they reach the core's log after the check has already given its
    // answer.
    ASSERT_TRUE(waitUntil([&] { return calls("cm_close_connection").size() == 2; }));
}

// Takes one window through both themes and both kinds of card and looks for two things: parts too
// faint to read, and areas that kept the ground of the other theme. Ann waits with elevation on
// offer and Bob is admitted with a message, so the two cards together show different buttons.
TEST_F(CmWindowTest, EveryTextAndIconReadsInBothThemesOnTheThemesOwnGround)
{
    auto page = std::make_unique<DesktopServerPage>(engine_);
    page->resize(700, 490);
    page->show();
    server().stopStatusTick();
    play({cmStep("elevation", {{QStringLiteral("show"), true}}), cmConnect(1, "A", "Ann", false),
          cmConnect(2, "B", "Bob", true), cmStep("chat", {{QStringLiteral("id"), 2}, {QStringLiteral("text"), QStringLiteral("hello")}})},
         2);
    // Bob's message brings his tab forward once the window has made room for
    // the chat; it is stored right after, so from then on the tabs are the
    // test's to choose.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [key, body] : global().chatModel().messages()) {
            for (const ChatMessage& message : body.chatMessages) {
                if (message.text == QLatin1String("hello")) {
                    return true;
                }
            }
        }
        return false;
    }));
    // Each client has a card; only the selected one's is shown.
    const auto shown = [&page](const QString& name) -> QWidget* {
        for (QWidget* w : page->findChildren<QWidget*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    };
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        const char* theme = mode == ThemeMode::dark ? "dark" : "light";
        SCOPED_TRACE(theme);
        // The same window in one theme, then in the other, as the window
        // follows a change of the theme.
        engine_.registry().get<Theme>().setThemeModeQuietly(mode);
        applyTheme(page.get(), mode);
        // Bob, added last, is selected: his card, and his chat beside it.
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("CmButton_Disconnect")) != nullptr; }));
        // The chat may already be beside the card, from Bob's message or from the first pass. The
        // button is pressed only if it is not, since it may close an open one.
        if (!qobject_cast<ChatPage*>(page->sidePage())) {
            auto* open = qobject_cast<QToolButton*>(shown(QStringLiteral("CmChatButton")));
            ASSERT_NE(open, nullptr);
            open->click();
        }
        ASSERT_TRUE(waitUntil([&] {
            auto* chat = qobject_cast<ChatPage*>(page->sidePage());
            return chat && chat->isVisible();
        }));
        EXPECT_TRUE(test::faintParts(page.get()).empty())
            << "too faint in the " << theme << " theme: " << ::testing::PrintToString(test::faintParts(page.get()));
        // Every part takes the window's ground: in the dark theme no light
        // area is left (the chat, the buttons of the panel).
        const QImage picture = page->grab().toImage();
        const double windowLuminance = test_support::luminance(page->palette().color(QPalette::Window).rgb());
        for (QWidget* part : {page->sidePage(), shown(QStringLiteral("CmButton_Disconnect"))}) {
            ASSERT_NE(part, nullptr);
            // The mean over the area: a button's ground is a gradient.
            const QRect area(part->mapTo(page.get(), QPoint(0, 0)), part->size());
            double sum = 0;
            // QRect's bottom() and right() are the last row and column inside the area, so the
            // loops include them and the division by width times height counts the same pixels.
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    sum += test_support::luminance(picture.pixel(x, y));
                }
            }
            const double mean = sum / (area.width() * area.height());
            // The limit leaves room for text, borders and gradients, which pull the mean a little
            // away from the window's colour. A light part left on a dark window lies well beyond
            // it.
            EXPECT_LT(std::abs(mean - windowLuminance), 0.25)
                << part->metaObject()->className() << " " << part->objectName().toStdString()
                << " has a mean luminance of " << mean << " on a window of " << windowLuminance;
        }
        // The waiting client's card: the shield of Accept and Elevate.
        server().jumpTo(1);
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("CmButton_Accept and Elevate")) != nullptr; }));
        EXPECT_TRUE(test::faintParts(page.get()).empty())
            << "too faint in the " << theme << " theme: " << ::testing::PrintToString(test::faintParts(page.get()));
        // Brings Bob back to the front, since the next pass begins by waiting for his Disconnect
        // button.
        server().jumpTo(2);
    }
}

// Activates the application twice, first with the controlling side allowed to operate the window
// and then without, and compares the number of checks that reach the core. The page has to exist
// before the first activation to react to it.
TEST_F(CmWindowTest, ComingBackToTheAppChecksTheControllingSidesInputAgainUnlessItMayOperate)
{
    // The stand-in reports mouse input from the controlling side.
    test::writeTestAnswers(R"({"main": {"remote_input": true}})");
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y"))));
    auto page = std::make_unique<DesktopServerPage>(engine_);
    // The log may already hold checks from building the page, so the result is compared with this
    // count and not with zero.
    const size_t before = calls("main_check_mouse_time").size();

    // Allowed to operate the window: nothing is checked or blocked.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString())));
    // Not allowed: both panels are checked, and both are blocked.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return page->mainBlocked()->value() && page->sideBlocked()->value(); }));
    // Exactly two more than before. A check made during the first, allowed activation would raise
    // the number and fail here.
    EXPECT_EQ(calls("main_check_mouse_time").size(), before + 2) << "one check per panel, none while allowed";
}

} // namespace
} // namespace app
