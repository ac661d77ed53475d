// Building a window's page: the page is made under the application style the
// window keeps, so no widget of it is polished a second time when the theme
// installs its style (on the first window, that would be every widget of the
// main page, just before it first shows).

#include "main/app_window.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/window_kinds.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QStyle>
#include <QStyleFactory>

namespace app {
namespace {

using test_support::S;

TEST(AppWindowBuild, ThePageIsBuiltUnderTheStyleItsWindowKeeps)
{
    // As in a fresh process: the toolkit's own style until a window's theme.
    QApplication::setStyle(QStyleFactory::create(S("Fusion")));
    engine::Engine engine{{}, {}};
    QMainWindow window;
    window.setCentralWidget(new engine::EngineView(engine));

    WindowKindEntry kind = *decideRole({}).kind;
    QStyle* styleAtBuild = nullptr;
    QWidget* page = nullptr;
    kind.page = [&](engine::Engine&, const RoleDecision&) {
        styleAtBuild = QApplication::style();
        page = new QWidget;
        return page;
    };
    const RoleDecision decision{&kind, 0, {}};
    ASSERT_NE(buildAppWindow(engine, decision, S("App")), nullptr);

    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->window(), &window);
    EXPECT_EQ(styleAtBuild, QApplication::style());
    EXPECT_EQ(page->style(), QApplication::style());
}

} // namespace
} // namespace app
