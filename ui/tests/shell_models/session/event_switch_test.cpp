// The session's event switch and the state it keeps, against the stand-in core.

#include "session_fixture.h"

#include "models/session/shared_state.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/files/file_model.h"
#include "models/session/remote_windows.h"
#include "models/cm/server_model.h"
#include "models/session/session_notifiers.h"
#include "models/shell/desktop_tab_controller.h"
#include "tests/quiet_windows.h"
#include "models/shell/connect_requests.h"

#include <QCoreApplication>
#include <QImage>

namespace app::session_test {
namespace {

using test_support::waitUntil;

TEST_F(SessionTest, EveryEventNameIsTakenAndOnlyUnknownOnesAreReported)
{
    auto ffi = session();
    const char* names[] = {
        "msgbox", "toast", "set_multiple_windows_session", "peer_info", "sync_peer_info", "sync_platform_additions",
        "connection_ready", "switch_display", "cursor_data", "cursor_id", "cursor_position", "clipboard", "permission",
        "chat_client_mode", "chat_server_mode", "terminal_response", "file_dir", "empty_dirs", "job_progress",
        "job_done", "job_error", "override_file_confirm", "load_last_job", "update_folder_files", "add_connection",
        "on_client_remove", "update_quality_status", "update_block_input_state", "update_privacy_mode",
        "show_elevation", "cancel_msgbox", "switch_back", "portable_service_running", "on_url_scheme_received",
        "on_voice_call_waiting", "on_voice_call_started", "on_voice_call_closed", "on_voice_call_incoming",
        "update_voice_call_state", "fingerprint", "plugin_manager", "plugin_event", "plugin_reload", "plugin_option",
        "sync_peer_hash_password_to_personal_ab", "cm_file_transfer_log", "sync_peer_option",
        "follow_current_display", "use_texture_render", "selected_files", "send_emptry_dirs", "record_status",
        "printer_request", "screenshot"};
    // Each event carries nothing but its name, so this also runs the handlers with their fields
    // absent. A new log per name ties a report to the event that caused it.
    for (const char* name : names) {
        UiLog log;
        send(*ffi, QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)}});
        EXPECT_FALSE(log.contains(QStringLiteral("not handled"))) << name;
    }
    // For these two no log line at all is allowed, which is stricter than the check above.
    for (const char* silent : {"selected_files", "send_emptry_dirs"}) {
        UiLog log;
        send(*ffi, QVariantMap{{QStringLiteral("name"), QString::fromLatin1(silent)}});
        EXPECT_TRUE(log.lines.isEmpty()) << silent << ": " << log.lines.join(QLatin1Char('|')).toStdString();
    }
    UiLog log;
    // The counter-check: an unknown name does produce the report that the loop looks for.
    send(*ffi, event(R"({"name":"foo"})"));
    EXPECT_TRUE(log.contains(QStringLiteral("Event is not handled in the fixed branch: foo")));
}

TEST_F(SessionTest, SwitchingBackWaitsForTheCoreAndActsOnlyForASwitchedSession)
{
    answers(R"({"peer":{"asks":[]}})");
    DesktopTabController& tabs = engine_.registry().get<DesktopTabController>();
    tabs.add(QStringLiteral("555"));
    tabs.add(QStringLiteral("777"));

    auto plain = session();
    {
        UiLog log;
        send(*plain, event(R"({"name":"switch_back","peer_id":"555"})"));
        EXPECT_TRUE(log.contains(QStringLiteral("switch_back ignored")));
    }
    EXPECT_EQ(tabs.keys().size(), 2) << "a session nobody switched may not close a tab";
    EXPECT_TRUE(calls("session_switch_sides").empty());

    // Built by hand because the start needs a switchUuid, which is what marks this session as
    // switched.
    FFI switched(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = QStringLiteral("555");
    start.switchUuid = QStringLiteral("a-switch");
    switched.start(start);
    // The listener is called directly to get its future, so the test can look at the tabs both
    // before and after the core's answer.
    const QFuture<void> done =
        switched.ffiModel().startEventListener(switched.sessionId(), QStringLiteral("555"))(
            event(R"({"name":"switch_back","peer_id":"555"})"));
    EXPECT_EQ(tabs.keys().size(), 2) << "the tab closes only once the core switched";
    ASSERT_TRUE(finished(done));
    EXPECT_EQ(tabs.keys(), QStringList{QStringLiteral("777")}) << "awaited: done means the tab is gone";
    EXPECT_EQ(calls("session_switch_sides").size(), 1u);
    ASSERT_TRUE(finished(switched.close()));
}

TEST_F(SessionTest, PermissionsAreStoredAndReachTheKeyboardStateWhenThereIsOne)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    EXPECT_TRUE(model.keyboard()) << "never granted nor denied counts as granted";

    // No page registered the peer's states: skipped, not dereferenced.
    send(*ffi, event(R"({"name":"permission","keyboard":"false"})"));
    EXPECT_FALSE(model.keyboard());

    initSharedStates(engine_, QStringLiteral("123456789"));
    // Counting starts here, so the first permission event, sent before the connection, is not part
    // of the final two.
    int notified = 0;
    QObject::connect(&model, &FfiModel::changed, [&] { ++notified; });
    send(*ffi, event(R"({"name":"permission","keyboard":"true","clipboard":"true"})"));
    EXPECT_TRUE(KeyboardEnabledState::find(engine_, QStringLiteral("123456789"))->value());
    // The same fields under a name that is not "permission"; the final count of two matches the
    // two permission events alone.
    send(*ffi, event(R"({"name":"x","keyboard":"false","clipboard":"true"})"));
    send(*ffi, event(R"({"name":"permission","keyboard":"false","clipboard":"true","":"true"})"));
    EXPECT_FALSE(KeyboardEnabledState::find(engine_, QStringLiteral("123456789"))->value());
    // Only the permissions are kept; the event's own name entry does not end up in the map.
    EXPECT_EQ(model.permissions(), (std::map<QString, bool>{{QStringLiteral("clipboard"), true},
                                                           {QStringLiteral("keyboard"), false}}));
    EXPECT_EQ(notified, 2);
}

