#pragma once

// The two families of text rules that dialogs show as chips under a field:
// identifier rules (the change-ID dialog) and password rules (the permanent
// password dialog). Each family has its own base; they never share a list.
// Lengths are UTF-16 units, as the text fields count them.

#include "models/shell/msgbox_rules.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace app {

namespace id_rules {

class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    // The translated display text.
    virtual QString name() const = 0;
    virtual bool validate(const QString& value) const = 0;
};

class LengthRangeValidationRule : public ValidationRule {
public:
    LengthRangeValidationRule(const Translator& translate, int min, int max);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    int min_;
    int max_;
    QString name_;
};

// Met by a non-empty value in which the expression finds a match.
class RegexValidationRule : public ValidationRule {
public:
    RegexValidationRule(const Translator& translate, const QString& key, const QString& pattern);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    QString name_;
    QRegularExpression expression_;
};

using Rules = std::vector<std::unique_ptr<ValidationRule>>;

// A new ID: starts with a letter, 6 to 16 long, ASCII letters, digits, "_" and "-".
Rules changeIdRules(const Translator& translate);

} // namespace id_rules

namespace password_rules {

class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    virtual QString name() const = 0;
    virtual bool validate(const QString& value) const = 0;
};

class DigitValidationRule : public ValidationRule {
public:
    explicit DigitValidationRule(const Translator& translate);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    QString name_;
};

// Some code point equals its upper-case form and differs from its
// lower-case form, by the full Unicode case mappings.
class UppercaseValidationRule : public ValidationRule {
public:
    explicit UppercaseValidationRule(const Translator& translate);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    QString name_;
};

// The mirror of the upper-case rule; "ß" counts (its upper case is "SS").
class LowercaseValidationRule : public ValidationRule {
public:
    explicit LowercaseValidationRule(const Translator& translate);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    QString name_;
};

class MinCharactersValidationRule : public ValidationRule {
public:
    MinCharactersValidationRule(const Translator& translate, int min);
    QString name() const override { return name_; }
    bool validate(const QString& value) const override;

private:
    int min_;
    QString name_;
};

using Rules = std::vector<std::unique_ptr<ValidationRule>>;

// The permanent password: a digit, an upper-case and a lower-case letter, 8 long.
Rules permanentPasswordRules(const Translator& translate);

// Strength between 0 (weakest) and 1: length and character classes raise
// it, repeated characters and runs such as "abc" or "321" lower it.
double passwordStrength(const QString& password);

enum class StrengthLevel { empty, weak, medium, strong };
// Weak below the first threshold, strong from the second on.
StrengthLevel levelForStrength(double strength, double weakToMedium, double mediumToStrong);
StrengthLevel strengthLevel(const QString& password, double weakToMedium = 0.33, double mediumToStrong = 0.67);

} // namespace password_rules

// The names of the rules the trimmed value fails, in the rules' order.
template <class RuleList>
QStringList failedRuleNames(const RuleList& rules, const QString& value)
{
    const QString trimmed = value.trimmed();
    QStringList names;
    for (const auto& rule : rules) {
        if (!rule->validate(trimmed)) {
            names << rule->name();
        }
    }
    return names;
}

} // namespace app
