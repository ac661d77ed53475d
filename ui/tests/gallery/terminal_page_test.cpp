// The terminal page offscreen over the test peer's shells: "Connecting..."
// until the peer answers, a command through a real shell, colours from
// escape sequences, the right click's copy and paste, and two tabs of one
// peer sharing its session.

#include "pages/terminal/terminal_page.h"

#include "widgets/terminal/terminal_view.h"
#include "engine/engine.h"
#include "gallery_test_support.h"
#include "models/platform/core_access.h"
#include "models/session/ffi.h"
#include "models/session/session_objects.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "bridge/pellora_impl.h"
#include "models/platform/platform_ffi.h"
#include "tests/quiet_windows.h"
#include "models/shell/connect_requests.h"
#include "test_support/temp_home.h"
#include "tests/shell_views/stand_in_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <memory>

namespace app {
namespace {

using test::S;
using test_support::waitUntil;

QString screenText(TerminalEmulator& t)
{
    QStringList lines;
    for (int row = -t.scrollbackLines(); row < std::max(1, t.rows()); ++row) {
        lines << t.lineText(row);
    }
    return lines.join(QLatin1Char('\n'));
}

void click(QWidget* viewport, QPoint at, Qt::MouseButton button, QEvent::Type type)
{
    QMouseEvent e(type, at, viewport->mapToGlobal(at), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// Records the window methods the pages' models call.
class RecordingWindows : public test::QuietWindows {
public:
    QFuture<QVariant> callWindow(qint64, const QString& method, const QVariant& arguments) override
    {
        calls << method + QLatin1Char(' ') + arguments.toString();
        return QtFuture::makeReadyFuture(QVariant());
    }

    QStringList calls;
};

TEST(TerminalViewWheel, AProgramInMouseModeGetsTheWheelAsButtonsOthersScrollTheScrollBack)
{
    TerminalEmulator terminal(24, 80, 1000);
    QByteArray out;
    terminal.onOutput = [&out](const QString& text) { out += text.toLatin1(); };
    TerminalView view(terminal);
    view.resize(400, 300);
    view.show();
    for (int i = 0; i < 100; ++i) {
        terminal.write(QByteArray("line\r\n"));
    }
    ASSERT_TRUE(waitUntil([&] { return view.verticalScrollBar()->maximum() > 0; }));
    QWidget* viewport = view.viewport();
    const QPointF at(view.cellSize().width() * 2 + 1, view.cellSize().height() * 3 + 1); // column 2, row 3
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };

    // Without mouse mode the wheel scrolls back and the shell hears nothing.
    const int bottom = view.verticalScrollBar()->value();
    wheel(120);
    EXPECT_LT(view.verticalScrollBar()->value(), bottom);
    EXPECT_TRUE(out.isEmpty());

    // In mouse mode: one report per step, 4 up and 5 down, at the cell.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    terminal.write(QByteArray("\x1b[?1000h"));
    ASSERT_TRUE(terminal.mouseReporting());
    const int scrolled = view.verticalScrollBar()->value();
    wheel(120);
    wheel(-240);
    // Half a step is kept until the rest comes.
    wheel(60);
    const QByteArray cell = QByteArray(1, char(32 + 2 + 1)) + char(32 + 3 + 1);
    const QByteArray up = QByteArray("\x1b[M") + char(32 + 64) + cell;
    const QByteArray down = QByteArray("\x1b[M") + char(32 + 65) + cell;
    EXPECT_EQ(out, up + down + down);
    wheel(60);
    EXPECT_EQ(out, up + down + down + up);
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled) << "the view stays";

    // Shift keeps the wheel for the scroll-back.
    out.clear();
    wheel(120, Qt::ShiftModifier);
    EXPECT_TRUE(out.isEmpty());
}

class TerminalPageTest : public ::testing::Test {
protected:
    virtual const char* peerKeys() const { return R"("asks": [])"; }
    void SetUp() override
    {
        test::writeTestAnswers((std::string(R"({"peer": {)") + peerKeys() + "}}").c_str());
        QObject::connect(&gallery_, &GalleryWindow::opened, [this] { opened_ = true; });
        gallery_.open(*findGalleryEntry(S("TerminalPage")));
        ASSERT_TRUE(waitUntil([&] { return opened_; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return (page_ = gallery_.window()->findChild<TerminalPage*>()) != nullptr; }));
    }
    TerminalEmulator& terminal() { return page_->model().terminal(); }
    bool shows(const QString& text, int ms = 10000)
    {
        return waitUntil([&] { return screenText(terminal()).contains(text); }, ms);
    }
    void key(int code, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(page_->view(), &press);
    }
    // The text key by key, then Return.
    void type(const QString& text)
    {
        for (const QChar c : text) {
            key(0, QString(c));
        }
        key(Qt::Key_Return, S("\r"));
    }