TEST_F(SessionTest, ConnectionTypeGoesToTheHandOverAndToTheTabsRecord)
{
    auto ffi = session();
    // The tab has no connection record yet, so only the cached peer data takes the values. A
    // missing "direct" reads as false and a missing stream type as empty.
    send(*ffi, event(R"({"name":"connection_ready","secure":"true"})"));
    EXPECT_TRUE(ffi->ffiModel().cachedPeerData().secure);
    EXPECT_FALSE(ffi->ffiModel().cachedPeerData().direct);
    EXPECT_TRUE(ffi->ffiModel().cachedPeerData().streamType.isEmpty());

    // With a record in place the same event also fills it, turning the flags into texts: false
    // becomes "insecure" for secure and "_relay" for direct.
    ConnectionTypeState::init(engine_, QStringLiteral("123456789"));
    send(*ffi, event(R"({"name":"connection_ready","secure":"false","direct":"false","stream_type":"Relay"})"));
    ConnectionType* type = ConnectionTypeState::find(engine_, QStringLiteral("123456789"));
    EXPECT_EQ(type->secure.value(), QStringLiteral("insecure"));
    EXPECT_EQ(type->direct.value(), QStringLiteral("_relay"));
    EXPECT_EQ(type->streamType.value(), QStringLiteral("Relay"));
    EXPECT_TRUE(type->isValid());
}

TEST_F(SessionTest, FollowingTheCurrentDisplay)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    int notified = 0;
    QObject::connect(&model, &FfiModel::changed, [&] { ++notified; });

    send(*ffi, event(R"({"name":"follow_current_display"})"));
    EXPECT_EQ(notified, 1) << "without an index it only notifies";

    // Showing all displays is a choice of its own, so an index from the peer must not narrow it to
    // one.
    model.pi().currentDisplay = kAllDisplayValue;
    send(*ffi, event(R"({"name":"follow_current_display","display_idx":"1"})"));
    EXPECT_EQ(model.pi().currentDisplay, kAllDisplayValue);
    EXPECT_EQ(notified, 1) << "all displays shown: nothing changes";

    model.pi().currentDisplay = 0;
    send(*ffi, event(R"({"name":"follow_current_display","display_idx":"1"})"));
    EXPECT_EQ(model.pi().currentDisplay, 1);
    EXPECT_EQ(notified, 2);
    // The model changes at once, but the core's record of the call is waited for.
    ASSERT_TRUE(waitUntil([] { return !calls("session_switch_display").empty(); }));
    EXPECT_EQ(argsOf(calls("session_switch_display").back()).value(QStringLiteral("value")).toArray(),
              QJsonArray{1});
}

// Two displays, the second at twice the scale, as "peer_info" lists them.
const char* kTwoDisplays =
    R"([{"x":0,"y":0,"width":1920,"height":1080},{"x":1920,"y":0,"width":2560,"height":1440,"scale":200}])";

