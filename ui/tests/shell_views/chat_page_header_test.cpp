// The chat page's header items offscreen over the connection manager's
// models and the stand-in core's client script: the title, the unread marks
// at the icons' top-right corners, and the menu of the window's
// conversations.
#include "widgets/session/chat_page.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/session/chat_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/cm_script.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

// What one line of the conversations menu shows.
struct Line {
    // Holds "out" or "in", made up by lineOf from which label it finds, not a text read from the
    // line.
    QString arrow;
    QString name;
    bool online = false;
    int unread = 0;
    // Compares all four fields, so a single EXPECT_EQ covers a whole menu line.
    bool operator==(const Line&) const = default;
};

// Lets a failed comparison print the line's fields in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Line& l)
{
    return os << l.arrow.toStdString() << " '" << l.name.toStdString() << "' online=" << l.online
              << " unread=" << l.unread;
}

// Returns null for a plain action, such as a separator, which carries no widget of its own.
QWidget* widgetOf(QAction* action)
{
    auto* w = qobject_cast<QWidgetAction*>(action);
    return w ? w->defaultWidget() : nullptr;
}

// Reads a line back from its child widgets, found by object name. The action must carry a
// conversation widget with a name label, since neither is tested for null here.
Line lineOf(QAction* action)
{
    QWidget* w = widgetOf(action);
    Line l;
    // Only the outgoing label is searched for; a line without it counts as incoming.
    l.arrow = w->findChild<QLabel*>(QStringLiteral("ChatConversationOut")) ? QStringLiteral("out") : QStringLiteral("in");
    l.name = w->findChild<QLabel*>(QStringLiteral("ChatConversationName"))->text();
    l.online = w->findChild<QWidget*>(QStringLiteral("ChatConversationOnline")) != nullptr;
    if (auto* badge = w->findChild<UnreadBadge*>()) {
        // isVisibleTo asks whether the badge would show if the line did, so it also works for a
        // menu that was never opened, where isVisible would be false. A hidden badge reads as 0
        // whatever count it holds.
        l.unread = badge->isVisibleTo(w) ? badge->count() : 0;
    }
    return l;
}

class ChatPageHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registry().get<WindowRole>().setRole(DesktopType::cm);
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        // Initialisation is asynchronous, so the fixture waits for it before a test touches the
        // models. The role and the device info are set beforehand.
        QFuture<void> init = engine.registry().get<PlatformFFI>().init(QStringLiteral("cm"));
        ASSERT_TRUE(waitUntil([&] { return init.isFinished(); }));
        global().ffiModel().updateEventListener(global().sessionId(), QString());
    }
    void TearDown() override
    {
        // The stand-in's clients are the process's: the next test starts without them.
        play({});
    }
    // Writes the script into the temporary home, then has the core start its connection manager
    // part. The script must be written first. A failed assertion here ends only this helper, and
    // the calling test goes on.
    void play(const QJsonArray& steps)
    {
        test::writeCmScript(home.path(), steps);
        QFuture<void> init = coreOf(engine).cmInit();
        ASSERT_TRUE(waitUntil([&] { return init.isFinished(); }));
    }
    FFI& global() { return engine.registry().get<FFI>(); }
    ChatModel& chat() { return global().chatModel(); }
    // Builds a message with a fixed text, sent now; the tests vary only who said it.
    static ChatMessage said(const char* id, const char* name)
    {
        return ChatMessage{QStringLiteral("hi"), ChatUser{QString::fromUtf8(id), QString::fromUtf8(name)},
                           QDateTime::currentDateTime()};
    }

    // Declared before the engine, so the temporary home exists when the engine is built and is
    // removed only after the engine is gone.
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
};

TEST_F(ChatPageHeaderTest, TitleAndIconCarryTheWindowsUnreadTotalAtTheTopRight)
{
    ChatPage page(chat(), ChatPageType::desktopCM);
    EXPECT_EQ(page.headerTitle(), QStringLiteral("Chat"));
    // The test takes ownership of the icon, which it shows on its own, outside any page header.
    std::unique_ptr<QWidget> icon(page.headerIcon());
    icon->show();
    auto* badge = icon->findChild<UnreadBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->size(), QSize(12, 12));
    // Both rectangles are in the icon's coordinates. On an icon 24 pixels wide, a 12 pixel badge
    // would cover x 12 to 23 and share the right edge at 23.
    EXPECT_EQ(badge->geometry().topRight(), icon->rect().topRight()) << "at the icon's top-right corner";
    EXPECT_FALSE(badge->isVisible()) << "nothing unread, no mark";
    // The value is changed after the icon was built: the badge has to follow the total by itself,
    // appearing at 3 and hiding again at 0.
    chat().unreadTotal().setValue(3);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->count(), 3);
    chat().unreadTotal().setValue(0);
    EXPECT_FALSE(badge->isVisible());

    // The conversations button shows the same total.
    const QList<QWidget*> actions = page.headerActions();
    ASSERT_EQ(actions.size(), 1);
    std::unique_ptr<QWidget> button(actions.front());
    button->show();
    auto* total = button->findChild<UnreadBadge*>();
    ASSERT_NE(total, nullptr);
    chat().unreadTotal().setValue(2);
    EXPECT_TRUE(total->isVisible());
    EXPECT_EQ(total->count(), 2);
    EXPECT_TRUE(button->toolTip().isEmpty());
}

