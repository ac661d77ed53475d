// The remote toolbar offscreen over the stand-in core: showing and hiding it
// per peer, collapsing by itself on a fake clock, the pin, the handle's drag
// and its stored place, and the record button per permission.

#include "widgets/toolbar/remote_toolbar.h"

#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "models/session/shared_state.h"
#include "core/stand_in.h"
#include "widgets/toolbar/control_menu.h"
#include "widgets/base/menu_button.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/session/ffi_model.h"
#include "models/session/session_dialogs.h"
#include "models/session/session_notifiers.h"
#include "models/plugin/plugin_ui_models.h"
#include "models/state_model/state_global.h"
#include "models/state_model/toolbar_state.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shell_models/session/session_fixture.h"
#include "tests/shell_views/stand_in_core.h"
#include "tests/faint_parts.h"
#include "tests/ui_log.h"
#include "tests/windows/toolbar_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <QMenu>
#include <QActionGroup>
#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace app {
namespace {

using test_support::waitUntil;

using toolbar_test::actionNamed;
using test_support::waitFor;

// A press, move or release of the left button on `w` at `local`, reported
// `shift` away from it on the screen (as a drag reports it).
void mouse(QWidget* w, QEvent::Type type, QPoint local, QPoint shift = {})
{
    // Qt reports a move with no causing button and a release with that button already gone from
    // the held set. The two values are kept apart so that a press carries left in both, a move
    // only in the held set and a release only as the button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // Only the global position carries `shift`; the local one stays at `local`. With local (5, 5)
    // and shift (-3000, 0) the widget still sees (5, 5) inside itself while the screen position
    // lies 3000 to the left, so drag code has to work from the global position to notice the
    // movement.
    QMouseEvent e(type, QPointF(local), w->mapToGlobal(QPointF(local + shift)), button, held, {});
    QApplication::sendEvent(w, &e);
}

// Stands in for the image the toolbar lies over. It keeps each hover callback under its key, so a
// test can play the pointer entering or leaving the image without any real mouse. A second
// registration under the same key replaces the first.
class RecordingHost : public RemoteToolbarHost {
public:
    void registerImageHoverCallback(int key, std::function<void(bool)> callback) override
    {
        callbacks[key] = std::move(callback);
    }
    void removeImageHoverCallback(int key) override { callbacks.erase(key); }
    void pointer(bool entered)
    {
        // The loop walks the live map, so a callback must not remove its own entry from inside the
        // call: erasing it would invalidate the iterator the loop stands on.
        for (auto& [key, callback] : callbacks) {
            callback(entered);
        }
    }
    std::map<int, std::function<void(bool)>> callbacks;
};

// The menu's visible lines joined by " | ": "--" for a divider, "(off)"
// after a disabled line; lines carrying a widget count by their text.
QString plainMenuTexts(const QMenu& menu)
{
    // Hidden lines are dropped before joining, so they leave no empty place between two bars. A
    // plain line "Refresh" followed by a disabled "Taking screenshot ..." reads "Refresh | Taking
    // screenshot ...(off)". Submenus count by their title alone; their own lines need a call of
    // their own.
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (!a->isVisible()) {
            continue;
        }
        out << (a->isSeparator() ? QStringLiteral("--") : a->text() + (a->isEnabled() ? QString() : QStringLiteral("(off)")));
    }
    return out.join(QStringLiteral(" | "));
}

