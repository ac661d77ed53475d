// Every character our sources put on screen is drawn by a font that is
// installed: a character no font has shows as an empty box.

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The code points of the string literals of a source, escapes decoded; each
// maps to where it was seen first.
void literalCodePoints(const std::filesystem::path& file, std::map<char32_t, std::string>& seen)
{
    const std::string s = readAll(file);
    std::string bytes;
    const auto note = [&](char32_t c) {
        if (c > 0x7F) {
            seen.emplace(c, file.filename().string());
        }
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = s.find('\n', i);
            if (i == std::string::npos) {
                return;
            }
            continue;
        }
        if (s[i] == '\'') {
            const std::size_t end = s.find('\'', i + (i + 1 < s.size() && s[i + 1] == '\\' ? 3 : 2));
            i = end == std::string::npos ? s.size() : end;
            continue;
        }
        if (s[i] != '"') {
            continue;
        }
        bytes.clear();
        std::size_t j = i + 1;
        for (; j < s.size() && s[j] != '"'; ++j) {
            if (s[j] == '\\' && j + 1 < s.size()) {
                const char kind = s[j + 1];
                const int digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
                if (digits && j + 1 + digits < s.size()) {
                    note(static_cast<char32_t>(std::stoul(s.substr(j + 2, digits), nullptr, 16)));
                    j += 1 + digits;
                } else {
                    ++j;
                }
            } else {
                bytes += s[j];
            }
        }
        for (const char32_t c : QString::fromUtf8(bytes).toUcs4()) {
            note(c);
        }
        i = j;
    }
}

TEST(FontCoverageTest, EveryCharacterOfOurLiteralsIsInAnInstalledFont)
{
    std::map<char32_t, std::string> seen;
    for (const char* folder : {PELLORA_SOURCE_DIR "/ui", PELLORA_SOURCE_DIR "/runner", PELLORA_SOURCE_DIR "/engine"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h") &&
                path.find("/tests/") == std::string::npos) {
                literalCodePoints(entry.path(), seen);
            }
        }
    }
    ASSERT_TRUE(seen.count(U'\u00A9')) << "the scan reads escapes and UTF-8 alike";
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    std::vector<std::string> missing;
    for (const auto& [c, file] : seen) {
        bool drawn = false;
        for (const QString& family : families) {
            if (QFontMetrics(QFont(family)).inFontUcs4(c)) {
                drawn = true;
                break;
            }
        }
        if (!drawn) {
            std::ostringstream where;
            where << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c) << " in " << file;
            missing.push_back(where.str());
        }
    }
    EXPECT_TRUE(missing.empty()) << "characters no installed font draws: " << ::testing::PrintToString(missing);
}

} // namespace
