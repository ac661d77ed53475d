// The remote-desktop and camera pages over the stand-in core and its test
// peer, on offscreen widgets: where the session's dialogs sit while the
// session starts, the first image closing them (or not, just after a
// privacy-mode switch), both ways a page is disposed, and what the camera
// page leaves out.

#include "models/platform/core_access.h"
#include "pages/session/remote_page.h"
#include "pages/session/view_camera_page.h"

#include "models/session/shared_state.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/blockable_overlay.h"
#include "widgets/session/draggable_mobile_actions.h"
#include "widgets/input/remote_input_region.h"
#include "pages/session/remote_page_frame_view.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/session/ffi.h"
#include "models/session/session_objects.h"
#include "bridge/pellora_impl.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/window_role.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/ui_log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace app {
namespace {

using test_support::waitUntil;
using Place = SessionPage::DialogPlace;

// The one peer id these tests use. The registry's session objects, the keyboard state and the
// close marks are looked up under it, so page and test must agree on it.
const QString kPeer = QStringLiteral("123456789");

// Fixture that gives a test a temporary home, an engine already started in the remote-desktop
// window's role, and open() to put a page on screen. Its members are destroyed in reverse order,
// so a window still open goes before the engine its page refers to.
class RemotePageTest : public ::testing::Test {
protected:
    // init() answers through a future, so SetUp waits for it to finish. A failed ASSERT here makes
    // GoogleTest skip the test body, and no page is opened on an engine that is only half started.
    void SetUp() override
    {
        engine.registry().get<WindowRole>().setRole(DesktopType::remote);
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        auto started = engine.registry().get<PlatformFFI>().init(QStringLiteral("remote"), 1);
        ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
    }

    // Builds the page inside a fresh 800 by 600 window and makes that window the engine's view.
    // The layout hands the page to the window, so the returned pointer is valid until
    // window.reset(), which is also how the tests dispose a page.
    template <class Page = RemotePage>
    Page* open(QVariantMap request = {})
    {
        // insert() replaces an existing value, so the id is kPeer whatever the caller's request
        // holds.
        request.insert(QStringLiteral("id"), kPeer);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new Page(engine, request);
        layout->addWidget(page);
        // Connected after the constructor, so places holds the changes that follow construction
        // and not the starting place. The page is the connection's context, which ends the
        // recording with the page.
        QObject::connect(page, &SessionPage::dialogPlaceChanged, page, [this](Place p) { places << p; });
        window->show();
        engine.setView(window.get());
        return page;
    }

    static std::vector<QJsonObject> calls(const char* fn) { return test::coreCalls(fn); }

    // Compares positions among siblings: Qt paints later children over earlier ones, so a higher
    // index means on top. The answer has meaning only while the toolbar's layer and the dialog
    // layer share a parent, because indexOf() gives -1 for a widget that is not in the list.
    static bool dialogsAboveToolbar(SessionPage& page)
    {
        QWidget* dialogs = page.overlay()->dialogLayer();
        QWidget* host = dialogs->parentWidget();
        const QObjectList& order = host->children();
        return order.indexOf(dialogs) > order.indexOf(page.toolbarLayer());
    }

    // Declared first so that it is there before the engine starts and is removed after the engine
    // has gone.
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    std::unique_ptr<QWidget> window;
    // The dialog places in the order they were signalled. A test that opens several pages clears
    // it between them.
    QList<Place> places;
};

TEST_F(RemotePageTest, DialogsSitAboveTheToolbarThenBelowItThenOverTheWholeView)
{
    // The password ask holds the session before the peer information, which gives the first stage
    // time to be checked. The 400 ms before the first frame then keeps the second stage apart from
    // the third.
    test::writeTestAnswers(R"({"peer": {"asks": ["password"], "first_frame_ms": 400}})");
    RemotePage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->overlay()->dialogLayer()->entryCount() > 0; }));
    EXPECT_EQ(page->dialogPlace(), Place::aboveToolbar);
    EXPECT_TRUE(dialogsAboveToolbar(*page)) << "before the peer information, dialogs cover the toolbar";
    EXPECT_EQ(page->frameView(), nullptr) << "nothing is painted before the peer information";

    // Logs in through the session itself, leaving the password dialog's widgets out of this test.
    page->session().login(QString(), QString(), page->session().sessionId(), QStringLiteral("test-peer"), false);
    // Two changes are expected because the starting place, aboveToolbar, was never signalled as a
    // change. Comparing the whole list also proves their order, which polling dialogPlace() could
    // miss.
    ASSERT_TRUE(waitUntil([&] { return places.size() == 2; }));
    EXPECT_EQ(places, (QList<Place>{Place::belowToolbar, Place::wholeView}));
    EXPECT_NE(page->frameView(), nullptr);
    EXPECT_EQ(page->overlay()->dialogLayer()->parentWidget(), page->overlay())
        << "over the view's middle layer once the image shows";
}