    test::CoreTempHome home_;
    GalleryWindow gallery_{S("123456789")};
    bool opened_ = false;
    TerminalPage* page_ = nullptr;
};

TEST_F(TerminalPageTest, ConnectingUntilThePeerAnswersThenARealShell)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    EXPECT_EQ(page_->session().dialogManager().tagCounter(), 1) << "Connecting... showed";
    EXPECT_TRUE(page_->session().dialogManager().tags().isEmpty()) << "the peer's information closed it";
    type(S("echo out-$((6*7))"));
    EXPECT_TRUE(shows(S("out-42"))) << screenText(terminal()).toStdString();
    type(S("exit"));
    EXPECT_TRUE(shows(S("Terminal closed with exit code: 0")));
}

// A peer whose user accepts after a while: its waiting box holds the focus
// for that long.
class TerminalPageAcceptTest : public TerminalPageTest {
protected:
    const char* peerKeys() const override { return R"("asks": ["accept"])"; }
};

TEST_F(TerminalPageAcceptTest, TheViewHasTheKeyboardOnceThePeersBoxesClose)
{
    // Another field of the window that could take the focus when the
    // dialog's button goes.
    auto* other = new QLineEdit(gallery_.window());
    other->setObjectName(S("otherField"));
    other->show();
    gallery_.window()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !page_->session().dialogManager().tags().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused != page_->view() && focused != other;
    })) << "a box took the focus";
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return page_->session().dialogManager().tags().isEmpty(); }));
    // The view is its window's focus widget: the keyboard goes to it
    // whenever the window is active. Which window the offscreen platform
    // keeps active while boxes come and go is its own affair, so the window
    // is made active again before typing.
    QWidget* window = page_->view()->window();
    ASSERT_TRUE(waitUntil([&] { return window->focusWidget() == page_->view(); }))
        << "focus on " << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none");
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == page_->view(); }))
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // What is typed now reaches the shell without a click first.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, S("x"));
    QApplication::sendEvent(page_->view(), &press);
    type(S(" ; echo typed-$((2*21))"));
    EXPECT_TRUE(shows(S("typed-42"))) << screenText(terminal()).toStdString();
}

TEST_F(TerminalPageTest, ViewFitsTheShellToItsAreaAndLooksAsTheTerminalShould)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    TerminalView* view = page_->view();
    EXPECT_EQ(view->cellSize().height(), 16) << "13 px at a line height of 1.2";
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(terminal().columns(), view->viewport()->width() / view->cellSize().width());
    EXPECT_EQ(terminal().rows(), view->viewport()->height() / view->cellSize().height());
    // The shell then waits in "read", so no prompt lands after the text
    // written below.
    type(S("stty size; read x"));
    EXPECT_TRUE(shows(QStringLiteral("%1 %2").arg(terminal().rows()).arg(terminal().columns())))
        << screenText(terminal()).toStdString();
    // Red from an escape sequence, in the dark palette. Output is written
    // into the screen a frame's share at a time, so wait for it.
    page_->model().handleTerminalResponse({{S("type"), S("data")},
                                           {S("terminal_id"), 1},
                                           {S("data"), QString::fromLatin1(QByteArray("\x1b[2J\x1b[H\x1b[31mred\x1b[0m ok").toBase64())}});
    ASSERT_TRUE(waitUntil([&] { return terminal().lineText(0) == S("red ok"); })) << screenText(terminal()).toStdString();
    EXPECT_EQ(terminal().cell(0, 0).fg, QRgb(0xFFCD3131));
    EXPECT_EQ(terminal().cell(0, 4).fg, QRgb(0xFFCCCCCC));
}

TEST_F(TerminalPageTest, RightClickCopiesTheSelectionOrPastesTheClipboard)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    QWidget* viewport = page_->view()->viewport();
    const QSize cell = page_->view()->cellSize();
    page_->model().handleTerminalResponse(
        {{S("type"), S("data")},
         {S("terminal_id"), 1},
         {S("data"), QString::fromLatin1(QByteArray("\x1b[2J\x1b[Hcopy me please").toBase64())}});
    ASSERT_TRUE(waitUntil([&] { return terminal().lineText(0).startsWith(S("copy me please")); }))
        << screenText(terminal()).toStdString();
    // Drag over "copy me".
    const auto at = [&](int column) { return QPoint(column * cell.width() + cell.width() / 2, cell.height() / 2); };
    click(viewport, at(0), Qt::LeftButton, QEvent::MouseButtonPress);
    QMouseEvent move(QEvent::MouseMove, at(6), viewport->mapToGlobal(at(6)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    click(viewport, at(6), Qt::LeftButton, QEvent::MouseButtonRelease);
    ASSERT_TRUE(terminal().hasSelection());
    click(viewport, at(2), Qt::RightButton, QEvent::MouseButtonPress);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), S("copy me"));
    EXPECT_FALSE(terminal().hasSelection());

    // Nothing selected: the clipboard's text goes to the shell.
    QGuiApplication::clipboard()->setText(S("echo pasted-$((5+5))"));
    click(viewport, at(2), Qt::RightButton, QEvent::MouseButtonPress);
    key(Qt::Key_Return, S("\r"));
    EXPECT_TRUE(shows(S("pasted-10"))) << screenText(terminal()).toStdString();

    // Nothing selected and nothing to paste: nothing is sent.
    QGuiApplication::clipboard()->clear();
    const size_t sent = test::calls({"session_send_terminal_input"}).size();
    click(viewport, at(2), Qt::RightButton, QEvent::MouseButtonPress);
    type(S("echo barrier-$((1+2))"));
    ASSERT_TRUE(shows(S("barrier-3")));
    const auto after = test::calls({"session_send_terminal_input"});
    // The typed line and Return: one call per key, none for the click.
    EXPECT_EQ(after.size(), sent + S("echo barrier-$((1+2))").size() + 1);
}

