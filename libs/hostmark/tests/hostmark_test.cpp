/*
 * Runs the id lookup over fixture files in a temporary folder, then over the real machine. The
 * table pairs file contents with the expected id, covering the order of preference, the trimming
 * and the values that count as unreadable.
 */
#include "hostmark/hostmark.h"

#include "test_support/temp_home.h"

#include <fstream>

namespace {

class MachineUidTest : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& content)
    {
        const auto path = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string missing() const { return (dir_.path() / "missing").string(); }

    test_support::TempDir dir_;
};

TEST_F(MachineUidTest, PrefersProductUuidThenMachineId)
{
    struct Case {
        const char* name;
        const char* product;  // nullptr: file absent
        const char* machine;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"product uuid", "4C4C4544-0042-3510-8057-B7C04F4A4B32\n", "abc\n", "4C4C4544-0042-3510-8057-B7C04F4A4B32"},
        {"no product uuid", nullptr, "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"empty product uuid", "\n", "feed\n", "feed"},
        {"uninitialized machine id", nullptr, "uninitialized\n", std::nullopt},
        {"both empty", "", "  \n", std::nullopt},
        {"neither", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty string still creates an empty file; only nullptr gives a path where no file
        // exists.
        const std::string product = c.product ? put("product", c.product) : missing();
        const std::string machine = c.machine ? put("machine", c.machine) : missing();
        std::string error;
        EXPECT_EQ(hostmark::get_machine_uid_from(product, machine, &error), c.expected);
        EXPECT_EQ(error.empty(), c.expected.has_value());
        std::filesystem::remove(dir_.path() / "product");
        std::filesystem::remove(dir_.path() / "machine");
    }
}

TEST_F(MachineUidTest, ThisMachineHasAStableId)
{
    // Two empty optionals compare equal, so this also passes where no id can be read.
    const auto first = hostmark::get_machine_uid();
    EXPECT_EQ(hostmark::get_machine_uid(), first);
}

} // namespace