// Holds what a toolbar needs to live: the window it is a child of, the host that plays the pointer
// and the fake clock. The members at the end serve tests that open the display menu through a
// helper. Members die in reverse order, so `bar_` goes before the state, the host and the parent
// window declared above it.
class RemoteToolbarTest : public toolbar_test::ToolbarSessionTest {
protected:
    void SetUp() override
    {
        ToolbarSessionTest::SetUp();
        view.resize(1000, 600);
        view.show();
    }
    // Adds a session to the core without starting it, so no peer information comes. Every call
    // without an argument names the same peer under a fresh session id, which is how a test gets a
    // second session of one peer. `sessions` owns the object; the reference is for use within the
    // test.
    FFI& session(const QString& peer = QStringLiteral("444555666"))
    {
        auto ffi = std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine);
        core().sessionAddSync(ffi->sessionId(), peer, false, false, false, false, false, QString(), false, QString(),
                              false, std::nullopt);
        sessions.push_back(std::move(ffi));
        return *sessions.back();
    }
    // A session with the test peer, once its peer information has come.
    FFI& started(const char* peer)
    {
        sessions.push_back(std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine));
        FFI& ffi = *sessions.back();
        SessionStart start;
        start.id = QString::fromLatin1(peer);
        initSharedStates(engine, start.id);
        ffi.start(start);
        // A timeout is recorded as a failure but does not stop the test, because a fatal assertion
        // cannot be used in a function that returns a value. Both conditions are needed: the tests
        // read the peer's details as well as the rectangle of its display.
        EXPECT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().isSet && ffi.ffiModel().rect().has_value(); }));
        return ffi;
    }
    // The toolbar is a child of `view` and is also owned by the returned pointer. That works as
    // long as the pointer goes first, since a deleted child takes itself off its parent. Locals in
    // a test body die before the fixture's members, and declaring the state before the toolbar
    // keeps it alive longer.
    std::unique_ptr<RemoteToolbar> toolbar(FFI& ffi, ToolbarState& state)
    {
        auto t = std::make_unique<RemoteToolbar>(ffi, state, host, timers, &view);
        t->show();
        return t;
    }
    // A menu button of the toolbar, its tooltip checked, its menu opened.
    static QMenu* openMenu(RemoteToolbar& bar, const char* name, const char* tooltip)
    {
        // The buttons are found by object name, "toolbar_" plus the short name, so "display" looks
        // for "toolbar_display". A missing button or a wrong tooltip is reported here and gives
        // null, which callers check before using the menu.
        auto* button = bar.findChild<MenuButton*>(QStringLiteral("toolbar_") + QLatin1String(name));
        if (!button || button->tooltipText() != QLatin1String(tooltip)) {
            ADD_FAILURE() << "no button " << name << " reading " << tooltip;
            return nullptr;
        }
        // The menu is filled on this signal, so sending it by hand gives the lines without a popup
        // on the screen, which would grab the pointer. Sending it again fills the menu anew from
        // the current state.
        emit button->menu()->aboutToShow();
        return button->menu();
    }
    QToolButton* showHide(RemoteToolbar& t) { return t.findChild<QToolButton*>(QStringLiteral("toolbarShowHide")); }

    QWidget view;
    RecordingHost host;
    std::shared_ptr<session_test::FakeTimers> timers = std::make_shared<session_test::FakeTimers>();
    // Runs out the latest wait, as its time passing would.
    bool runOut()
    {
        // Fires one wait only, the newest, and leaves older ones pending. The false for an empty
        // list lets ASSERT_TRUE(runOut()) also check that a wait was there to run out.
        const auto waiting = timers->pending();
        if (waiting.empty()) {
            return false;
        }
        session_test::FakeTimers::fire(waiting.back());
        return true;
    }
    // A session to the peer the answers describe, its toolbar, and that
    // toolbar's Display Settings opened.
    QMenu* displayMenuOf(const char* answers, const char* peer)
    {
        // The answers have to be written before the session starts, because the peer information
        // the start waits for is built from them.
        test::writeTestAnswers(answers);
        ffi_ = &started(peer);
        // The session and the toolbar are kept in the fixture, not in locals, since the returned
        // menu belongs to the toolbar and would die with it at the end of this function.
        bar_ = toolbar(*ffi_, state_);
        return openMenu(*bar_, "display", "Display Settings");
    }
    FFI* ffi_ = nullptr;
    ToolbarState state_;
    std::unique_ptr<RemoteToolbar> bar_;
};

TEST_F(RemoteToolbarTest, HideToolbarIsKeptForThePeerSoItsNextSessionOpensCollapsed)
{
    FFI& first = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), first.sessionId())));
    auto bar = toolbar(first, state);
    EXPECT_TRUE(bar->row()->isVisible());
    EXPECT_EQ(showHide(*bar)->toolTip(), QStringLiteral("Hide Toolbar"));

    showHide(*bar)->click();
    EXPECT_FALSE(state.show.value());
    EXPECT_FALSE(bar->row()->isVisible());
    EXPECT_EQ(showHide(*bar)->toolTip(), QStringLiteral("Show Toolbar"));
    // With the row hidden the handle has nothing above it, so it moves up to the top edge.
    EXPECT_EQ(bar->handle()->y(), 0);

    // This is the same peer with a new session id and a fresh ToolbarState, so the false below can
    // only come from what the click stored for the peer.
    FFI& next = session();
    ToolbarState nextState;
    ASSERT_TRUE(waitFor(nextState.initShow(core(), next.sessionId())));
    EXPECT_FALSE(nextState.show.value());
}

TEST_F(RemoteToolbarTest, BuiltBeforeItsWindowShowsTheRowAndTheHandleTakeThePointer)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    // Declared before the toolbar so that it is destroyed after it. The other way round the parent
    // would delete a child that lives on the stack.
    QWidget hidden;
    hidden.resize(1000, 600);
    RemoteToolbar bar(ffi, state, host, timers, &hidden);
    hidden.show();
    ASSERT_TRUE(waitUntil([&] { return bar.row()->isVisible(); }));
    // The mask is what decides where the toolbar takes the pointer. It has to include the row even
    // though the toolbar was built while its window was still hidden and the row was not yet on
    // the screen.
    EXPECT_TRUE(bar.mask().contains(bar.row()->geometry().center()));
    EXPECT_TRUE(bar.mask().contains(bar.handle()->geometry().center()));
    EXPECT_FALSE(bar.mask().contains(QPoint(5, 5))) << "the image beside the row still gets the pointer";
    // QRect::center() rounds down, so a widget as wide as the 1000 pixel window would give 499,
    // not 500; the tolerance of 1 takes that in.
    EXPECT_NEAR(bar.row()->geometry().center().x(), 500, 1) << "centred at the top";
}