// The toolbar stays collapsed while the session starts, and opens as the
// peer's stored choice says once the picture is there.
TEST_F(RemotePageTest, TheToolbarStartsCollapsedAndOpensOnceThePeersChoiceIsRead)
{
    test::writeTestAnswers(R"({"peer": {"asks": ["password"]}})");
    RemotePage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->overlay()->dialogLayer()->entryCount() > 0; }));
    auto* bar = page->findChild<RemoteToolbar*>();
    ASSERT_NE(bar, nullptr);
    // Both the state and the widget are checked: the first says what the toolbar means to show,
    // the second what is really on screen.
    EXPECT_FALSE(page->toolbarState().show.value());
    EXPECT_FALSE(bar->row()->isVisible()) << "nothing over the password dialog";

    page->session().login(QString(), QString(), page->session().sessionId(), QStringLiteral("test-peer"), false);
    EXPECT_TRUE(waitUntil([&] { return bar->row()->isVisible(); }));
}

// A dialog open when the first image comes: it goes unless the privacy mode
// was switched at most 3 s before.
TEST_F(RemotePageTest, TheFirstImageClosesTheDialogsUnlessThePrivacyModeWasJustSwitched)
{
    // One run of the test: how long before the first image the privacy mode was switched, and
    // whether an open dialog survives that image.
    struct Case {
        const char* name;
        qint64 msSinceSwitch;
        bool dialogStays;
    };
    // The two cases stand on either side of the limit. At exactly 3000 ms the dialog stays, so the
    // limit itself still counts as just switched, and one millisecond more closes it.
    const Case cases[] = {{"switched 3 s before", 3000, true}, {"switched 3.001 s before", 3001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 0;
        // Replaces the registry's time keeper with one that reads the local variable, so no real
        // seconds pass. setNow() records 0, then now moves to 3000 or 3001, and that is the age
        // the page sees when the image comes.
        auto& switched = engine.registry().put<TogglePrivacyModeTime>(
            std::make_shared<TogglePrivacyModeTime>([&now] { return now; }));
        switched.setNow();
        now = c.msSinceSwitch;
        // The peer's own first frame is a minute away, so the first image comes when the test
        // clears awaitingFirstImage below, with the clock already set.
        test::writeTestAnswers(R"({"peer": {"asks": [], "first_frame_ms": 60000}})");
        RemotePage* page = open();
        ASSERT_TRUE(waitUntil([&] { return page->dialogPlace() == Place::belowToolbar; }));
        // Kept for its address alone: comparing it with the later state tells whether the overlay
        // was rebuilt.
        BlockableOverlayState* before = &page->overlayState();
        page->session().dialogManager().show([](auto, auto) { return new QLabel(QStringLiteral("open")); },
                                             QStringLiteral("open-dialog"));
        // Plays the arrival of the first image. The checks that follow do not wait, so the page
        // has to react within this call.
        page->session().ffiModel().awaitingFirstImage().setValue(false);
        EXPECT_EQ(page->dialogPlace(), Place::wholeView);
        EXPECT_EQ(page->session().dialogManager().existing(QStringLiteral("open-dialog")), c.dialogStays);
        EXPECT_EQ(&page->overlayState() == before, c.dialogStays) << "the overlay's key is renewed with the close";
        // Holds in both cases: after a rebuild the dialog manager must point at the new overlay,
        // or later dialogs would open on the one that was replaced.
        EXPECT_EQ(page->session().dialogManager().overlayHost(), &page->overlayState());
        // The page goes before the next round puts in its own time keeper and opens the same peer
        // again.
        window.reset();
        places.clear();
    }
}

TEST_F(RemotePageTest, AnAndroidPeerGetsTheActionBarUnlessItWasHidden)
{
    // The stored choice matters for an Android peer: with nothing stored the bar shows, with "N"
    // it does not. The Linux row shows that an unset option alone does not bring the bar up.
    const struct {
        const char* name;
        const char* platform;
        const char* stored;
        bool shown;
    } cases[] = {
        {"Android", "Android", "", true},
        {"Android, hidden before", "Android", "N", false},
        {"Linux", "Linux", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored text itself: the empty text is the option never set.
        auto stored = engine.registry().get<AppOptions>().setLocalGuiOption(
            QString::fromLatin1(kShowMobileActions.name), QString::fromLatin1(c.stored));
        ASSERT_TRUE(waitUntil([&] { return stored.isFinished(); }));
        test::writeTestAnswers(
            QStringLiteral(R"({"peer": {"asks": [], "platform": "%1"}})").arg(QLatin1String(c.platform)).toUtf8().constData());
        RemotePage* page = open();
        ASSERT_TRUE(waitUntil([&] { return page->dialogPlace() == Place::wholeView; }));
        // The actions object, its bar and the bar's visibility are tested in turn, so a page that
        // never made a bar counts as not shown instead of crashing the test.
        const bool shown = page->mobileActions() && page->mobileActions()->bar() &&
                           page->mobileActions()->bar()->isVisible();
        EXPECT_EQ(shown, c.shown);
        window.reset();
        places.clear();
    }
}

// A session the core refuses has no stream: the page says why instead of
// "Connecting..." for ever.
TEST_F(RemotePageTest, ARefusedSessionShowsTheCoresErrorInPlaceOfConnecting)
{
    test::writeTestAnswers(R"({"peer": {"add_error": "Invalid ID"}})");
    RemotePage* page = open();
    // Searches the whole window for a visible label with exactly this text. The visibility test
    // matters, since a hidden label still turns up among the children.
    const auto shownLabel = [&](const QString& text) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return shownLabel(QStringLiteral("Invalid ID")); }));
    // The page's first layout has run: it is where "Connecting..." would come.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownLabel(QStringLiteral("Connection Error")));
    EXPECT_FALSE(shownLabel(QStringLiteral("Connecting...")));
    // One entry means the error is the only dialog, with no connecting or password box stacked
    // under it.
    EXPECT_EQ(page->overlay()->dialogLayer()->entryCount(), 1);
    QStringList buttons;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            buttons << button->text();
        }
    }
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(calls("session_start").empty());
}

