// Labels that show text as it is go through the plain-text builders, so the
// one place that decides how outside text is shown stays the only one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(PlainTextBuilders, NoLabelOutsideTheBuildersSetsPlainTextByHand)
{
    const std::filesystem::path ui = std::filesystem::path(PELLORA_SOURCE_DIR) / "ui";
    const std::filesystem::path builders = ui / "widgets" / "base" / "plain_text.cpp";
    std::vector<std::string> byHand;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        const std::filesystem::path& file = entry.path();
        if (!entry.is_regular_file() || file.extension() != ".cpp" || file == builders ||
            file.string().find("/tests/") != std::string::npos) {
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.find("setTextFormat(Qt::PlainText)") != std::string::npos) {
                byHand.push_back(file.lexically_relative(ui).string() + ":" + std::to_string(number));
            }
        }
    }
    EXPECT_TRUE(byHand.empty()) << "use plainLabel or showPlain: " << ::testing::PrintToString(byHand);
}

} // namespace