TEST_F(ChatPageHeaderTest, TheMenuListsEachConversationWithItsDirectionAndAListedClientsUnreadMark)
{
    // The name contains markup on purpose, to show that a name sent by the other side is never
    // rendered as rich text.
    play({test::cmConnect(7, "456", "<b>Bob</b>", true)});
    // The finished start does not prove that the client is listed yet, so the test waits for the
    // server model to know connection 7.
    ASSERT_TRUE(waitUntil([&] { return global().serverModel().clientOf(7).has_value(); }));
    // Three cases: clientModeID makes an outgoing conversation, 7 is an incoming one with a listed
    // client, and 3 is an incoming one whose client is not in the list.
    chat().insertMessage(MessageKey(QStringLiteral("123"), ChatModel::clientModeID), said("123", "Ann"));
    chat().insertMessage(MessageKey(QStringLiteral("456"), 7), said("456", "<b>Bob</b>"));
    chat().insertMessage(MessageKey(QStringLiteral("789"), 3), said("789", "Cy"));

    QMenu menu;
    fillConversationsMenu(menu, chat());
    const QList<QAction*> shown = menu.actions();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(lineOf(shown[0]), (Line{QStringLiteral("out"), QStringLiteral("Ann   123"), false, 0}));
    EXPECT_EQ(lineOf(shown[1]), (Line{QStringLiteral("in"), QStringLiteral("<b>Bob</b>   456"), true, 0}))
        << "a name from the other side shows as typed";
    EXPECT_EQ(lineOf(shown[2]), (Line{QStringLiteral("in"), QStringLiteral("Cy   789"), false, 0}))
        << "a client no longer listed has no dot";
    EXPECT_EQ(widgetOf(shown[1])->findChild<QLabel*>(QStringLiteral("ChatConversationName"))->textFormat(),
              Qt::PlainText);
    // The height is already fixed while the menu has not been shown.
    EXPECT_EQ(widgetOf(shown[0])->height(), 48);

    // The menu is not filled again: the badge in the existing line changes from 0 to 4 along with
    // the client's own counter.
    global().serverModel().clientOf(7)->unreadChatMessageCount->setValue(4);
    EXPECT_EQ(lineOf(shown[1]).unread, 4) << "the mark follows the client's count";
}

TEST_F(ChatPageHeaderTest, ChoosingALineMakesItsConversationCurrentAndClosesTheMenu)
{
    chat().insertMessage(MessageKey(QStringLiteral("123"), ChatModel::clientModeID), said("123", "Ann"));
    chat().insertMessage(MessageKey(QStringLiteral("789"), 3), said("789", "Cy"));
    // The first conversation became current and the second did not take its place, so the change
    // checked below can only come from the click.
    ASSERT_EQ(chat().activeKey().peerId, QStringLiteral("123"));

    ChatPage page(chat(), ChatPageType::desktopCM);
    std::unique_ptr<QWidget> button(page.headerActions().front());
    QMenu* menu = qobject_cast<QToolButton*>(button.get())->menu();
    ASSERT_NE(menu, nullptr);
    // Sent by hand to have the menu filled, so its lines can be counted before it is on screen.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // Fetched only after popup, because opening sends aboutToShow again, and a refill would leave
    // an earlier pointer to a deleted line.
    QWidget* cy = widgetOf(menu->actions()[1]);
    ASSERT_TRUE(waitUntil([&] { return cy->isVisible(); }));
    QTest::mouseClick(cy, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(chat().activeKey().peerId, QStringLiteral("789"));
    EXPECT_EQ(chat().activeKey().connId, 3);
    // A click taken by a widget inside a QMenu does not close the menu by itself, so the line has
    // to see to it.
    EXPECT_FALSE(menu->isVisible());
}

} // namespace
} // namespace app
