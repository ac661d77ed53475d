/*
 * Checks that a temporary home takes over HOME only while it lives, that its folder goes even when
 * part of it is locked, and that two temporary folders get different names.
 */
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace test_support {
namespace {

TEST(TempHome, PointsHomeAtPrivateFolderAndRestoresIt)
{
    const std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::filesystem::path made;
    {
        TempHome home;
        made = home.path();
        EXPECT_EQ(std::string(std::getenv("HOME")), made.string());
        EXPECT_TRUE(std::filesystem::is_directory(made));
        std::ofstream(made / "file") << "x";
        std::filesystem::create_directories(made / "a" / "b");
        // Without the execute right nobody but a privileged user can enter "a", so removing "b"
        // depends on the cleanup restoring the rights first.
        std::filesystem::permissions(made / "a", std::filesystem::perms::owner_read);
    }
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), before);
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(TempHome, TwoHomesAreDistinct)
{
    TempDir a;
    TempDir b;
    // Both folders exist at once and share a prefix, so only the random suffix can differ.
    EXPECT_NE(a.path(), b.path());
}

} // namespace
} // namespace test_support