TEST_F(RemotePageTest, ClosingTheTabClosesTheSessionOnceAndClearsThePeer)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    test::UiLog log;
    RemotePage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->dialogPlace() == Place::wholeView; }));
    // Read while the page lives, because the session id is needed for the log check after
    // window.reset() has deleted the page.
    const QString sid = page->session().sessionId().toString(QUuid::WithoutBraces);
    window.reset();
    // Checked without waiting, as the dispose line is written while the page is being destroyed.
    // The close reaches the core later, so the next check polls for it.
    EXPECT_TRUE(log.contains(QStringLiteral("REMOTE PAGE dispose session ") + sid + QLatin1Char(' ') + kPeer));
    EXPECT_TRUE(waitUntil([&] { return calls("session_close").size() == 1; }));
    EXPECT_FALSE(engine.registry().get<SessionObjects>().find(kPeer));
    EXPECT_EQ(KeyboardEnabledState::find(engine, kPeer), nullptr);
    // Lets the core's pending tasks run out before counting again. Without this a second close
    // could still be on its way when the count is read.
    core::drainCoreTasks(5000);
    EXPECT_EQ(calls("session_close").size(), 1u);
}

TEST_F(RemotePageTest, ATabHandedOverKeepsTheCoreSessionAndDropsItsMark)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    RemotePage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->dialogPlace() == Place::wholeView; }));
    auto& objects = engine.registry().get<SessionObjects>();
    // A false mark tells the page's dispose to leave the core session open, as when another window
    // takes the tab over.
    objects.closeSessionOnDispose[kPeer] = false;
    // Opening the page may already have logged enter or leave calls, so the test compares with
    // this count instead of zero.
    const auto leftBefore = calls("session_enter_or_leave").size();
    const QUuid sid = page->session().sessionId();
    window.reset();
    core::drainCoreTasks(5000);
    EXPECT_TRUE(calls("session_close").empty());
    EXPECT_EQ(calls("session_enter_or_leave").size(), leftBefore) << "the keyboard capture stays";
    // The mark serves one dispose. If it stayed, the next page of this peer would also leave its
    // session open.
    EXPECT_EQ(objects.closeSessionOnDispose.count(kPeer), 0u);
    EXPECT_FALSE(objects.find(kPeer));
    // The window that would take the session over closes it here, so the
    // peer's session ends with the test.
    auto closed = coreOf(engine).sessionClose(sid);
    EXPECT_TRUE(waitUntil([&] { return closed.isFinished(); }));
}

