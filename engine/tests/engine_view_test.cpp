/*
 * Checks that creating a view makes it the engine's view, and that a page set first or as a
 * replacement becomes its child.
 */
#include "engine/engine.h"
#include "engine/engine_view.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace engine {
namespace {

TEST(EngineView, ReplacesPageAndBecomesEngineView)
{
    Engine e({}, {});
    EngineView view(e);
    EXPECT_EQ(e.view(), &view);
    auto* first = new QLabel(QStringLiteral("one"));
    view.setPage(first);
    EXPECT_EQ(first->parentWidget(), &view);
    auto* second = new QLabel(QStringLiteral("two"));
    view.setPage(second);
    EXPECT_EQ(second->parentWidget(), &view);
}

} // namespace
} // namespace engine