// Side by side without gaps: 1920 + 1280 puts the third display at x 3200.
const char* kThreeDisplays = R"([{"x":0,"y":0,"width":1920,"height":1080},{"x":1920,"y":0,"width":1280,"height":720},)"
                             R"({"x":3200,"y":0,"width":800,"height":600}])";

// By default below the versions that show displays in several windows.
QVariantMap peerInfo(const QString& currentDisplay, const QString& displays = QString::fromLatin1(kTwoDisplays),
                     const QString& version = QStringLiteral("1.2.0"))
{
    // The values are texts, numbers included, and the lists and features are JSON inside a text,
    // so handling this event means parsing a second time.
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("peer_info")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("username"), QStringLiteral("u")},
                       {QStringLiteral("hostname"), QStringLiteral("h")},
                       {QStringLiteral("platform"), QStringLiteral("Linux")},
                       {QStringLiteral("current_display"), currentDisplay},
                       {QStringLiteral("displays"), displays},
                       {QStringLiteral("features"), QStringLiteral(R"({"privacy_mode":false})")},
                       {QStringLiteral("resolutions"), QStringLiteral("[]")}};
}

// Turns the recorded size calls, oldest first, into {display, width, height}. The record is not
// cleared, so a caller sees the calls of the whole test so far; an argument that is missing would
// read as 0.
std::vector<std::vector<int>> setSizes()
{
    std::vector<std::vector<int>> out;
    for (const auto& c : calls("session_set_size")) {
        const QJsonObject a = argsOf(c);
        out.push_back({a.value(QStringLiteral("display")).toInt(), a.value(QStringLiteral("width")).toInt(),
                       a.value(QStringLiteral("height")).toInt()});
    }
    return out;
}

TEST_F(SessionTest, ShownDisplaysTellTheCoreTheirSizes)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    // A current display of -1 means all displays, so both sizes are reported to the core.
    send(*ffi, peerInfo(QStringLiteral("-1")));
    ASSERT_TRUE(waitUntil([&] { return model.pi().isSet; }));
    ASSERT_TRUE(waitUntil([] { return setSizes().size() == 2; }));
    EXPECT_EQ(setSizes(), (std::vector<std::vector<int>>{{0, 1920, 1080}, {1, 2560, 1440}}));
    // In the peer's pixels the width is 1920 + 2560 = 4480 and the height is the larger one, 1440.
    EXPECT_EQ(model.displaysRect(), (DisplayRect{0, 0, 4480, 1440}));
    // Here sizes are divided by the scale: the second display becomes 1280 by 720, so the width is
    // 1920 + 1280 = 3200 and the first display's 1080 is the larger height.
    EXPECT_EQ(model.globalDisplaysRect(), (DisplayRect{0, 0, 3200, 1080}));
    EXPECT_EQ(ffi->cursorModel().displayOrigin(), QPointF(0, 0));

    send(*ffi, peerInfo(QStringLiteral("1")));
    // The two calls from the first event are still recorded, so one display shown now makes three.
    ASSERT_TRUE(waitUntil([] { return setSizes().size() == 3; }));
    EXPECT_EQ(setSizes().back(), (std::vector<int>{1, 2560, 1440}));
    EXPECT_EQ(ffi->cursorModel().displayOrigin(), QPointF(1920, 0)) << "the cursor follows the display's origin";
}