TEST_F(RemotePageTest, ANewerPageOfThePeerKeepsItsSessionAndStatesWhenAnOlderOneGoes)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    open();
    // Stands for a second page's session under the same peer id. It has its own session id, and
    // put() makes it the one the registry finds.
    auto newer = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine);
    engine.registry().get<SessionObjects>().put(kPeer, newer);
    window.reset();
    // The older page may remove only its own session object. Removing by peer id alone would take
    // the newer page's session with it.
    EXPECT_EQ(engine.registry().get<SessionObjects>().find(kPeer), newer);
    EXPECT_NE(KeyboardEnabledState::find(engine, kPeer), nullptr);
    // The test put this object in without a page to dispose it, so it takes it out itself while
    // the engine it points to still exists.
    engine.registry().get<SessionObjects>().remove(kPeer, newer.get());
}

TEST_F(RemotePageTest, TheCameraPageStartsACameraSessionWithItsTokenAndTakesNoKeys)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    test::UiLog log;
    ViewCameraPage* page = open<ViewCameraPage>({{QStringLiteral("connToken"), QStringLiteral("tok")}});
    ASSERT_TRUE(waitUntil([&] { return page->frameView() != nullptr; }));
    const auto added = calls("session_add_sync");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].value(QStringLiteral("isViewCamera")).toBool());
    // The log hides secrets; the token is there.
    EXPECT_FALSE(added[0].value(QStringLiteral("connToken")).toString().isEmpty());
    EXPECT_EQ(page->cursorPaint(), nullptr);

    EXPECT_EQ(page->frameView()->findChild<RawKeyFocusScope*>(), nullptr) << "no key scope over the camera";
    EXPECT_NE(page->frameView()->findChild<CameraRawPointerMouseRegion*>(), nullptr);
    // Moves the cursor over the image by hand. The choice must not follow it on the camera page.
    page->cursorOverImage().setValue(true);
    EXPECT_EQ(page->frameView()->cursorChoice(), FrameCursor::surrounding) << "the camera keeps the cursor around it";

    auto& objects = engine.registry().get<SessionObjects>();
    objects.closeSessionOnDispose[kPeer] = false; // the remote-desktop pages' mark: not the camera's
    const QString sid = page->session().sessionId().toString(QUuid::WithoutBraces);
    window.reset();
    EXPECT_TRUE(log.contains(QStringLiteral("VIEW CAMERA PAGE dispose session ") + sid + QLatin1Char(' ') + kPeer));
    EXPECT_TRUE(waitUntil([&] { return calls("session_close").size() == 1; }));
    // The session was closed although the mark said false, and the mark is still there: the camera
    // page neither obeys nor consumes it.
    EXPECT_EQ(objects.closeSessionOnDispose.count(kPeer), 1u);
    objects.closeSessionOnDispose.clear();
}

TEST_F(RemotePageTest, ARemoteDesktopPageNeverPassesAToken)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    // The same request as the camera test's, so a difference in the core call comes from the kind
    // of page.
    open({{QStringLiteral("connToken"), QStringLiteral("tok")}});
    // The lookup goes through the base type. The cast holds because open() without a template
    // argument builds a RemotePage.
    RemotePage* page = static_cast<RemotePage*>(window->findChild<SessionPage*>());
    ASSERT_TRUE(waitUntil([&] { return page->frameView() != nullptr; }));
    EXPECT_NE(page->frameView()->findChild<RawKeyFocusScope*>(), nullptr);
    const auto added = calls("session_add_sync");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].value(QStringLiteral("isViewCamera")).toBool());
    // isNull() is true for a JSON null but not for a missing key, so the argument must be sent,
    // and sent empty-handed.
    EXPECT_TRUE(added[0].value(QStringLiteral("connToken")).isNull());
}

} // namespace
} // namespace app
