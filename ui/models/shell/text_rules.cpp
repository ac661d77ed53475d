/*
 * Checks new IDs and permanent passwords against lists of rules, and rates how strong a password
 * is. changeIdRules and permanentPasswordRules build the lists; each rule judges the value on its
 * own, so a caller can show them one by one. Rule names are translated once, at construction, so a
 * list has to be built again to follow a language change. The rating is separate from the rules:
 * passwordStrength gives a score from 0 to 1 and levelForStrength turns it into a level.
 */
#include "models/shell/text_rules.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <cmath>

namespace app {

namespace id_rules {

// The text is translated with its placeholders still in it and the numbers go in afterwards, so a
// translation may place them freely. Untranslated, 6 and 16 give "length 6 to 16".
LengthRangeValidationRule::LengthRangeValidationRule(const Translator& translate, int min, int max)
    : min_(min), max_(max),
      name_(translate(QStringLiteral("length %min% to %max%"))
                .replace(QLatin1String("%min%"), QString::number(min))
                .replace(QLatin1String("%max%"), QString::number(max)))
{
}

// Both ends are included. size() counts UTF-16 units, so a character beyond U+FFFF counts as two.
bool LengthRangeValidationRule::validate(const QString& value) const
{
    return value.size() >= min_ && value.size() <= max_;
}

RegexValidationRule::RegexValidationRule(const Translator& translate, const QString& key, const QString& pattern)
    : name_(translate(key)), expression_(pattern)
{
}

// The match may begin anywhere, so a pattern has to bring its own ^ and $. Empty input is refused
// separately because a pattern such as "^[\w-]*$" would accept it.
bool RegexValidationRule::validate(const QString& value) const
{
    return !value.isEmpty() && expression_.match(value).hasMatch();
}

// "ab-12_" passes all three rules. "1abcde" fails only the first, and "ab 123" only the last.
Rules changeIdRules(const Translator& translate)
{
    Rules rules;
    rules.push_back(
        std::make_unique<RegexValidationRule>(translate, QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(translate, 6, 16));
    // Without Unicode properties \w is [A-Za-z0-9_], so IDs stay ASCII.
    rules.push_back(std::make_unique<RegexValidationRule>(translate, QStringLiteral("allowed characters"),
                                                          QStringLiteral("^[\\w-]*$")));
    return rules;
}

} // namespace id_rules

namespace password_rules {
namespace {

enum class Case { upper, lower, none };

// The case of one code point by its full mappings.
Case caseOf(char32_t codePoint)
{
    // A string, not a single QChar, because a code point may need two units and its mapping may be
    // longer: "ß" becomes "SS" in upper case and so counts as lower.
    const QString c = QString::fromUcs4(&codePoint, 1);
    const QString upper = c.toUpper();
    const QString lower = c.toLower();
    if (c == upper && c != lower) {
        return Case::upper;
    }
    if (c == lower && c != upper) {
        return Case::lower;
    }
    // Digits and signs map to themselves both ways and end here. So do titlecase letters, which
    // differ from both mappings.
    return Case::none;
}

bool anyOfCase(const QString& value, Case wanted)
{
    // Works on code points so that a surrogate pair is judged as one letter, not as two halves
    // without case.
    const QList<uint> codePoints = value.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(),
                       [wanted](uint cp) { return caseOf(static_cast<char32_t>(cp)) == wanted; });
}

} // namespace

DigitValidationRule::DigitValidationRule(const Translator& translate) : name_(translate(QStringLiteral("digit"))) {}

// Only ASCII 0 to 9 count; digits of other scripts do not satisfy the rule.
bool DigitValidationRule::validate(const QString& value) const
{
    return std::any_of(value.begin(), value.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

UppercaseValidationRule::UppercaseValidationRule(const Translator& translate)
    : name_(translate(QStringLiteral("uppercase")))
{
}

bool UppercaseValidationRule::validate(const QString& value) const
{
    return anyOfCase(value, Case::upper);
}

LowercaseValidationRule::LowercaseValidationRule(const Translator& translate)
    : name_(translate(QStringLiteral("lowercase")))
{
}

bool LowercaseValidationRule::validate(const QString& value) const
{
    return anyOfCase(value, Case::lower);
}

MinCharactersValidationRule::MinCharactersValidationRule(const Translator& translate, int min)
    : min_(min), name_(translate(QStringLiteral("length>=") + QString::number(min)))
{
}

bool MinCharactersValidationRule::validate(const QString& value) const
{
    return value.size() >= min_;
}

// "Abcdefg1" passes all four rules, while "abcdefg1" fails only the uppercase one.
Rules permanentPasswordRules(const Translator& translate)
{
    Rules rules;
    rules.push_back(std::make_unique<DigitValidationRule>(translate));
    rules.push_back(std::make_unique<UppercaseValidationRule>(translate));
    rules.push_back(std::make_unique<LowercaseValidationRule>(translate));
    rules.push_back(std::make_unique<MinCharactersValidationRule>(translate, 8));
    return rules;
}

// "Tr7!Tr7!" has 8 characters, 4 classes and no patterns: 0.25 + 0.5 = 0.75. "abc123" has 6
// characters, 2 classes and 4 steps: 0.1875 + 0.1667 - 0.3333, about 0.02.
double passwordStrength(const QString& password)
{
    const QList<uint> cps = password.toUcs4();
    // Leaves early because the penalty below divides by the length.
    if (cps.isEmpty()) {
        return 0;
    }
    enum Class { lower, upper, digit, other };
    QSet<int> classes;
    int repeats = 0;
    int steps = 0;
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const uint cp = cps[i];
        Class cls = other;
        if (cp >= '0' && cp <= '9') {
            cls = digit;
        } else if (caseOf(static_cast<char32_t>(cp)) == Case::upper) {
            cls = upper;
        } else if (caseOf(static_cast<char32_t>(cp)) == Case::lower) {
            cls = lower;
        }
        classes.insert(cls);
        if (i > 0) {
            const uint prev = cps[i - 1];
            if (cp == prev) {
                ++repeats;
            } else if ((cp == prev + 1 || cp + 1 == prev) && cls != other) {
                // Rising and falling neighbours both count, as in "ab" or "ba". Each pair adds at
                // most one repeat or step, so the penalty stays below 1.
                ++steps;
            }
        }
    }
    const double length = static_cast<double>(cps.size());
    // Half from length (full at 16), half from the variety of classes.
    const double lengthScore = std::min(length, 16.0) / 16.0;
    // One to four classes map to 0 to 1; the set holds at least one here.
    const double classScore = (classes.size() - 1) / 3.0;
    const double patternPenalty = (repeats + steps) / length;
    // The sum can fall below zero: "aaaa" gives 0.125 + 0 - 0.375.
    return std::clamp(0.5 * lengthScore + 0.5 * classScore - 0.5 * patternPenalty, 0.0, 1.0);
}

// A strength equal to a threshold belongs to the higher level: with 0.3 and 0.6, 0.3 is medium and
// 0.6 is strong.
StrengthLevel levelForStrength(double strength, double weakToMedium, double mediumToStrong)
{
    if (strength < weakToMedium) {
        return StrengthLevel::weak;
    }
    return strength < mediumToStrong ? StrengthLevel::medium : StrengthLevel::strong;
}

// Empty gets a level of its own, which levelForStrength never returns; by its score of 0 it would
// pass for a weak password.
StrengthLevel strengthLevel(const QString& password, double weakToMedium, double mediumToStrong)
{
    return password.isEmpty() ? StrengthLevel::empty
                              : levelForStrength(passwordStrength(password), weakToMedium, mediumToStrong);
}

} // namespace password_rules

} // namespace app