// The row and the handle stand on the ground of the window's theme and
// follow the theme when it changes while they are shown; the handle's
// pictures stand out from that ground. As in a session window, the toolbar
// is built before its page joins the window, over the black image, in a page
// area with a style sheet (whose style keeps the palette a widget had when
// it was polished).
TEST_F(RemoteToolbarTest, RowAndHandleStandOnTheGroundOfTheWindowsThemeAndFollowItsChanges)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    // The pointer stays the owner even after the page area is put into `view` further down. It is
    // a local, so it deletes the page area, with the image and the toolbar below it, before the
    // fixture's window goes.
    auto pages = std::make_unique<QWidget>();
    pages->setObjectName(QStringLiteral("pages"));
    pages->setStyleSheet(QStringLiteral("#pages { background: black; }"));
    pages->resize(view.size());
    auto* image = new QWidget(pages.get());
    image->setAutoFillBackground(true);
    QPalette black = image->palette();
    black.setColor(QPalette::Window, Qt::black);
    image->setPalette(black);
    image->setGeometry(view.rect());
    auto* bar = new RemoteToolbar(ffi, state, host, timers, image);
    // Polishing happens here, while the page area has no parent and the dark theme is not yet
    // applied, so the widgets hold a palette from before the theme. A toolbar that trusted that
    // palette would fail the first round below.
    pages->ensurePolished();
    applyTheme(&view, ThemeMode::dark);
    pages->setParent(&view);
    pages->show();
    ASSERT_TRUE(waitUntil([&] { return bar->row()->isVisible(); }));
    // The first round checks the theme the window already had when the page joined it, the other
    // two a change in each direction while the toolbar is shown.
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(themeModeName(mode).toStdString());
        applyTheme(&view, mode);
        const QRgb ground = (mode == ThemeMode::dark ? ThemePalette::dark() : ThemePalette::light()).windowBackground;
        // Above the buttons, inside the border.
        const QImage row = bar->row()->grab().toImage();
        // The grabbed image may carry an alpha byte, so it is forced to full: 0x00RRGGBB and
        // 0xFFRRGGBB both compare as 0xFFRRGGBB, the form of an opaque theme colour.
        EXPECT_EQ(row.pixel(row.width() / 2, 3) | 0xFF000000u, ground);
        QWidget* handle = bar->handle();
        // RGB32 has no alpha, so pixel() gives an opaque value for each point and one colour is
        // not split over several keys in the count below.
        const QImage picture = handle->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                ++counts[picture.pixel(x, y)];
            }
        }
        // The ground is taken to be the colour that covers the most pixels. That needs no
        // knowledge of where the grip and the buttons sit, but it holds only while they cover less
        // of the handle than its ground does.
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(most->first, ground) << "the handle's ground";
        for (const char* part : {"toolbarGrip", "toolbarFullscreen", "toolbarShowHide"}) {
            auto* w = handle->findChild<QWidget*>(QString::fromLatin1(part));
            ASSERT_NE(w, nullptr) << part;
            // geometry() is relative to the parent widget, so the rectangle fits the picture of
            // the handle only for parts that are direct children of it.
            const test::MeasuredContrast measured = test::drawnContrast(picture, w->geometry());
            EXPECT_GE(measured.ratio, 3.0) << part;
        }
    }
}

TEST_F(RemoteToolbarTest, UnpinnedItCollapsesWhenTheWaitRunsOutWithThePointerOverTheImage)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    auto bar = toolbar(ffi, state);
    ASSERT_FALSE(timers->pending().empty());
    // The toolbar starts its wait on its own when it is built and shown; no pointer event has been
    // played yet at this point.
    EXPECT_EQ(timers->pending().back()->ms, 5000);

    // Over the toolbar (outside the image) it stays.
    host.pointer(true);
    // Entering and then leaving makes the host's last word "not over the image". The wait then
    // runs out without collapsing the toolbar, so time alone is not enough.
    host.pointer(false);
    ASSERT_TRUE(runOut());
    EXPECT_TRUE(state.show.value());

    host.pointer(true);
    ASSERT_TRUE(runOut());
    EXPECT_FALSE(state.show.value());
    EXPECT_FALSE(bar->row()->isVisible());
    // Read from the core and not from `state`: the collapsed look is the same as after a click on
    // Hide Toolbar, but a stored value would make the next session of this peer open collapsed.
    EXPECT_FALSE(core().sessionGetToggleOptionSync(ffi.sessionId(), QStringLiteral("collapse_toolbar")))
        << "collapsing by itself is not stored";
}

TEST_F(RemoteToolbarTest, PinningStoresItAndKeepsTheToolbarOut)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    state.loadPin(core());
    auto bar = toolbar(ffi, state);
    auto* pin = bar->findChild<MenuButton*>(QStringLiteral("toolbar_pin"));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->tooltipText(), QStringLiteral("Pin Toolbar"));
    EXPECT_EQ(pin->background(), RemoteToolbar::inactive);
    pin->click();
    EXPECT_TRUE(state.pin.value());
    EXPECT_EQ(pin->tooltipText(), QStringLiteral("Unpin Toolbar"));
    EXPECT_EQ(pin->background(), RemoteToolbar::blue);
    // The click changes `state` at once while the core is given the option on its own time, so the
    // stored text is polled. The comparison is exact, including the absence of spaces in the JSON.
    ASSERT_TRUE(waitUntil(
        [&] { return core().getLocalGuiOption(QStringLiteral("remoteMenubarState")) == QStringLiteral(R"({"pin":true})"); }));

    // These are the same two steps that collapse an unpinned toolbar, so the toolbar staying out
    // here is the work of the pin alone.
    host.pointer(true);
    ASSERT_TRUE(runOut());
    EXPECT_TRUE(state.show.value());
}

