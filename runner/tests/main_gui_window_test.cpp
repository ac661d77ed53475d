#include "main_gui_window.h"

#include "engine/engine.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(MainGuiWindow, StartsFirstEngineWithArguments)
{
    MainGuiWindow window({QStringLiteral("--connect"), QStringLiteral("123")});
    window.awakeFromNib();
    ASSERT_NE(window.engine(), nullptr);
    EXPECT_EQ(window.engine()->arguments(),
              (QStringList{QStringLiteral("--connect"), QStringLiteral("123")}));
    EXPECT_TRUE(window.isVisible());
}

} // namespace
} // namespace runner
