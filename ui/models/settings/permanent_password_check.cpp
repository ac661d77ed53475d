/*
 * Validates a new permanent password in two stages, the rules first and the confirmation second,
 * and returns at the first failure, so at most one error text is set.
 */
#include "models/settings/permanent_password_check.h"

namespace app {

PermanentPasswordCheck checkPermanentPassword(const password_rules::Rules& rules, const QString& password,
                                              const QString& confirmation, const Translator& translate)
{
    PermanentPasswordCheck check;
    check.password = password.trimmed();
    const QString prompt = translate(QStringLiteral("Prompt")) + QStringLiteral(": ");
    if (!check.password.isEmpty()) {
        const QStringList failed = failedRuleNames(rules, check.password);
        if (!failed.isEmpty()) {
            check.passwordError = prompt + failed.join(QStringLiteral(", "));
            return check;
        }
    }
    // Both sides are compared trimmed, so blanks around either entry don't matter; an empty
    // password still needs an empty confirmation.
    if (confirmation.trimmed() != check.password) {
        check.confirmError = prompt + translate(QStringLiteral("The confirmation is not identical."));
    }
    return check;
}

} // namespace app