TEST_F(RemoteToolbarTest, BadStoredPlacesAndBoundsAreMendedAndADropPastTheEdgeStoresTheBound)
{
    FFI& ffi = session();
    // Both stored values are unusable in different ways: "left" is no number at all, and 7.5 is a
    // number beyond the range from 0 to 1. They are written before the toolbar is built, because
    // it reads them when it comes up.
    ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), QStringLiteral("left"))));
    ASSERT_TRUE(waitFor(core().sessionPeerOption(ffi.sessionId(), QStringLiteral("remote-menubar-drag-x"),
                                              QStringLiteral("7.5"))));
    ToolbarState state;
    auto bar = toolbar(ffi, state);
    // The stored place arrives asynchronously, so the fraction is awaited. 7.5 is brought down to
    // the right bound, 1.0, and is not thrown away for a default place.
    ASSERT_TRUE(waitUntil([&] { return bar->dragFraction() == 1.0; }));
    // QRect::right() is x + width - 1, so in a window 1000 wide the last column of the handle is
    // 999.
    EXPECT_EQ(bar->handle()->geometry().right(), view.width() - 1) << "the handle stays within reach";
    // Only the left bound was stored badly, yet both read back as usable text, "0.0" and "1.0".
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("remote-menubar-drag-left")), QStringLiteral("0.0"));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("remote-menubar-drag-right")), QStringLiteral("1.0"));

    auto* grip = bar->findChild<QLabel*>(QStringLiteral("toolbarGrip"));
    ASSERT_NE(grip, nullptr);
    const QPoint inGrip(5, 5);
    mouse(grip, QEvent::MouseButtonPress, inGrip);
    EXPECT_TRUE(bar->dragging());
    EXPECT_NE(bar->findChild<QLabel*>(QStringLiteral("toolbarDragCopy")), nullptr);
    // 3000 is three times the width of the window, so the unbounded fraction would fall well below
    // 0. The release repeats the shift, because the drop is placed by the release's own position.
    mouse(grip, QEvent::MouseMove, inGrip, QPoint(-3000, 0));
    mouse(grip, QEvent::MouseButtonRelease, inGrip, QPoint(-3000, 0));
    EXPECT_FALSE(bar->dragging());
    // Checked with no turn of the event loop in between, so the copy has to be gone from the
    // toolbar by the time the release returns; one left as a child for a deferred delete would
    // still be found.
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("toolbarDragCopy")), nullptr);
    EXPECT_EQ(bar->dragFraction(), 0.0);
    EXPECT_EQ(bar->handle()->x(), 0);
    // Each try asks the core again, since the write that follows the drop may finish after the
    // first answer.
    ASSERT_TRUE(waitUntil([&] {
        auto f = core().sessionGetOption(ffi.sessionId(), QStringLiteral("remote-menubar-drag-x"));
        return waitFor(f) && f.result() == std::optional<QString>(QStringLiteral("0.0"));
    }));
}

TEST_F(RemoteToolbarTest, ADragRunningWhenTheWaitRunsOutKeepsTheToolbarOut)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    auto bar = toolbar(ffi, state);
    // The pointer is over the image and nothing is pinned, so the drag is the one thing left that
    // can hold the toolbar out when the wait ends.
    host.pointer(true);
    auto* grip = bar->findChild<QLabel*>(QStringLiteral("toolbarGrip"));
    mouse(grip, QEvent::MouseButtonPress, QPoint(5, 5));
    ASSERT_TRUE(runOut());
    EXPECT_TRUE(state.show.value());
    // No leaving of the image was reported during the drag, so the host still counts the pointer
    // as over it and the next wait may collapse the toolbar.
    mouse(grip, QEvent::MouseButtonRelease, QPoint(5, 5));
    // Ending the drag starts a new wait.
    ASSERT_TRUE(runOut());
    EXPECT_FALSE(state.show.value());
}

TEST_F(RemoteToolbarTest, RecordIsHiddenWhenRecordingIsDeniedUnlessOneRuns)
{
    FFI& ffi = session();
    ToolbarState state;
    ASSERT_TRUE(waitFor(state.initShow(core(), ffi.sessionId())));
    auto bar = toolbar(ffi, state);
    auto* record = bar->findChild<MenuButton*>(QStringLiteral("toolbar_record"));
    ASSERT_NE(record, nullptr);
    // The button shows when recording is allowed or when one is running. An empty permission map
    // counts as allowed. Denied with a recording under way still shows it, since hiding it would
    // take away the way to stop.
    const struct {
        const char* name;
        std::map<QString, bool> permissions;
        bool recording;
        bool shown;
        const char* tooltip;
    } rows[] = {
        {"granted by default", {}, false, true, "Start session recording"},
        {"denied", {{QStringLiteral("recording"), false}}, false, false, "Start session recording"},
        {"denied while one runs", {{QStringLiteral("recording"), false}}, true, true, "Stop session recording"},
        {"granted while one runs", {{QStringLiteral("recording"), true}}, true, true, "Stop session recording"},
    };
    for (const auto& r : rows) {
        ffi.ffiModel().setPermissions(r.permissions);
        ffi.recordingModel().updateStatus(r.recording);
        // Listeners are told once both values are in place, so the button is judged on the pair
        // and not on a new permission with the recording state of the row before.
        ffi.ffiModel().notifyListeners();
        // isVisibleTo() asks whether the button would show if the toolbar did, so the result does
        // not depend on the window or the rest of the toolbar being on the screen.
        EXPECT_EQ(record->isVisibleTo(bar.get()), r.shown) << r.name;
        EXPECT_EQ(record->tooltipText(), QString::fromUtf8(r.tooltip)) << r.name;
        EXPECT_EQ(record->background(), r.recording ? RemoteToolbar::red : RemoteToolbar::blue) << r.name;
    }
}

