/*
 * Runs `app::main` in an engine whose view fills a bare window, and expects that run alone to show
 * the window and title it.
 */
#include "main/main.h"

#include "engine/engine.h"
#include "engine/engine_view.h"

#include <gtest/gtest.h>

#include <QMainWindow>

namespace app {
namespace {

TEST(AppMain, ShowsTitledWindowWithPage)
{
    QMainWindow window;
    engine::Engine e(&app::main, {});
    auto* view = new engine::EngineView(e);
    window.setCentralWidget(view);
    e.run();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pellora"));
}

} // namespace
} // namespace app
