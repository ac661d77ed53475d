// The remote toolbar in its place over a connected session view, offscreen
// on the stand-in core: it shows in a remote-desktop tab and a camera tab,
// a click on it stays with the toolbar, and a click beside it still reaches
// the peer.

#include "pages/session/remote_page.h"
#include "pages/session/view_camera_page.h"

#include "pages/session/remote_page_frame_view.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shell_views/remote_desktop_window.h"
#include "tests/shell_views/stand_in_core.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

class ToolbarInPageTest : public ::testing::Test {
protected:
    // The session's pointer messages since the last call, as their texts.
    QStringList mouseSince()
    {
        core::drainCoreTasks(5000);
        const auto lines = core::readCallLog();
        QStringList out;
        for (std::size_t i = seen_; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
            if (o.value(QStringLiteral("fn")).toString() == QLatin1String("session_send_mouse")) {
                out << o.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
            }
        }
        seen_ = lines.size();
        return out;
    }
    static bool anyPress(const QStringList& messages)
    {
        return std::any_of(messages.begin(), messages.end(),
                           [](const QString& m) { return m.contains(QLatin1String(R"("type":"down")")); });
    }
    // Waits for the first image and the toolbar's row.
    SessionPage* connected()
    {
        SessionPage* page = nullptr;
        const bool ready = waitUntil([&] {
            page = window->findChild<SessionPage*>();
            return page && page->frameView() && page->session().imageModel().image().has_value() &&
                   page->remoteToolbar() && page->remoteToolbar()->row()->isVisible();
        });
        return ready ? page : nullptr;
    }
    // A click where a person would click: routed by the window to the
    // widget under that point.
    void clickAt(QPoint inWindow)
    {
        QTest::mouseMove(window->windowHandle(), inWindow);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inWindow);
    }
    QPoint centreOf(QWidget* w) const { return w->mapTo(window.get(), w->rect().center()); }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    std::unique_ptr<QWidget> window;
    std::size_t seen_ = 0;
};

TEST_F(ToolbarInPageTest, AConnectedRemoteTabShowsTheToolbarWhoseClicksNeverReachThePeer)
{
    // A picture larger than the view, so it lies under the toolbar too.
    test::writeTestAnswers(R"({"peer": {"asks": [], "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}]}})");
    window = test::showRemoteDesktopWindow(engine);
    ASSERT_TRUE(window);
    SessionPage* page = connected();
    ASSERT_TRUE(page);
    RemoteToolbar* toolbar = page->remoteToolbar();
    EXPECT_EQ(toolbar->parentWidget(), page->toolbarLayer());
    // Top centre of the view.
    const QRect row = toolbar->row()->geometry();
    EXPECT_EQ(row.top(), 0);
    EXPECT_NEAR(row.center().x(), page->width() / 2, 1);

    auto* pin = toolbar->findChild<MenuButton*>(QStringLiteral("toolbar_pin"));
    ASSERT_TRUE(pin);
    const bool pinnedBefore = page->toolbarState().pin.value();
    mouseSince();
    clickAt(centreOf(pin));
    EXPECT_NE(page->toolbarState().pin.value(), pinnedBefore) << "the click reached the pin";
    EXPECT_FALSE(anyPress(mouseSince())) << "nor did it reach the peer";

    // Beside the row, at its height: the layer lets it through to the view.
    const QPoint beside(page->mapTo(window.get(), QPoint(10, row.center().y())));
    ASSERT_FALSE(toolbar->row()->geometry().contains(page->toolbarLayer()->mapFrom(window.get(), beside)));
    EXPECT_TRUE(page->frameView()->isAncestorOf(window->childAt(beside)) || window->childAt(beside) == page->frameView());
    clickAt(beside);
    EXPECT_TRUE(waitUntil([&] { return anyPress(mouseSince()); })) << "a click beside the toolbar goes to the peer";
}

TEST_F(ToolbarInPageTest, TheCameraTabHasTheToolbarToo)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}})");
    engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    auto started = engine.registry().get<PlatformFFI>().init(QStringLiteral("camera"), 1);
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ViewCameraPage(engine, {{QStringLiteral("id"), QStringLiteral("123456789")}}));
    window->show();
    engine.setView(window.get());
    SessionPage* page = connected();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isCamera());
    EXPECT_TRUE(page->remoteToolbar()->handle()->isVisible());
    auto* close = page->remoteToolbar()->findChild<MenuButton*>(QStringLiteral("toolbar_close"));
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isVisible());
}

} // namespace
} // namespace app
