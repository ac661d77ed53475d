/*
 * Turns each text of a verification-code field into an Outcome: the text is trimmed, compared with
 * the last one seen and sorted into malformed, complete or still partial. last_ and messageShown_
 * persist between calls, so an Outcome describes the step from the previous text.
 */
#include "models/shell/code_field_rule.h"

namespace app {

bool CodeFieldRule::isAllDigits(const QString& text)
{
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

bool CodeFieldRule::isReady(const QString& text) const
{
    return text.size() == 6 && (kind_ == Kind::emailCode || isAllDigits(text));
}

QString CodeFieldRule::message() const
{
    return kind_ == Kind::twoFactor ? QStringLiteral("2FA code must be 6 digits.")
                                    : QStringLiteral("Email verification code must be 6 characters.");
}

CodeFieldRule::Outcome CodeFieldRule::onTextChanged(const QString& raw)
{
    Outcome out;
    const QString text = raw.trimmed();
    if (text == last_) {
        return out;
    }
    last_ = text;
    out.changed = true;
    // A short code of digits is merely unfinished: "123" shows nothing, while "12a" is malformed
    // at once for two-factor.
    const bool malformed = text.size() > 6 || (kind_ == Kind::twoFactor && !isAllDigits(text));
    if (malformed) {
        out.showMessage = true;
        messageShown_ = true;
    } else if (isReady(text)) {
        out.ready = true;
    } else if (messageShown_) {
        out.clearMessage = true;
        messageShown_ = false;
    }
    return out;
}

} // namespace app