TEST_F(TerminalPageTest, ASecondTabOfThePeerSharesTheSessionAndOpensAtOnce)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    engine::Engine& engine = gallery_.engine();
    const qint64 dialogsBefore = page_->session().dialogManager().tagCounter();
    SessionStart start;
    start.id = S("123456789");
    auto second = std::make_unique<TerminalPage>(engine, start, 2);
    second->resize(600, 300);
    second->show();
    EXPECT_EQ(&second->session(), &page_->session());
    ASSERT_TRUE(waitUntil([&] { return second->model().isOpened(); }, 10000));
    EXPECT_EQ(page_->session().dialogManager().tagCounter(), dialogsBefore) << "no Connecting...";
    EXPECT_EQ(test::calls({"session_add_sync"}).size(), 1u) << "one connection";
    EXPECT_EQ(engine.registry().get<TerminalConnectionManager>().getTerminalCount(S("123456789")), 2);

    // Closing one tab's terminal leaves the other's shell working.
    const QFuture<void> closing = second->model().closeTerminal();
    ASSERT_TRUE(waitUntil([&] { return closing.isFinished(); }));
    second.reset();
    EXPECT_EQ(engine.registry().get<TerminalConnectionManager>().getTerminalCount(S("123456789")), 1);
    type(S("echo alive-$((3+4))"));
    EXPECT_TRUE(shows(S("alive-7")));
    EXPECT_NE(engine.registry().get<SessionObjects>().find(S("terminal_123456789")), nullptr);
}

TEST_F(TerminalPageTest, ClosingTheLastTabEndsTheSession)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    engine::Engine& engine = gallery_.engine();
    ASSERT_NE(engine.registry().get<SessionObjects>().find(S("terminal_123456789")), nullptr);
    delete page_; // as its tab goes
    page_ = nullptr;
    EXPECT_EQ(engine.registry().get<SessionObjects>().find(S("terminal_123456789")), nullptr);
    EXPECT_FALSE(engine.registry().get<TerminalConnectionManager>().hasConnection(S("123456789")));
    EXPECT_TRUE(waitUntil([] { return !test::calls({"session_close"}).empty(); }));
}

class PersistentTerminalPageTest : public TerminalPageTest {
protected:
    const char* peerKeys() const override { return R"("asks": [], "toggles": {"terminal-persistent": true})"; }
};

TEST_F(PersistentTerminalPageTest, ShellsThePeerKeptAreReopenedWhenTheNextTerminalOpens)
{
    ASSERT_TRUE(waitUntil([&] { return page_->model().isOpened(); }, 10000));
    engine::Engine& engine = gallery_.engine();
    RecordingWindows windows;
    engine.registry().get<ConnectRequests>().setMultiWindow(&windows);
    engine.setWindowId(9);
    SessionStart start;
    start.id = S("123456789");
    auto third = std::make_unique<TerminalPage>(engine, start, 3);
    ASSERT_TRUE(waitUntil([&] { return third->model().isOpened(); }, 10000));
    // Both tabs go: the session closes and the peer keeps both shells.
    third.reset();
    delete page_;
    page_ = nullptr;
    ASSERT_TRUE(waitUntil([] { return !test::calls({"session_close"}).empty(); }));
    EXPECT_TRUE(windows.calls.isEmpty());

    auto next = std::make_unique<TerminalPage>(engine, start, 1);
    next->show();
    ASSERT_TRUE(waitUntil([&] { return next->model().isOpened(); }, 10000));
    EXPECT_EQ(windows.calls, QStringList{S(R"(restore_terminal_sessions {"persistent_sessions":[3]})")});
    // Terminal 3 back as the window would open it, then persistence off, so
    // the peer keeps no shells for the tests after this one.
    auto restored = std::make_unique<TerminalPage>(engine, start, 3);
    ASSERT_TRUE(waitUntil([&] { return restored->model().isOpened(); }, 10000));
    restored.reset();
    auto toggled = coreOf(engine).sessionToggleOption(next->session().sessionId(),
                                                                                       S("terminal-persistent"));
    ASSERT_TRUE(waitUntil([&] { return toggled.isFinished(); }));
    next.reset();
    ASSERT_TRUE(waitUntil([] { return test::calls({"session_close"}).size() == 2; }));
    engine.registry().get<ConnectRequests>().setMultiWindow(nullptr);
}

} // namespace
} // namespace app
