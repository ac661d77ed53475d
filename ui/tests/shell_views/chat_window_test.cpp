// The chat window over a session view: opened and closed by the session's
// chat model, placed where it was left, its title dimmed while the user
// works in the view, on offscreen widgets.
#include "widgets/session/draggable_chat_window.h"

#include "services/theme/my_theme.h"
#include "widgets/session/chat_page.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/blockable_overlay.h"
#include "models/session/blockable_overlay_state.h"
#include "widgets/session/draggable_positions.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/faint_parts.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace app {
namespace {

// Sets up a view under a blockable overlay in a real window. The overlay and the session share one
// BlockableOverlayState, which is how opening the chat through the model can block the view's
// input.
class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = new QWidget;
        overlay = new BlockableOverlay(view, state, &stack, &window);
        window.resize(800, 600);
        // No layout manages the overlay, so it is stretched over the window by hand. Window
        // coordinates are then also overlay coordinates, which the positions and click points
        // below rely on.
        overlay->setGeometry(window.rect());
        window.show();
        // The clicks go to the native window handle, so the window has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        registerChatWindow(engine);
        state.applyFfi(session);
    }
    // Searched for anew at each call because opening and closing the chat can create and remove
    // the widget; null means that there is none, so a kept pointer could go stale.
    DraggableChatWindow* chatWindow() const { return overlay->findChild<DraggableChatWindow*>(); }
    // The opacity comes from a graphics effect on the title; without one the title is drawn in
    // full, hence 1.0. The chat window must exist when this is called.
    double titleOpacity() const
    {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(chatWindow()->title()->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    // Keeps a pointer to the engine, so it is declared after it and destroyed before it.
    FFI session{QUuid::createUuid(), nullptr, &engine};
    BackInterceptorStack stack;
    BlockableOverlayState state;
    QWidget window;
    QWidget* view = nullptr;
    BlockableOverlay* overlay = nullptr;
};

// Over a session view the window and its chat are in the theme of the window
// they show in, as it is now and after it changes, and read in it.
TEST_F(ChatWindowTest, ItsFrameAndChatFollowTheWindowsThemeAndRead)
{
    ChatModel& chat = session.chatModel();
    chat.changeCurrentKey(MessageKey(QStringLiteral("123"), ChatModel::clientModeID));
    applyTheme(&window, ThemeMode::dark);
    chat.toggleChatOverlay(QPointF(40, 52));
    ASSERT_NE(chatWindow(), nullptr);
    ASSERT_TRUE(test_support::waitUntil([&] { return chatWindow()->isVisible(); }));
    // Dark is already set when the chat opens, so the first round checks the theme it was opened
    // in and the second checks a change while it is open.
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        SCOPED_TRACE(themeModeName(mode).toStdString());
        applyTheme(&window, mode);
        const ThemePalette theme = mode == ThemeMode::dark ? ThemePalette::dark() : ThemePalette::light();
        auto* page = chatWindow()->findChild<ChatPage*>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->palette().color(QPalette::Window).rgba(), theme.windowBackground);
        const QImage picture = chatWindow()->grab().toImage();
        // Between the title and the close button.
        EXPECT_EQ(picture.pixel(chatWindow()->width() / 2, 5) | 0xFF000000u, theme.windowBackground)
            << "the title bar's ground";
        const std::vector<std::string> faint = test::faintParts(chatWindow());
        EXPECT_TRUE(faint.empty()) << ::testing::PrintToString(faint);
    }
}

TEST_F(ChatWindowTest, TheToolbarsToggleOpensItAtTheGivenPointThenWhereItWasLeft)
{
    ChatModel& chat = session.chatModel();
    chat.changeCurrentKey(MessageKey(QStringLiteral("123"), ChatModel::clientModeID));
    // No position is stored yet, so the point given here decides where the window opens.
    chat.toggleChatOverlay(QPointF(40, 52));
    ASSERT_NE(chatWindow(), nullptr);
    EXPECT_EQ(chatWindow()->size(), QSize(250, 350));
    EXPECT_EQ(chatWindow()->pos(), QPoint(40, 52));
    EXPECT_TRUE(state.middleBlocked()) << "the view below takes no input meanwhile";
    EXPECT_NE(chatWindow()->findChild<ChatPage*>(), nullptr);

    // The argument is a distance, not a place: from (40, 52) a move by (100, 30) ends at (140,
    // 82).
    chatWindow()->onPanUpdate(QPointF(100, 30));
    EXPECT_EQ(chat.windowPosition(), QPointF(140, 82)) << "every move reaches the model";
    auto* close = chatWindow()->findChild<QToolButton*>(QStringLiteral("ChatClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
    // The button works through the model: the model's flag and the input block change at once,
    // while the widget may go a little later, so the wait below accepts it either deleted or just
    // hidden.
    close->click();
    EXPECT_TRUE(chat.isChatOverlayHide());
    EXPECT_FALSE(state.middleBlocked());
    ASSERT_TRUE(test_support::waitUntil([&] { return chatWindow() == nullptr || !chatWindow()->isVisible(); }));

    // The point (5, 5) is given only to be ignored.
    chat.toggleChatOverlay(QPointF(5, 5));
    ASSERT_TRUE(test_support::waitUntil([&] { return chatWindow() && chatWindow()->isVisible(); }));
    EXPECT_EQ(chatWindow()->pos(), QPoint(140, 82)) << "the stored position wins over the one given";
}

TEST_F(ChatWindowTest, TheTitleDimsWhileTheUserWorksInTheViewAndComesBackOnAPress)
{
    ChatModel& chat = session.chatModel();
    // At 250 by 350 the window covers x 20 to 269 and y 80 to 429. The click at (600, 500)
    // therefore falls on the view and the one at (60, 200) inside the chat.
    chat.toggleChatOverlay(QPointF(20, 80));
    ASSERT_NE(chatWindow(), nullptr);
    EXPECT_DOUBLE_EQ(titleOpacity(), 1.0);
    // A click on the view: the middle layer hands the focus back.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(600, 500));
    EXPECT_FALSE(state.middleBlocked());
    EXPECT_FALSE(chat.windowFocused().value());
    // Dimmed but still visible: losing the focus does not close the chat.
    EXPECT_DOUBLE_EQ(titleOpacity(), 0.4);
    // This lands 120 pixels below the window's top, in the chat and not on its title, so a press
    // on the body is enough to restore focus, input block and title.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 200));
    EXPECT_TRUE(chat.windowFocused().value());
    EXPECT_TRUE(state.middleBlocked());
    EXPECT_DOUBLE_EQ(titleOpacity(), 1.0);
}

} // namespace
} // namespace app
