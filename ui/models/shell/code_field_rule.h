#pragma once

#include <QString>

namespace app {

// What a verification-code field does when its text changes: two-factor
// codes are six digits, e-mail codes six characters of any kind.
class CodeFieldRule {
public:
    enum class Kind { twoFactor, emailCode };
    struct Outcome {
        // The text really changed (after trimming): the caller's change callback runs.
        bool changed = false;
        bool ready = false;
        bool showMessage = false;
        bool clearMessage = false;
    };

    explicit CodeFieldRule(Kind kind) : kind_(kind) {}
    Outcome onTextChanged(const QString& text);
    bool messageShown() const { return messageShown_; }
    // The untranslated message a malformed code shows.
    QString message() const;

    static bool isAllDigits(const QString& text);
    bool isReady(const QString& text) const;

private:
    Kind kind_;
    QString last_;
    bool messageShown_ = false;
};

} // namespace app