TEST_F(SessionTest, ASwitchToADisplayOutsideTheListChangesNothing)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    send(*ffi, peerInfo(QStringLiteral("0")));
    ASSERT_TRUE(waitUntil([&] { return model.pi().isSet; }));
    // A QList shares its data until one side is written, so this copy keeps the old displays even
    // if the model changes its own.
    const QList<Display> before = model.pi().displays;
    int notified = 0;
    QObject::connect(&model, &FfiModel::changed, [&] { ++notified; });
    // The list has indexes 0 and 1: "2" is one past the end, "-1" is a number but no index, and
    // "x" is no number at all.
    for (const char* bad : {"2", "-1", "x"}) {
        UiLog log;
        send(*ffi, QVariantMap{{QStringLiteral("name"), QStringLiteral("switch_display")},
                               {QStringLiteral("display"), QString::fromLatin1(bad)},
                               {QStringLiteral("width"), QStringLiteral("800")},
                               {QStringLiteral("height"), QStringLiteral("600")}});
        EXPECT_TRUE(log.contains(QStringLiteral("switch_display ignored"))) << bad;
    }
    EXPECT_EQ(model.pi().displays, before);
    EXPECT_EQ(model.pi().currentDisplay, 0);
    EXPECT_EQ(notified, 0);

    // A display of the list is replaced, its scale kept.
    send(*ffi, event(R"({"name":"switch_display","display":"1","x":"1920","y":"0","width":"1280","height":"720",)"
                     R"("cursor_embedded":"1","resolutions":"[{\"width\":1280,\"height\":720}]"})"));
    EXPECT_EQ(model.pi().currentDisplay, 1);
    EXPECT_EQ(model.pi().displays[1], (Display{1920, 0, 1280, 720, true}));
    // The event carries no scale, so this value comes from the 200 in the peer's list, which is
    // read as a percentage.
    EXPECT_DOUBLE_EQ(model.pi().displays[1].scale, 2);
    EXPECT_EQ(model.pi().resolutions, (QList<Resolution>{{1280, 720}}));
}

TEST_F(SessionTest, AnUnpluggedDisplayMovesTheSessionOrSaysNoneIsLeft)
{
    auto ffi = session();
    FfiModel& model = ffi->ffiModel();
    send(*ffi, peerInfo(QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return model.pi().isSet; }));
    dialogs_->opened.clear();

    // The session shows display 1 and the new list has only index 0, so the shown display is gone.
    // The user is told and the session moves to display 0.
    send(*ffi, event(R"({"name":"sync_peer_info","displays":"[{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}]"})"));
    ASSERT_EQ(dialogs_->boxes.size(), 1u);
    EXPECT_EQ(dialogs_->boxes[0].type, QStringLiteral("custom-nook-nocancel-hasclose-info"));
    EXPECT_EQ(dialogs_->boxes[0].title, QStringLiteral("Prompt"));
    EXPECT_EQ(dialogs_->boxes[0].text, QStringLiteral("display_is_plugged_out_msg"));
    ASSERT_TRUE(waitUntil([] { return !calls("session_switch_display").empty(); }));
    EXPECT_EQ(argsOf(calls("session_switch_display").back()).value(QStringLiteral("value")).toArray(), QJsonArray{0});
    EXPECT_EQ(model.pi().displays.size(), 1);

    // With no display left there is nothing to switch to, so an error box takes the place of the
    // prompt. Boxes add up, hence the second entry.
    send(*ffi, event(R"({"name":"sync_peer_info","displays":"[]"})"));
    ASSERT_EQ(dialogs_->boxes.size(), 2u);
    EXPECT_EQ(dialogs_->boxes[1].type, QStringLiteral("nocancel-error"));
    EXPECT_EQ(dialogs_->boxes[1].text, QStringLiteral("No Displays"));
}

