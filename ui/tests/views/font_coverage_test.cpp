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
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Where a character was seen: the code point and "file:line".
struct Seen {
    char32_t c;
    std::string place;
};

// The non-ASCII code points of the string literals of a source, escapes decoded.
void literalCodePoints(const std::filesystem::path& file, std::vector<Seen>& found)
{
    const std::string s = readAll(file);
    std::string bytes;
    std::size_t literalStart = 0;
    const auto note = [&](char32_t c) {
        if (c > 0x7F) {
            const auto line = 1 + std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(literalStart), '\n');
            found.push_back({c, file.filename().string() + ":" + std::to_string(line)});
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
        literalStart = i;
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

// Every non-ASCII character of the literals of the application's sources.
std::vector<Seen> sourceLiterals()
{
    std::vector<Seen> found;
    for (const char* folder : {PELLORA_SOURCE_DIR "/ui", PELLORA_SOURCE_DIR "/runner", PELLORA_SOURCE_DIR "/engine"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h") &&
                path.find("/tests/") == std::string::npos) {
                literalCodePoints(entry.path(), found);
            }
        }
    }
    return found;
}

TEST(FontCoverageTest, EveryCharacterOfOurLiteralsIsInAnInstalledFont)
{
    std::map<char32_t, std::string> seen;
    for (const Seen& s : sourceLiterals()) {
        seen.emplace(s.c, s.place);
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

// Pictures are our own SVGs, never characters: a symbol character depends on
// which fonts a machine has (and on their look, weight and colour), so an icon
// drawn as one shows as an empty box or as a stranger's picture elsewhere.
// Literals hold text only: ASCII, the Latin-1 letters and signs (U+00A0..U+00FF,
// no-break space and the copyright sign among them), and the typographic
// punctuation of running text (dashes, quotes, bullet, ellipsis: U+2010..U+2027;
// the single angle quotes U+2039/U+203A). Every font of every desktop has these;
// the few symbols kept as text are listed below, each with why it is text.
bool allowedInText(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (c >= 0x2010 && c <= 0x2027) || c == 0x2039 || c == 0x203A) {
        return true;
    }
    switch (c) {
    case 0x25B2: // ▲ and ▼ follow a column title in the header's own text: the
    case 0x25BC: // header draws text only, and the sort direction reads with it.
    case 0x25BE: // ▾ ends the book selector's text, as a menu button's caret.
        return true;
    default:
        return false;
    }
}

TEST(FontCoverageTest, NoLiteralDrawsAPictureWithASymbolCharacter)
{
    const std::vector<Seen> found = sourceLiterals();
    ASSERT_FALSE(found.empty()) << "the scan reads the sources";
    std::vector<std::string> symbols;
    for (const Seen& s : found) {
        if (!allowedInText(s.c)) {
            std::ostringstream where;
            where << "U+" << std::hex << std::uppercase << static_cast<unsigned>(s.c) << " in " << s.place;
            symbols.push_back(where.str());
        }
    }
    EXPECT_TRUE(symbols.empty()) << "symbol characters in literals (draw them as an SVG of our own): "
                                 << ::testing::PrintToString(symbols);
}

} // namespace
