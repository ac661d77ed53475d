// The rule chips' rules and the strength estimate, without a display.

#include "models/shell/text_rules.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::S;

// The core's translation of a key is the key itself here; brackets show
// that names went through the lookup.
QString bracketed(const QString& key)
{
    // The brackets go around whatever text the lookup receives, so a name built without the lookup
    // would show up bare in the comparisons.
    return QLatin1Char('[') + key + QLatin1Char(']');
}

TEST(IdRules, NamesComeFromTheLookupWithTheLengthsPutIn)
{
    const auto rules = id_rules::changeIdRules(&bracketed);
    // A fatal check, because the lines below index three entries and a shorter list would be read
    // out of bounds.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0]->name(), S("[starts with a letter]"));
    EXPECT_EQ(rules[1]->name(), S("[length 6 to 16]"));
    EXPECT_EQ(rules[2]->name(), S("[allowed characters]"));
}

// Rules are judged independently, so one ID may fail several, and the list comparison also pins
// their order. The length range includes both ends: "a12345" has 6 characters and passes, "a1234"
// has 5 and fails; the row ending in "p" has 16 and passes, the one ending in "q" has 17 and
// fails.
TEST(IdRules, EachIdFailsExactlyTheRulesItBreaks)
{
    const struct {
        const char* id;
        QStringList failed;
    } rows[] = {
        {"a12345", {}},
        {"a1234", {S("length 6 to 16")}},
        {"1abcde", {S("starts with a letter")}},
        {"abc.def", {S("allowed characters")}},
        {"ab", {S("length 6 to 16")}},
        {"abc def", {S("allowed characters")}},
        {"", {S("starts with a letter"), S("length 6 to 16"), S("allowed characters")}},
        {"abcdefghijklmnop", {}},
        {"abcdefghijklmnopq", {S("length 6 to 16")}},
        {"a_b-c9Z", {}},
        // Letters outside ASCII are not allowed characters.
        {"abcdéf", {S("allowed characters")}},
        // Blanks around the ID are not part of it.
        {"  a12345  ", {}},
    };
    const auto rules = id_rules::changeIdRules([](const QString& k) { return k; });
    for (const auto& row : rows) {
        EXPECT_EQ(failedRuleNames(rules, S(row.id)), row.failed) << row.id;
    }
}

// The emoji takes two UTF-16 units. "abcd" plus the emoji is 4 + 2 = 6 units and just reaches the
// minimum; "abc" plus the emoji is 3 + 2 = 5 and falls short. Counting code points would give 5
// for the first and reject it.
TEST(IdRules, LengthCountsUtf16Units)
{
    const id_rules::LengthRangeValidationRule rule([](const QString& k) { return k; }, 6, 16);
    // Five characters, one of them outside the Basic Multilingual Plane.
    EXPECT_TRUE(rule.validate(S("abcd\U0001F600")));
    EXPECT_FALSE(rule.validate(S("abc\U0001F600")));
}

// Failed names are expected in list order: digit, uppercase, lowercase, length. "aB1x" satisfies
// the three character rules with 4 characters and so fails length alone.
TEST(PasswordRules, EachPasswordFailsExactlyTheRulesItBreaks)
{
    const struct {
        const char* password;
        QStringList failed;
    } rows[] = {
        {"abcdefgh", {S("digit"), S("uppercase")}},
        {"abcDEF12", {}},
        {"ABCDEF12", {S("lowercase")}},
        {"12345678", {S("uppercase"), S("lowercase")}},
        {"aB1x", {S("length>=8")}},
        // ß is lower case: its upper-case form "SS" differs from it.
        {"ABCDEF1ß", {}},
        // Scripts without case meet neither case rule.
        {"密码密码密码密码1", {S("uppercase"), S("lowercase")}},
        // Greek and Cyrillic letters have case.
        {"ΑΒΓδεζ12", {}},
        {"ЖЖЖЖЖЖ12", {S("lowercase")}},
        {"", {S("digit"), S("uppercase"), S("lowercase"), S("length>=8")}},
    };
    const auto rules = password_rules::permanentPasswordRules([](const QString& k) { return k; });
    for (const auto& row : rows) {
        EXPECT_EQ(failedRuleNames(rules, S(row.password)), row.failed) << row.password;
    }
}

// Each threshold belongs to the level above it: 0.3299 is weak while 0.33 is already medium, and
// 0.6699 is medium while 0.67 is strong.
TEST(PasswordStrength, LevelsSwitchAtTheThresholds)
{
    using password_rules::StrengthLevel;
    const struct {
        double strength;
        StrengthLevel level;
    } rows[] = {
        {0.0, StrengthLevel::weak},    {0.3299, StrengthLevel::weak},  {0.33, StrengthLevel::medium},
        {0.6699, StrengthLevel::medium}, {0.67, StrengthLevel::strong}, {1.0, StrengthLevel::strong},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(password_rules::levelForStrength(row.strength, 0.33, 0.67), row.level) << row.strength;
    }
    // An empty password has its own level. Its strength is 0.0, which the thresholds alone would
    // call weak, so emptiness must be decided apart from them.
    EXPECT_EQ(password_rules::strengthLevel(QString()), StrengthLevel::empty);
}

TEST(PasswordStrength, LengthAndVarietyRaiseItAndPatternsLowerIt)
{
    using password_rules::passwordStrength;
    using password_rules::strengthLevel;
    using password_rules::StrengthLevel;
    EXPECT_EQ(passwordStrength(QString()), 0.0);
    // Length alone does not lift a password out of weak: sixteen equal letters, or two ascending
    // runs of eight, stay there.
    for (const char* p : {"a", "password", "aaaaaaaaaaaaaaaa", "abcdefgh12345678", "12345678"}) {
        EXPECT_EQ(strengthLevel(S(p)), StrengthLevel::weak) << p;
    }
    EXPECT_EQ(strengthLevel(S("Password1")), StrengthLevel::medium);
    for (const char* p : {"Tr0ub4dor&3xQ!", "correct-Horse-7-battery"}) {
        EXPECT_EQ(strengthLevel(S(p)), StrengthLevel::strong) << p;
    }
    // Both sides have eight lower-case letters, so only the repetition can make the difference;
    // the next pair does the same for an alphabetical run. The third compares a password with a
    // longer one that begins with it.
    EXPECT_LT(passwordStrength(S("aaaaaaaa")), passwordStrength(S("qwhzkmvt")));
    EXPECT_LT(passwordStrength(S("abcdefgh")), passwordStrength(S("agchebgf")));
    EXPECT_LT(passwordStrength(S("k9#mQ")), passwordStrength(S("k9#mQ7&pL2")));
    // Extreme inputs for the range 0 to 1: a single character, a long repeated group that mixes
    // character kinds, and text made only of surrogate pairs.
    for (const char* p : {"x", "Zz9!Zz9!Zz9!Zz9!Zz9!Zz9!Zz9!Zz9!Zz9!", "\U0001F600\U0001F600"}) {
        const double s = passwordStrength(S(p));
        EXPECT_GE(s, 0.0) << p;
        EXPECT_LE(s, 1.0) << p;
    }
}

} // namespace
} // namespace app