TEST_F(SessionTest, ADisplayShownInTheSameTabSwitchesTheSessionAndDropsAStalePictureOfAll)
{
    const QString peer = QStringLiteral("123456789");
    // A switch between displays: "asked" is the list of displays the core must be told to show,
    // and "pictureDropped" says whether the picture held before the switch has to go.
    struct Row {
        const char* name;
        int from;
        int to;
        QJsonArray asked;
        bool pictureDropped;
    };
    // The core is never sent the value for all displays; it is spelled out as every index, here 0,
    // 1 and 2. Only going from all to one drops the picture.
    const Row rows[] = {
        {"all to one", kAllDisplayValue, 2, QJsonArray{2}, true},
        {"one to another", 0, 2, QJsonArray{2}, false},
        {"one to all", 0, kAllDisplayValue, QJsonArray{0, 1, 2}, false},
        {"all to all", kAllDisplayValue, kAllDisplayValue, QJsonArray{0, 1, 2}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto ffi = session(peer);
        PeerInfo& pi = ffi->ffiModel().pi();
        pi.displays = parseDisplays(QString::fromLatin1(kThreeDisplays));
        pi.currentDisplay = row.from;
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        // A picture has to be in place first, or the check for a dropped one would pass without
        // anything being dropped.
        ASSERT_TRUE(finished(ffi->imageModel().update(picture)));
        // The record spans all rows, so each row looks for exactly one call more than it started
        // with.
        const size_t before = calls("session_switch_display").size();

        openMonitorInTheSameTab(row.to, *ffi, pi);
        // Checked right after the call without waiting: the picture must be gone by the time the
        // switch returns, not when the core has answered.
        EXPECT_EQ(!ffi->imageModel().image().has_value(), row.pictureDropped);
        EXPECT_EQ(pi.currentDisplay, row.to);
        ASSERT_TRUE(waitUntil([&] { return calls("session_switch_display").size() == before + 1; }));
        EXPECT_EQ(argsOf(calls("session_switch_display").back()).value(QStringLiteral("value")).toArray(), row.asked);
        core().sessionClose(ffi->sessionId());
    }
}

// The window layer as the session model reaches it: records what it was
// asked; closing the session windows ends when the test says so.
class ClosingWindows : public test::QuietWindows {
public:
    QFuture<void> windowOnTop(std::optional<qint64>) override
    {
        asked << QStringLiteral("on top");
        return QtFuture::makeReadyFuture();
    }
    // Each call makes a new promise that the test ends itself, so it can look at the state while
    // the session windows are still closing.
    QFuture<void> closeAllSubWindows() override
    {
        asked << QStringLiteral("close sessions");
        // Shared because a QPromise cannot be copied and must outlive this call: destroying one
        // that has not finished cancels its future.
        sessionsClosed = std::make_shared<QPromise<void>>();
        sessionsClosed->start();
        return sessionsClosed->future();
    }
    QFuture<void> closeThisWindow() override
    {
        asked << QStringLiteral("close this");
        return QtFuture::makeReadyFuture();
    }

    // The requests in the order they came, which is what the closing test is about.
    QStringList asked;
    std::shared_ptr<QPromise<void>> sessionsClosed;
};

TEST_F(SessionTest, TheWordCloseClosesTheSessionWindowsAndThenThisWindow)
{
    ClosingWindows windows;
    // The object is a local of this test, so the pointer is taken back at the end, before the
    // object goes out of scope.
    engine_.registry().get<ConnectRequests>().setMultiWindow(&windows);
    auto ffi = session();
    // Hands back the listener's future, so a caller can check what happened before the handling is
    // complete.
    const auto received = [&](const char* url) {
        return ffi->ffiModel().startEventListener(ffi->sessionId(), QStringLiteral("123456789"))(
            QVariantMap{{QStringLiteral("name"), QStringLiteral("on_url_scheme_received")},
                        {QStringLiteral("url"), QString::fromLatin1(url)}});
    };

    UiLog log;
    // Spaces and the line break around the word are ignored.
    const QFuture<void> closing = received("  close \n");
    EXPECT_TRUE(log.contains(QStringLiteral("closing all instances")));
    ASSERT_EQ(windows.asked, QStringList{QStringLiteral("close sessions")}) << "this window waits for the others";
    // Only this lets the handler go on to close its own window.
    windows.sessionsClosed->finish();
    ASSERT_TRUE(finished(closing));
    EXPECT_EQ(windows.asked, (QStringList{QStringLiteral("close sessions"), QStringLiteral("close this")}));

    // A session window that would not close keeps nobody from closing this one.
    windows.asked.clear();
    const QFuture<void> failing = received("close");
    windows.sessionsClosed->setException(std::make_exception_ptr(std::runtime_error("stuck")));
    // Storing the exception does not end the future; finishing does.
    windows.sessionsClosed->finish();
    ASSERT_TRUE(finished(failing));
    EXPECT_EQ(windows.asked, (QStringList{QStringLiteral("close sessions"), QStringLiteral("close this")}));
    EXPECT_TRUE(log.contains(QStringLiteral("stuck")));

    // Anything else only brings the main window forward.
    windows.asked.clear();
    // The whole word has to match: "closed" only begins with it and closes nothing.
    ASSERT_TRUE(finished(received("closed")));
    EXPECT_EQ(windows.asked, QStringList{QStringLiteral("on top")});
    engine_.registry().get<ConnectRequests>().setMultiWindow(nullptr);
}

// The window machinery as the session model sees it: a given screen list,
// and a record of where the window went and which displays asked for
// windows of their own.
class FakeScreens : public RemoteWindows {
public:
    // One display that was given a window of its own. The defaulted comparison lets a row compare
    // the whole list, order included.
    struct OpenedDisplay {
        int display;
        QString peerId;
        int displayCount;
        std::optional<QRectF> screen;
        bool operator==(const OpenedDisplay&) const = default;
    };
    // Fails instead of returning an empty list, so code that came to rely on this answer would not
    // pass unnoticed. getFrame does the same.
    QFuture<QList<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain() override
    {
        return QtFuture::makeExceptionalFuture<QList<RemoteWindowCoords>>(
            std::make_exception_ptr(std::runtime_error("not in this test")));
    }
    QFuture<QRectF> getFrame() override
    {
        return QtFuture::makeExceptionalFuture<QRectF>(std::make_exception_ptr(std::runtime_error("not in this test")));
    }
    QFuture<QList<QRectF>> getScreenRectList() override
    {
        // Counts the requests, so a row can tell "never asked" from "asked and found too few
        // screens".
        ++listed;
        return QtFuture::makeReadyFuture(screens);
    }
    QFuture<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) override
    {
        // Recorded before the failure is returned, so a move that fails still shows up as an
        // attempt.
        movedTo.append(screen);
        if (moveFails) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("window hidden")));
        }
        return QtFuture::makeReadyFuture();
    }
    void openMonitorInNewTabOrWindow(int display, const QString& peerId, int displayCount,
                                     std::optional<QRectF> screen) override
    {
        opened.push_back({display, peerId, displayCount, screen});
    }

    QList<QRectF> screens;
    bool moveFails = false;
    int listed = 0;
    QList<QRectF> movedTo;
    std::vector<FakeScreens::OpenedDisplay> opened;
};