TEST_F(RemoteToolbarTest, ControlActionsOfALinuxPeerAndAScreenshotWaitingForItsAnswer)
{
    test::writeTestAnswers(R"({"peer": {"version": "1.2.0", "asks": []}})");
    sessions.push_back(std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine));
    FFI& ffi = *sessions.back();
    // The session is set up by hand here because the fake clock has to be in place before the
    // start; the screenshot's wait below is then among `timers` and can be fired.
    ffi.ffiModel().setTimers(timers);
    SessionStart start;
    start.id = QStringLiteral("444555777");
    ffi.start(start);
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().version == QStringLiteral("1.2.0"); }));

    ToolbarState state;
    auto bar = toolbar(ffi, state);
    QMenu* menu = openMenu(*bar, "control", "Control Actions");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(plainMenuTexts(*menu),
              QStringLiteral("OS Password | Send clipboard keystrokes | Transfer file | View camera | Terminal (beta) | "
                             "TCP tunneling | -- | Insert Ctrl + Alt + Del | Restart remote device | Insert Lock | "
                             "Switch Sides | Refresh | Take screenshot"));

    // The stored OS password is typed on the peer and never printed.
    ASSERT_TRUE(waitFor(core().sessionPeerOption(ffi.sessionId(), QStringLiteral("os-password"), QStringLiteral("hunter2"))));
    {
        test::UiLog log;
        actionNamed(*menu, QStringLiteral("OS Password"))->trigger();
        // The logs are read only after the call has been recorded, so the line that could have
        // held the password is already among those searched.
        ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_input_os_password") == 1; }));
        for (const QString& line : log.lines) {
            EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
        }
        for (const std::string& line : core::readCallLog()) {
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        }
    }
    const int before = test::coreCallCount("session_input_os_password");
    QAction* lock = actionNamed(*menu, QStringLiteral("Insert Lock"));
    ASSERT_NE(lock, nullptr);
    lock->trigger();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_lock_screen") == 1; }));
    EXPECT_EQ(test::coreCallCount("session_input_os_password"), before);

    actionNamed(*menu, QStringLiteral("Take screenshot"))->trigger();
    ASSERT_FALSE(timers->pending().empty());
    EXPECT_EQ(timers->pending().back()->ms, 30000);
    // Pending until the peer's answer, which comes on a later turn of the loop.
    emit menu->aboutToShow();
    EXPECT_TRUE(plainMenuTexts(*menu).endsWith(QStringLiteral("Refresh | Taking screenshot ...(off)"))) << plainMenuTexts(*menu).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !ffi.ffiModel().screenshotPending(); })) << "the peer's \"screenshot\" answer";
    EXPECT_EQ(test::coreCallCount("session_take_screenshot"), 1);
    emit menu->aboutToShow();
    EXPECT_TRUE(plainMenuTexts(*menu).endsWith(QStringLiteral("Refresh | Take screenshot")));

    // Without an answer the wait ends after its 30 s.
    ffi.ffiModel().startScreenshotWait();
    ASSERT_TRUE(ffi.ffiModel().screenshotPending());
    session_test::FakeTimers::fire(timers->pending().back());
    EXPECT_TRUE(waitUntil([&] { return !ffi.ffiModel().screenshotPending(); }));
}

