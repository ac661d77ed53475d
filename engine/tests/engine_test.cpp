/*
 * Checks that an engine runs its entry a single time and that a view registers itself with its
 * engine and adopts the pages it is given.
 */
#include "engine/engine.h"
#include "engine/engine_view.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace engine {
namespace {

TEST(Engine, RunsEntryOnceWithItsArguments)
{
    int runs = 0;
    QStringList seen;
    Engine e([&](Engine&, const QStringList& args) { ++runs; seen = args; },
             {QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("{}")});
    e.run();
    // The second call must do nothing, so the counter stays at 1.
    e.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, e.arguments());
}

TEST(EngineView, ReplacesPageAndBecomesEngineView)
{
    Engine e({}, {});
    EngineView view(e);
    EXPECT_EQ(e.view(), &view);
    auto* first = new QLabel(QStringLiteral("one"));
    view.setPage(first);
    EXPECT_EQ(first->parentWidget(), &view);
    auto* second = new QLabel(QStringLiteral("two"));
    // The first label is not used after this, as the view has replaced it.
    view.setPage(second);
    EXPECT_EQ(second->parentWidget(), &view);
}

} // namespace
} // namespace engine