TEST_F(SessionTest, AllLocalScreensShowThePeersDisplaysWhenTheSettingAsks)
{
    const QString peer = QStringLiteral("123456789");
    // Three local screens in a row; each starts where the one before ends, the third at 1920 +
    // 2560 = 4480.
    const QRectF left(0, 0, 1920, 1080);
    const QRectF right(1920, 0, 2560, 1440);
    const QRectF third(4480, 0, 1280, 1024);
    using Opened = FakeScreens::OpenedDisplay;
    struct Row {
        const char* name;
        const char* setting;
        const char* version;
        const char* displays;
        QList<QRectF> screens;
        bool moveFails;
        // Expected: whether the screens were asked for, this window's move,
        // and the displays that got windows of their own.
        bool listed;
        QList<QRectF> movedTo;
        std::vector<Opened> opened;
    };
    // Display n goes to screen n, up to the smaller count. With three displays and two screens
    // this window takes display 0 on the left, display 1 gets its own window on the right, and
    // display 2 gets none. The count passed on stays the peer's 3. A setting that is off, an older
    // peer or a single peer display stops everything before the screens are asked for; a single
    // local screen is noticed only afterwards.
    const Row rows[] = {
        {"more displays than screens", "Y", "1.3.0", kThreeDisplays, {left, right}, false,
         true, {left}, {Opened{1, peer, 3, right}}},
        {"more screens than displays", "Y", "1.3.0", kTwoDisplays, {left, right, third}, false,
         true, {left}, {Opened{1, peer, 2, right}}},
        {"three on three", "Y", "1.3.0", kThreeDisplays, {left, right, third}, false,
         true, {left}, {Opened{1, peer, 3, right}, Opened{2, peer, 3, third}}},
        {"the window cannot move", "Y", "1.3.0", kThreeDisplays, {left, right}, true, true, {left}, {}},
        {"one local screen", "Y", "1.3.0", kThreeDisplays, {left}, false, true, {}, {}},
        {"setting off", "N", "1.3.0", kThreeDisplays, {left, right}, false, false, {}, {}},
        {"peer of one UI session", "Y", "1.2.0", kThreeDisplays, {left, right}, false, false, {}, {}},
        {"one peer display", "Y", "1.3.0", R"([{"x":0,"y":0,"width":1920,"height":1080}])", {left, right}, false,
         false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test keeps its own handle to the object it puts in the registry, to read the records
        // later. Each row puts in a new one, so the counts start from zero.
        auto screens = std::make_shared<FakeScreens>();
        screens->screens = row.screens;
        screens->moveFails = row.moveFails;
        engine_.registry().put<RemoteWindows>(screens);
        auto ffi = session(peer);
        // Must be stored before the peer info is sent, because handling that event is what acts on
        // the setting.
        ASSERT_TRUE(finished(core().sessionSetUseAllMyDisplaysForTheRemoteSession(
            ffi->sessionId(), QString::fromLatin1(row.setting))));
        initSharedStates(engine_, peer);
        // A fresh state holds 0, which is also the value after a switch. Starting from 1 makes the
        // change visible, and also shows when there was none.
        CurrentDisplayState::find(engine_, peer)->setValue(1);
        const size_t switchesBefore = calls("session_switch_display").size();
        UiLog log;

        send(*ffi, peerInfo(QStringLiteral("1"), QString::fromLatin1(row.displays), QString::fromLatin1(row.version)));
        ASSERT_TRUE(waitUntil([&] { return ffi->ffiModel().pi().isSet; }));
        // Only expected steps can be waited for. Rows where nothing should happen rely on draining
        // the queue below before the counts are compared.
        if (row.listed) {
            ASSERT_TRUE(waitUntil([&] { return screens->listed == 1; }));
        }
        if (!row.movedTo.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return !screens->movedTo.isEmpty(); }));
        }
        // The steps after an answer run from the loop's queue; drain it.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_EQ(screens->listed, row.listed ? 1 : 0);
        EXPECT_EQ(screens->movedTo, row.movedTo);
        EXPECT_EQ(screens->opened, row.opened);
        // A move that fails still counts here: the session goes to display 0 all the same, and
        // only the windows for the other displays are left out.
        const bool switched = !row.movedTo.isEmpty();
        ASSERT_EQ(calls("session_switch_display").size(), switchesBefore + (switched ? 1 : 0));
        if (switched) {
            EXPECT_EQ(argsOf(calls("session_switch_display").back()).value(QStringLiteral("value")).toArray(),
                      QJsonArray{0});
        }
        EXPECT_EQ(ffi->ffiModel().pi().currentDisplay, switched ? 0 : 1);
        EXPECT_EQ(CurrentDisplayState::find(engine_, peer)->value(), switched ? 0 : 1);
        EXPECT_EQ(log.contains(QStringLiteral("window hidden")), row.moveFails);
        core().sessionClose(ffi->sessionId());
        // Removes the peer's states, so that the next row, which uses the same peer, begins with
        // new ones.
        removeSharedStates(engine_, peer);
    }
}

