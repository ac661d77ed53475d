// The stand-in's texts: `translate` gives words for every key the user
// interface can pass, fills the values in braces, and leaves English as it is.

#include "core/stand_in.h"

#include "core/wire_exports.h"
#include "core_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using core_test::syncText;
using core_test::text;

std::string translated(const std::string& name)
{
    return syncText(wire_translate(text(name), text("en_US")));
}

TEST(StandInTexts, KeysGetWordsBracesAreFilledAndEnglishStaysAsItIs)
{
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
        {"desk_tip", "Your desktop can be reached with this ID and password."},
        {"swap-left-right-mouse", "Swap left and right mouse buttons"},
        {"Install {Pellora} Printer", "Install Pellora Printer"},
        {"new-version-of-{Pellora}-tip", "A new version of Pellora is ready"},
        {"{Pellora}-to-update-tip", "Pellora will close now and install the new version."},
        {"upgrade_pellora_server_pro_to_{1.1.10}_tip", "Please upgrade Pellora Server Pro to version 1.1.10 or newer."},
        // English names, and names the table does not know, come back as they are.
        {"OK", "OK"},
        {"Remote Desktop", "Remote Desktop"},
        {"no_such_key_here", "no_such_key_here"},
        {"Install {Pellora Printer", "Install {Pellora Printer"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(translated(row.name), row.shown) << row.name;
    }
}

TEST(StandInTexts, AskedNamesAreKeptOnlyWhileATestRecordsThem)
{
    translated("asked_before_recording_tip");
    {
        core::RecordingAskedTexts recording;
        translated("asked_while_recording_tip");
    }
    translated("asked_after_recording_tip");
    const std::vector<std::string> asked = core::askedTexts();
    const auto has = [&asked](const char* name) { return std::find(asked.begin(), asked.end(), name) != asked.end(); };
    EXPECT_FALSE(has("asked_before_recording_tip"));
    EXPECT_TRUE(has("asked_while_recording_tip"));
    EXPECT_FALSE(has("asked_after_recording_tip"));
}

// A string literal of a source file, with what stands right before it.
struct Literal {
    std::string text;
    std::string before;
    std::string file;
};

std::vector<Literal> literalsOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    std::vector<Literal> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = s.find('\n', i);
            if (i == std::string::npos) {
                break;
            }
            continue;
        }
        if (s[i] == '\'' && i + 2 < s.size()) {
            // A character literal: '"' must not open a string.
            const std::size_t end = s.find('\'', i + (s[i + 1] == '\\' ? 3 : 2));
            i = end == std::string::npos ? s.size() : end;
            continue;
        }
        if (s[i] != '"') {
            continue;
        }
        if (i > 0 && s[i - 1] == 'R') {
            // A raw literal holds JSON or style sheets, never a text name.
            const std::size_t end = s.find(")\"", i);
            i = end == std::string::npos ? s.size() : end + 1;
            continue;
        }
        std::string value;
        std::size_t j = i + 1;
        for (; j < s.size() && s[j] != '"'; ++j) {
            if (s[j] == '\\' && j + 1 < s.size()) {
                value += s[++j];
            } else {
                value += s[j];
            }
        }
        out.push_back({value, s.substr(i >= 48 ? i - 48 : 0, i >= 48 ? 48 : i), file.string()});
        i = j;
    }
    return out;
}

// A name that is not English text: no blank, words joined by "_" or "-".
bool keyShaped(const std::string& name)
{
    static const std::regex shape(R"(^[A-Za-z0-9{}%.]+(?:[_-][A-Za-z0-9{}%.]+)+$)");
    static const std::regex lower("[a-z]");
    return std::regex_match(name, shape) && std::regex_search(name, lower);
}

// Every key the sources can hand to `translate`: literals passed to it (or
// to a page's `tr`) directly, every "..._tip" / "...-tip" key, and names
// that carry a value in braces, with the value a formatted one stands for.
std::set<std::string> keysInSources()
{
    static const std::regex passed(R"((?:translate|translateMessage|\btr)\s*\(\s*(?:QStringLiteral\s*\(|QLatin1String\s*\()?\s*$)");
    static const std::regex tipped(R"([_-]tip$)");
    std::set<std::string> keys;
    for (const char* folder : {PELLORA_UI_SOURCE_DIR, PELLORA_CORE_SOURCE_DIR}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") ||
                path.find("/tests/") != std::string::npos) {
                continue;
            }
            std::vector<Literal> literals = literalsOf(entry.path());
            for (std::size_t i = 0; i < literals.size(); ++i) {
                Literal& literal = literals[i];
                // A name built around the application's name: "new-version-of-{" + name + "}-tip".
                if (!literal.text.empty() && literal.text.back() == '{' && i + 1 < literals.size() &&
                    literals[i + 1].text.rfind('}', 0) == 0) {
                    literal.text += "Pellora" + literals[i + 1].text;
                    literals[i + 1].text.clear();
                }
                std::string name = std::regex_replace(literal.text, std::regex("%1"), "Pellora");
                const bool braced = name.find('{') != std::string::npos && name.find('}') != std::string::npos &&
                                    std::regex_match(name, std::regex(R"(^[^{}]*(\{[A-Za-z0-9 .]+\}[^{}]*)+$)")) &&
                                    std::regex_search(name, std::regex("[A-Za-z]{3}"));
                if (keyShaped(name) && (std::regex_search(literal.before, passed) || std::regex_search(name, tipped))) {
                    keys.insert(name);
                } else if (braced && literal.text.find("%1") != std::string::npos) {
                    keys.insert(name);
                }
            }
        }
    }
    return keys;
}

TEST(StandInTexts, EveryKeyTheSourcesPassHasWords)
{
    // A help link's address, not words: it is opened, never shown.
    const std::set<std::string> notWords{"doc_mac_permission"};
    const std::set<std::string> keys = keysInSources();
    ASSERT_TRUE(keys.count("desk_tip")) << "the scan finds the keys it is meant to";
    ASSERT_TRUE(keys.count("Install {Pellora} Printer"));
    ASSERT_TRUE(keys.count("new-version-of-{Pellora}-tip"));
    std::vector<std::string> missing;
    for (const std::string& key : keys) {
        if (!notWords.count(key) && !core::hasTextFor(key)) {
            missing.push_back(key);
        }
    }
    EXPECT_TRUE(missing.empty()) << "keys without words: " << ::testing::PrintToString(missing);
}

} // namespace
