// Each kind of window is built: a page and start-up steps for every row of
// the models' table, in its order.

#include "main/window_kinds.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(WindowKindEntries, EveryKindHasItsPageAndStartUp)
{
    const auto& kinds = windowKinds();
    const auto& entries = windowKindEntries();
    ASSERT_EQ(entries.size(), kinds.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string label = kinds[i].name.toStdString();
        EXPECT_EQ(entries[i].name, kinds[i].name) << label;
        EXPECT_EQ(entries[i].type, kinds[i].type) << label;
        EXPECT_EQ(entries[i].role, kinds[i].role) << label;
        EXPECT_TRUE(entries[i].page) << label;
        EXPECT_NE(entries[i].startUp, nullptr) << label;
        if (kinds[i].isSessionWindow()) {
            EXPECT_EQ(sessionWindowKind(kinds[i].type), &entries[i]) << label;
        }
    }
}

} // namespace
} // namespace app