TEST_F(SessionTest, QualityFiguresJoinTheShownDisplaysRates)
{
    auto ffi = session();
    QualityMonitorModel& quality = ffi->qualityMonitorModel();
    PeerInfo& pi = ffi->ffiModel().pi();
    // Only the number of displays matters here, as it decides how many rates are joined when all
    // are shown.
    pi.displays = {Display{}, Display{}, Display{}};
    struct Row {
        const char* name;
        int current;
        const char* event;
        std::optional<QString> fps;
    };
    // The order of the rows matters, because a figure that is not updated keeps the value of the
    // row before. With all shown, display 1 has no rate and counts as 0, giving "30 0 25". The
    // second row keeps that text since display 1 is the current one, and the last keeps the "25"
    // of the third.
    const Row rows[] = {
        {"all shown, one missing", kAllDisplayValue, R"({"fps":"{\"0\":30,\"2\":25}"})", QStringLiteral("30 0 25")},
        {"current display absent keeps the old", 1, R"({"fps":"{\"0\":30,\"2\":25}"})", QStringLiteral("30 0 25")},
        {"current display", 2, R"({"fps":"{\"0\":30,\"2\":25}"})", QStringLiteral("25")},
        {"not an object", 2, R"({"fps":"[1]"})", QStringLiteral("25")},
    };
    for (const Row& row : rows) {
        pi.currentDisplay = row.current;
        quality.updateQualityStatus(event(row.event));
        EXPECT_EQ(quality.data().fps, row.fps) << row.name;
    }
    quality.updateQualityStatus(event(R"({"speed":"1kB/s","delay":"35"})"));
    // The empty speed is skipped and the pass goes on; the delay is a number, not a text, so the
    // pass ends there and "35" stays.
    quality.updateQualityStatus(event(R"({"speed":"","delay":7})"));
    EXPECT_EQ(quality.data().speed, QStringLiteral("1kB/s")) << "an empty text leaves the figure";
    EXPECT_EQ(quality.data().delay, QStringLiteral("35")) << "a value that is no text ends the pass";
}

