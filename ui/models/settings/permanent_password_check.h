#pragma once

#include "models/shell/text_rules.h"

#include <QString>

namespace app {

// What submitting the permanent-password dialog finds: the trimmed password
// to store, or the error to show under one of the two fields.
struct PermanentPasswordCheck {
    QString password;
    QString passwordError;
    QString confirmError;
    bool accepted() const { return passwordError.isEmpty() && confirmError.isEmpty(); }
};

// An empty password (blanks only) passes every rule: it removes the password.
PermanentPasswordCheck checkPermanentPassword(const password_rules::Rules& rules, const QString& password,
                                              const QString& confirmation, const Translator& translate);

} // namespace app