// Searches depth first: a submenu is gone through before the lines after it, and the first match
// wins. Unlike plainMenuTexts it also finds hidden and disabled lines. Null means that no line at
// any depth has exactly this text.
QAction* find(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            return a;
        }
        if (a->menu()) {
            if (QAction* inner = find(*a->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

TEST_F(RemoteToolbarTest, DisplaySettingsInOrderWithLateGroupsJoiningTheOpenMenu)
{
    test::writeTestAnswers(R"({"peer": {"version": "1.2.0", "asks": [], "privacy_mode": true,
        "codecs": {"h264": true},
        "resolutions": [{"width": 1920, "height": 1080}, {"width": 1280, "height": 720}],
        "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}, {"x": 1280, "y": 0, "width": 1280, "height": 720}]}})");
    FFI& ffi = started("444555888");

    ToolbarState state;
    auto bar = toolbar(ffi, state);
    QMenu* menu = openMenu(*bar, "display", "Display Settings");
    ASSERT_NE(menu, nullptr);
    const QString expected = QStringLiteral(
        "Scale original | Scale adaptive | -- | ScrollAuto | Scrollbar | -- | Image Quality | Codec | "
        "Resolution | -- | Show remote cursor | -- | Show quality monitor | Mute | Disable clipboard | "
        "Lock after session end | Privacy mode");
    // Some groups wait for answers from the core and come after aboutToShow has returned, so the
    // text is polled. Comparing the whole line also shows that a late group takes its own place
    // and is not added at the end.
    EXPECT_TRUE(waitUntil([&] { return plainMenuTexts(*menu) == expected; })) << plainMenuTexts(*menu).toStdString();
    EXPECT_TRUE(find(*menu, QStringLiteral("Scale original"))->isChecked()) << "the stand-in's view style";
    // A fresh HOME: the quality a session starts from is ticked.
    QMenu* qualities = menu->findChild<QMenu*>(QStringLiteral("imageQualityMenu"));
    ASSERT_NE(qualities, nullptr);
    EXPECT_TRUE(find(*qualities, QStringLiteral("Balanced"))->isChecked());
    QMenu* codecs = menu->findChild<QMenu*>(QStringLiteral("codecMenu"));
    ASSERT_NE(codecs, nullptr);
    // The peer reports h264 alone; Auto and VP9 are offered without being reported.
    EXPECT_EQ(plainMenuTexts(*codecs), QStringLiteral("Auto | VP9 | H264"));
    QMenu* resolutions = menu->findChild<QMenu*>(QStringLiteral("resolutionMenu"));
    ASSERT_NE(resolutions, nullptr);
    EXPECT_EQ(plainMenuTexts(*resolutions), QStringLiteral("Fit local resolution 1920x1080 | -- | 1920x1080 | 1280x720"));
    // The tick follows the current size of the display, 1280x720, and not the first resolution in
    // the peer's list.
    EXPECT_TRUE(find(*resolutions, QStringLiteral("1280x720"))->isChecked());

    // The pointer moving onto a line stores where it is in the window; that
    // is the position the next action sends first.
    const QPoint pointer = bar->mapToGlobal(QPoint(37, 11));
    // The hovered signal carries only the action, so the handler has to ask for the cursor's place
    // itself; the cursor is therefore moved before the signal is sent.
    QCursor::setPos(pointer);
    emit menu->hovered(find(*menu, QStringLiteral("Scale adaptive")));
    EXPECT_EQ(ffi.inputModel().lastPointerPos(), QPointF(bar->window()->mapFromGlobal(pointer)));

    // A codec choice is kept for the peer, then the session switches to it;
    // first the pointer is put back where it was on the peer. The move is
    // counted before the event loop turns again: the starting session's own
    // view-style update may still be on its way, and it sends a move of its own.
    const auto movesBefore = test::coreCalls("session_send_mouse").size();
    find(*codecs, QStringLiteral("H264"))->trigger();
    EXPECT_EQ(test::coreCalls("session_send_mouse").size(), movesBefore + 1);
    // The switch is the later of the two steps, so once it has been recorded the stored preference
    // can be read without polling.
    ASSERT_TRUE(waitUntil([] { return !test::coreCalls("session_change_prefer_codec").empty(); }));
    auto preference = core().sessionGetOption(ffi.sessionId(), QStringLiteral("codec-preference"));
    ASSERT_TRUE(waitFor(preference));
    EXPECT_EQ(preference.result(), std::optional<QString>(QStringLiteral("h264")));

    // A resolution the peer offers: the display takes it.
    find(*resolutions, QStringLiteral("1920x1080"))->trigger();
    // rect() is optional and is tested first, since it may be empty while the display changes.
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().rect() && ffi.ffiModel().rect()->width() == 1920; }));
    const auto changed = test::coreCalls("session_change_resolution");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].value(QStringLiteral("height")).toInt(), 1080);
    EXPECT_EQ(engine.registry().get<StateGlobal>().getLastResolutionGroupValue(ffi.id(), 0),
              std::optional<QString>(QStringLiteral("1920x1080")));

    // Nothing of the closed menu stays: its submenus go with it.
    emit menu->aboutToHide();
    // Qt hides a menu before it triggers the chosen action, so the lines cannot be counted on to
    // vanish within the signal itself; their removal is awaited over later turns of the loop.
    ASSERT_TRUE(waitUntil([&] { return menu->findChild<QMenu*>(QStringLiteral("codecMenu")) == nullptr; }));
    EXPECT_TRUE(menu->findChildren<QActionGroup*>().isEmpty()) << "nor the choice groups of the menu itself";
    EXPECT_TRUE(menu->actions().isEmpty());
}

TEST_F(RemoteToolbarTest, PrivacyModeSwitchesOnTheFirstDisplayOnly)
{
    test::writeTestAnswers(R"({"peer": {"asks": [], "privacy_mode": true,
        "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}, {"x": 640, "y": 0, "width": 640, "height": 360}]}})");
    FFI& ffi = started("444555999");
    qint64 now = 0;
    // Puts the switch time on a clock that stands at 0. A switch then reads as 0 ms ago, while a
    // time never set must read as an hour or more.
    auto& switched = engine.registry().put<TogglePrivacyModeTime>(std::make_shared<TogglePrivacyModeTime>([&now] { return now; }));
    ToolbarState state;
    auto bar = toolbar(ffi, state);
    QMenu* menu = bar->findChild<MenuButton*>(QStringLiteral("toolbar_display"))->menu();

    // Displays are counted from 0, so index 1 is the second one, "display 2" in the message below.
    core().sessionSwitchDisplay(false, ffi.sessionId(), {1});
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().currentDisplay == 1; }));
    emit menu->aboutToShow();
    QAction* privacy = find(*menu, QStringLiteral("Privacy mode"));
    ASSERT_NE(privacy, nullptr);
    privacy->trigger();
    EXPECT_TRUE(test::coreCalls("session_toggle_option").empty()) << "refused on display 2";
    EXPECT_FALSE(switched.msSince() < 3600 * 1000) << "no switch, no switch time";
    emit menu->aboutToHide();

    core().sessionSwitchDisplay(false, ffi.sessionId(), {0});
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().currentDisplay == 0; }));
    emit menu->aboutToShow();
    // The line is looked up again because closing the menu dropped its lines; `privacy` belongs to
    // the menu as it was opened before.
    find(*menu, QStringLiteral("Privacy mode"))->trigger();
    EXPECT_EQ(switched.msSince(), 0) << "the switch time is set";
    ObservableText* on = PrivacyModeState::find(engine, ffi.id());
    ASSERT_NE(on, nullptr);
    // The state is a text, empty while privacy mode is off, so any text at all means that the peer
    // has reported it on.
    EXPECT_TRUE(waitUntil([&] { return !on->value().isEmpty(); })) << "the peer reports privacy mode on";
    const auto toggles = test::coreCalls("session_toggle_option");
    // One call over the whole test also shows that the refused try on the second display sent
    // nothing afterwards.
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0].value(QStringLiteral("value")).toString(), QStringLiteral("privacy-mode"));
}

