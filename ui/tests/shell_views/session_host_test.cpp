// A remote-desktop window's session from end to end, over the stand-in core
// and its test peer, on offscreen widgets: login, the waiting box and the
// first frame, reconnects, an unplugged display, and the close.

#include "desktop/pages/session_host.h"

#include "common/widgets/dialog/msgbox.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/model/ffi.h"
#include "models/shell/shell_env.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

using Printed = test::UiLog;

class SessionHostTest : public ::testing::Test {
protected:
    void answers(const char* json)
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << json;
    }

    // The remote-desktop window's page for the peer, in a shown window.
    void open()
    {
        ShellEnv& env = engine_->registry().get<ShellEnv>();
        env.setRole(DesktopType::remote);
        env.setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        auto started = env.startBridge(QStringLiteral("remote"), 1);
        ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
        RoleDecision decision;
        decision.kind = sessionWindowKind(WindowType::RemoteDesktop);
        decision.windowId = 1;
        decision.argument = {{QStringLiteral("type"), 1}, {QStringLiteral("id"), QStringLiteral("123456789")}};
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 600);
        auto* layout = new QVBoxLayout(window_.get());
        layout->addWidget(decision.kind->page(env, decision));
        window_->show();
        engine_->setView(window_.get());
    }

    template <class T = QWidget>
    T* shown(const QString& name)
    {
        for (T* w : window_->findChildren<T*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }

    bool boxTitled(const QString& title)
    {
        auto* label = shown<QLabel>(QStringLiteral("msgboxTitle"));
        return label && label->text() == title;
    }

    void login(const QString& password)
    {
        ASSERT_TRUE(waitUntil([&] { return shown<QLineEdit>(QStringLiteral("password")) != nullptr; }));
        shown<QLineEdit>(QStringLiteral("password"))->setText(password);
        shown<QPushButton>(QStringLiteral("OK"))->click();
    }

    test_support::TempHome home_;
    std::unique_ptr<engine::Engine> engine_ = std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList());
    std::unique_ptr<QWidget> window_;
};

TEST_F(SessionHostTest, LogsInWaitsForTheFirstFrameAndClosesOnce)
{
    answers(R"({"peer": {"first_frame_ms": 200}})");
    Printed printed;
    open();
    login(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("Retry")) != nullptr; }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Cancel")), nullptr) << "the wrong-password box";
    shown<QPushButton>(QStringLiteral("Retry"))->click();
    login(QStringLiteral("test-peer"));
    EXPECT_EQ(test::coreCallCount("session_login"), 2);

    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Cancel")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !boxTitled(QStringLiteral("Successful")); })) << "the first frame closes it";
    EXPECT_EQ(test::coreCallCount("session_on_waiting_for_image_dialog_show"), 1);

    closeConnection(*engine_);
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("session_close") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return printed.count(QStringLiteral("model 123456789 closed")) == 1; }));
    window_->hide();
    engine_.reset();
    EXPECT_EQ(test::coreCallCount("session_close"), 1) << "the window going does not close it again";
}

TEST_F(SessionHostTest, ARetryableConnectionErrorCountsDownAndReconnects)
{
    answers(R"({"peer": {"asks": [], "first_frame_ms": 60000, "events": [{"at_ms": 0, "event":
        {"name": "msgbox", "type": "error", "title": "Connection Error", "text": "Reset", "link": "", "hasRetry": "true"}}]}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Connection Error")); }));
    auto* countDown = shown<QPushButton>(QStringLiteral("Reconnect"));
    ASSERT_NE(countDown, nullptr);
    EXPECT_EQ(countDown->text(), QStringLiteral("Reconnect (1s)"));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_reconnect") == 1; }));
    // The hello comes again and replaces the busy box.
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Successful")); }));
}

TEST_F(SessionHostTest, AnUnpluggedDisplayIsReportedAndTheFirstOneShown)
{
    // The first frame comes once the peer information is applied, and the
    // display goes after it, as a real peer's would.
    answers(R"({"peer": {"asks": [], "current_display": 1, "first_frame_ms": 200,
        "displays": [{"x": 0, "y": 0, "width": 64, "height": 48}, {"x": 64, "y": 0, "width": 32, "height": 24}],
        "events": [{"at_ms": 600, "event": {"name": "sync_peer_info",
                    "displays": "[{\"x\":0,\"y\":0,\"width\":64,\"height\":48}]"}}]}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Prompt")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Close")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("OK")), nullptr);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("Cancel")), nullptr);
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_switch_display") == 1; }));
    const auto lines = core::readCallLog();
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("session_switch_display") != std::string::npos; });
    EXPECT_NE(it->find(R"("value":[0])"), std::string::npos) << *it;
}

TEST_F(SessionHostTest, ThePeersScreenshotPrintJobAndToastsReachTheUser)
{
    answers(R"({"peer": {"asks": [], "events": [
        {"at_ms": 300, "event": {"name": "toast", "type": "error", "text": "Disk full", "dur_msec": 60000}},
        {"at_ms": 300, "event": {"name": "screenshot", "msg": ""}}]}})");
    open();
    ASSERT_TRUE(waitUntil([&] { return boxTitled(QStringLiteral("Take screenshot")); }));
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Save as...")), nullptr);
    EXPECT_NE(shown<QPushButton>(QStringLiteral("Copy to clipboard")), nullptr);
    shown<QPushButton>(QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_handle_screenshot") == 1; }));
    const auto log = core::readCallLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("session_handle_screenshot") != std::string::npos && l.find(R"("action":"2")") != std::string::npos;
    }));
    EXPECT_FALSE(boxTitled(QStringLiteral("Take screenshot")));

    QLabel* toast = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (toast = shown<QLabel>(QStringLiteral("toast"))) != nullptr; }));
    EXPECT_EQ(toast->text(), QStringLiteral("Disk full"));
    EXPECT_TRUE(toast->property("error").toBool());
    EXPECT_TRUE(toast->styleSheet().contains(QStringLiteral("#ff0000")));
    QPointer<QLabel> gone(toast);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(toast, &release);
    EXPECT_TRUE(waitUntil([&] { return gone.isNull(); })) << "a click closes it long before its minute";
}

TEST_F(SessionHostTest, APrintJobIsAnsweredWithTheJobAndTheDefaultPrinter)
{
    answers(R"({"peer": {"asks": [], "events": [
        {"at_ms": 300, "event": {"name": "printer_request", "id": 7, "path": "/jobs/a.pdf"}}]}})");
    open();
    ASSERT_TRUE(waitUntil([&] {
        auto* title = shown<QLabel>(QStringLiteral("dialogTitle"));
        return title && title->text() == QStringLiteral("Incoming Print Job");
    }));
    shown<QPushButton>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_printer_response") == 1; }));
    const auto log = core::readCallLog();
    const auto it = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("session_printer_response") != std::string::npos;
    });
    EXPECT_NE(it->find(R"("id":7,"path":"/jobs/a.pdf","printerName":"")"), std::string::npos) << *it;
}

} // namespace
} // namespace app