TEST_F(SessionTest, ATextThatIsNoJsonIsLoggedByItsLengthOnly)
{
    answers(R"({"peer":{"asks":[]}})");
    FFI ffi(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = QStringLiteral("123456789");
    ffi.start(start);
    UiLog log;
    // The loose brace makes the text unreadable as JSON, yet it may still hold a password. The log
    // may therefore name only its length, here 18 characters.
    ffi.onStreamItem(bridge::EventToUI_Event{QStringLiteral("password=hunter2 {")});
    EXPECT_TRUE(log.contains(QStringLiteral("18 characters")));
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
    ASSERT_TRUE(finished(ffi.close()));
}

TEST_F(SessionTest, AFrameNoticeAfterCloseIsHandedBackOnce)
{
    answers(R"({"peer":{"asks":[],"first_frame_ms":60000}})");
    FFI ffi(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = QStringLiteral("123456789");
    ffi.start(start);
    // Closing with false ends this side only; the core session lives on, as it must when a tab
    // moves to another window.
    ASSERT_TRUE(finished(ffi.close(false)));
    const size_t before = calls("session_next_rgba").size();
    // A frame notice that arrives late is still answered with one request for the next frame,
    // while the toast after it is dropped without an answer.
    ffi.onStreamItem(bridge::EventToUI_Rgba{0});
    ffi.onStreamItem(bridge::EventToUI_Event{QStringLiteral(R"({"name":"toast","text":"late"})")});
    EXPECT_EQ(calls("session_next_rgba").size(), before + 1);
    EXPECT_TRUE(calls("session_close").empty()) << "a tab handed over keeps the core session";
    EXPECT_TRUE(dialogs_->opened.empty()) << "events after close are dropped";
    // The close above left the core session open, so the test ends it itself.
    core().sessionClose(ffi.sessionId());
}

TEST_F(SessionTest, ARefusedSessionShowsTheCoresTextAndOpensNoStream)
{
    answers(R"({"peer":{"add_error":"Peer is offline"}})");
    FFI ffi(QUuid::createUuid(), nullptr, &engine_);
    ffi.ffiModel().setTimers(timers_);
    SessionStart start;
    start.id = QStringLiteral("987654321");
    ffi.start(start);
    // No waiting: the refusal is shown before start returns.
    ASSERT_EQ(dialogs_->boxes.size(), 1u);
    EXPECT_EQ(dialogs_->boxes[0].type, QStringLiteral("error"));
    EXPECT_EQ(dialogs_->boxes[0].title, QStringLiteral("Connection Error"));
    EXPECT_EQ(dialogs_->boxes[0].text, QStringLiteral("Peer is offline"));
    EXPECT_TRUE(calls("session_start").empty());
    // The id stays empty, so a refused session does not look like one that has begun.
    EXPECT_TRUE(ffi.id().isEmpty());

    // A display opened from another window that is not there any more.
    dialogs_->boxes.clear();
    FFI display(QUuid::createUuid(), nullptr, &engine_);
    // The same start is used again, now asking for a single display taken over from a window; the
    // core must not be asked to start it.
    start.tabWindowId = 3;
    start.display = 1;
    start.displays = QList<qint32>{1};
    display.start(start);
    ASSERT_EQ(dialogs_->boxes.size(), 1u);
    EXPECT_EQ(dialogs_->boxes[0].title, QStringLiteral("Connection Error"));
    EXPECT_TRUE(calls("session_start_with_displays").empty());
}

TEST_F(SessionTest, SharedStatesResetOnInitButKeepThePrivacyKeyAndConnectionRecord)
{
    const QString peer = QStringLiteral("42");
    initSharedStates(engine_, peer);
    // The connection record is set up apart from the other states and, as the end of the test
    // shows, is not removed with them.
    ConnectionTypeState::init(engine_, peer);
    EXPECT_TRUE(KeyboardEnabledState::find(engine_, peer)->value());
    EXPECT_EQ(CurrentDisplayState::find(engine_, peer)->value(), 0);
    // From here on the states get values other than their initial ones, so that a reset can be
    // told from a state left alone.
    PrivacyModeState::find(engine_, peer)->setValue(QStringLiteral("privacy_mode_impl_mag"));
    BlockInputState::find(engine_, peer)->setValue(true);
    CurrentDisplayState::find(engine_, peer)->setValue(2);
    FingerprintState::find(engine_, peer)->setValue(QStringLiteral("ab"));
    UnreadChatCountState::find(engine_, peer)->setValue(5);
    ConnectionTypeState::find(engine_, peer)->setSecure(true);
    // The address is kept to show that a second init leaves the same object in place; code holding
    // such a pointer relies on that.
    ConnectionType* record = ConnectionTypeState::find(engine_, peer);

    initSharedStates(engine_, peer);
    ConnectionTypeState::init(engine_, peer);
    EXPECT_EQ(PrivacyModeState::find(engine_, peer)->value(), QStringLiteral("privacy_mode_impl_mag"));
    EXPECT_FALSE(BlockInputState::find(engine_, peer)->value());
    EXPECT_EQ(CurrentDisplayState::find(engine_, peer)->value(), 0);
    EXPECT_TRUE(FingerprintState::find(engine_, peer)->value().isEmpty());
    EXPECT_EQ(UnreadChatCountState::find(engine_, peer)->value(), 0);
    EXPECT_EQ(ConnectionTypeState::find(engine_, peer), record);
    EXPECT_FALSE(record->isValid()) << "two of three fields set";

    removeSharedStates(engine_, peer);
    EXPECT_EQ(PrivacyModeState::find(engine_, peer), nullptr);
    EXPECT_EQ(ZoomCursorState::find(engine_, peer), nullptr);
    EXPECT_NE(ConnectionTypeState::find(engine_, peer), nullptr) << "the tab's record follows the tab";
    // Removing the states of a peer that has none left must do no harm.
    removeSharedStates(engine_, peer);
    // The key joins the state's name and the peer's id, which keeps the states of two peers apart.
    EXPECT_EQ(ZoomCursorState::tag(peer), QStringLiteral("peer_{zoom-cursor}_42"));
}

} // namespace
} // namespace app::session_test