TEST_F(RemoteToolbarTest, TheOsPasswordEditButtonAsksForAPasswordAndTypesNothing)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    FFI& ffi = started("444555321");
    ASSERT_TRUE(waitFor(core().sessionPeerOption(ffi.sessionId(), QStringLiteral("os-password"), QStringLiteral("hunter2"))));
    ToolbarState state;
    auto bar = toolbar(ffi, state);
    QMenu* menu = bar->findChild<MenuButton*>(QStringLiteral("toolbar_control"))->menu();
    emit menu->aboutToShow();
    auto* edit = menu->findChild<QToolButton*>(QStringLiteral("osPasswordEdit"));
    ASSERT_NE(edit, nullptr);
    edit->click();
    // The button sits inside the menu line, so one press can reach both. The flag marks the press
    // as meant for the button, and the line takes it back when it is triggered.
    EXPECT_TRUE(engine.registry().get<OsPasswordEditFlag>().set);
    // The same press reaching the line: the flag is taken, nothing typed.
    actionNamed(*menu, QStringLiteral("OS Password"))->trigger();
    EXPECT_FALSE(engine.registry().get<OsPasswordEditFlag>().set);
    // The core's queued work is finished first. Without this a count of 0 could mean only that the
    // typing had not been carried out yet.
    core::drainCoreTasks(5000);
    EXPECT_EQ(test::coreCallCount("session_input_os_password"), 0);
    // A later press on the line types the stored password.
    actionNamed(*menu, QStringLiteral("OS Password"))->trigger();
    EXPECT_TRUE(waitUntil([] { return test::coreCallCount("session_input_os_password") == 1; }));
}

TEST_F(RemoteToolbarTest, PluginControlsEndTheDisplayMenuAsLines)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    FFI& ffi = started("444555654");
    auto& plugins = engine.registry().get<PluginUiModels>();
    UiType button;
    button.key = QStringLiteral("snap");
    button.text = QStringLiteral("Snap now");
    UiType box;
    box.kind = UiType::Kind::Checkbox;
    box.key = QStringLiteral("watch");
    box.text = QStringLiteral("Watch");
    // A copy of the checkbox with another key and text. It is added for the settings location
    // below, so it must not appear among the lines of the display menu.
    UiType unknown = box;
    unknown.key = QStringLiteral("unset");
    unknown.text = QStringLiteral("Never shown");
    plugins.addLocationUi(kLocationRemoteDisplay, QStringLiteral("p"), {button, box});
    plugins.addLocationUi(kLocationSettings, QStringLiteral("p"), {unknown});
    // The plugin's answer about its option, as "plugin_option" brings it.
    plugins.getOptionModel(kLocationRemoteDisplay, QStringLiteral("p"), ffi.id(), QStringLiteral("watch"))
        ->setValue(QStringLiteral("1"));

    ToolbarState state;
    auto bar = toolbar(ffi, state);
    QMenu* menu = bar->findChild<MenuButton*>(QStringLiteral("toolbar_display"))->menu();
    emit menu->aboutToShow();
    EXPECT_TRUE(plainMenuTexts(*menu).endsWith(QStringLiteral("Lock after session end | Snap now | Watch")))
        << plainMenuTexts(*menu).toStdString();
    QAction* watch = find(*menu, QStringLiteral("Watch"));
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->isChecked());
    // The option was set to "1", which is why the line is ticked; triggering it has to send "0" to
    // the plugin.
    watch->trigger();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("plugin_event") == 1; }));
    const auto events = test::coreCalls("plugin_event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("peer")).toString(), ffi.id());
    EXPECT_TRUE(events[0].value(QStringLiteral("event")).toString().contains(QStringLiteral(R"("value":"0")")))
        << QJsonDocument(events[0]).toJson().toStdString()
        << "the opposite of the option shown";
}

TEST_F(RemoteToolbarTest, AWindowsPeerPlugsVirtualDisplaysAndBlocksInput)
{
    QMenu* display = displayMenuOf(R"({"peer": {"platform": "Windows", "asks": [],
        "platform_additions": {"is_installed": true, "idd_impl": "pellora_idd", "pellora_virtual_displays": [1]}}})",
                                   "444555432");
    ASSERT_NE(display, nullptr);
    FFI& ffi = *ffi_;
    RemoteToolbar* bar = bar_.get();
    QMenu* virtuals = display->findChild<QMenu*>(QStringLiteral("virtualDisplayMenu"));
    ASSERT_NE(virtuals, nullptr);
    EXPECT_EQ(plainMenuTexts(*virtuals),
              QStringLiteral("Virtual display 1 | Virtual display 2 | Virtual display 3 | Virtual display 4 | -- | Plug out all"));
    EXPECT_TRUE(find(*virtuals, QStringLiteral("Virtual display 1"))->isChecked());
    // Display 1 was plugged from the start, so plugging 3 gives {1, 3}: the new one joins the list
    // and does not replace what was there.
    find(*virtuals, QStringLiteral("Virtual display 3"))->trigger();
    EXPECT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().pelloraVirtualDisplays() == QList<int>{1, 3}; }))
        << "the peer's additions after the plug";
    // Two plugged virtual displays beside the peer's own, right of it.
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().displays.size() == 3; }));
    // Index 0 is the peer's own display, 1 and 2 are the virtual ones. Each is 1920 wide, so the
    // second starts 1920 to the right of the first.
    EXPECT_EQ(ffi.ffiModel().pi().displays[2].x, ffi.ffiModel().pi().displays[1].x + 1920);
    find(*virtuals, QStringLiteral("Plug out all"))->trigger();
    EXPECT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().pelloraVirtualDisplays().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().displays.size() == 1; }));
    emit display->aboutToHide();

    QMenu* control = openMenu(*bar, "control", "Control Actions");
    ASSERT_NE(control, nullptr);
    ObservableBool* blocked = BlockInputState::find(engine, ffi.id());
    ASSERT_NE(blocked, nullptr);
    find(*control, QStringLiteral("Block user input"))->trigger();
    // No wait here: the local state flips with the click, ahead of any answer from the peer, and
    // the menu opened next already offers the way back.
    EXPECT_TRUE(blocked->value()) << "at once";
    emit control->aboutToShow();
    EXPECT_NE(find(*control, QStringLiteral("Unblock user input")), nullptr);
    const auto toggles = test::coreCalls("session_toggle_option");
    ASSERT_FALSE(toggles.empty());
    EXPECT_EQ(toggles.back().value(QStringLiteral("value")).toString(), QStringLiteral("block-input"));
    // The peer's own report agrees.
    blocked->setValue(false);
    EXPECT_TRUE(waitUntil([&] { return blocked->value(); })) << "update_block_input_state on";
}

TEST_F(RemoteToolbarTest, AVirtualDisplayTakesACustomResolutionOfFourDigitsAndNeverASideOfZero)
{
    QMenu* display = displayMenuOf(R"({"peer": {"asks": [], "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720,
        "original_width": 0, "original_height": 0}]}})",
                                   "444555543");
    ASSERT_NE(display, nullptr);
    FFI& ffi = *ffi_;
    auto* width = display->findChild<QLineEdit*>(QStringLiteral("customWidth"));
    auto* height = display->findChild<QLineEdit*>(QStringLiteral("customHeight"));
    auto* pick = display->findChild<QToolButton*>(QStringLiteral("customResolutionPick"));
    ASSERT_TRUE(width && height && pick);
    // The fields start from the display's current size, not from its original one, which the
    // answers give as 0 by 0.
    EXPECT_EQ(width->text(), QStringLiteral("1280"));
    EXPECT_EQ(height->text(), QStringLiteral("720"));
    EXPECT_EQ(width->width(), 42);
    // Five digits, a letter and a sign are each refused. Invalid, unlike Intermediate, makes a
    // line edit reject the key as it is typed. A lone 0 is not among these, so it has to be caught
    // when the size is picked.
    for (const char* typed : {"12345", "12a", "-1"}) {
        QString text = QString::fromLatin1(typed);
        int at = 0;
        EXPECT_EQ(width->validator()->validate(text, at), QValidator::Invalid) << typed;
    }

    width->setText(QStringLiteral("0"));
    pick->click();
    // The choice "custom" is remembered for display 0 of this peer even though the size itself is
    // not usable and nothing goes to the peer.
    EXPECT_EQ(engine.registry().get<StateGlobal>().getLastResolutionGroupValue(ffi.id(), 0),
              std::optional<QString>(QStringLiteral("custom")))
        << "remembered";
    EXPECT_TRUE(test::coreCalls("session_change_resolution").empty()) << "a side of 0 is not sent";

    emit display->aboutToShow();
    // Opening the menu again builds it anew, so the fields are looked up afresh; the pointers from
    // the first opening must not be used any more.
    width = display->findChild<QLineEdit*>(QStringLiteral("customWidth"));
    height = display->findChild<QLineEdit*>(QStringLiteral("customHeight"));
    width->setText(QStringLiteral("1600"));
    height->setText(QStringLiteral("900"));
    display->findChild<QToolButton*>(QStringLiteral("customResolutionPick"))->click();
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().rect() && ffi.ffiModel().rect()->width() == 1600; }));
    const auto changed = test::coreCalls("session_change_resolution");
    // Exactly one call in the whole test, the 1600x900 one, so the earlier pick with a side of 0
    // was not sent late either.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].value(QStringLiteral("height")).toInt(), 900);
}

} // namespace
} // namespace app
