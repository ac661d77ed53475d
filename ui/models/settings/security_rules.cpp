/*
 * Holds the rules behind a security page: which choices its drop-downs offer, which key each
 * starts on and which controls are active. Stored texts are mapped to a mode or key, with unknown
 * texts falling back to a default instead of failing. The functions keep no state, and the default
 * keys depend on whether the client is a custom one.
 */
#include "models/settings/security_rules.h"

#include "models/shell/option_codec.h"

#include <QRegularExpression>

namespace app {

AccessMode accessModeOf(const QString& stored)
{
    if (stored == QLatin1String("full")) {
        return AccessMode::full;
    }
    if (stored == QLatin1String("view")) {
        return AccessMode::view;
    }
    return AccessMode::custom;
}

std::optional<bool> permissionFakeValue(AccessMode mode)
{
    switch (mode) {
    case AccessMode::full:
        return true;
    case AccessMode::view:
        return false;
    case AccessMode::custom:
        break;
    }
    return std::nullopt;
}

// Keys and labels are matched by position, so both lists must change together. The custom entry
// has to stay first, because accessModeInitialKey returns that same default key for the custom
// mode.
KeyedChoices accessModeChoices(bool customClient)
{
    return {{defaultOptionAccessMode(customClient), QStringLiteral("full"), QStringLiteral("view")},
            {QStringLiteral("Custom"), QStringLiteral("Full Access"), QStringLiteral("Screen Share")}};
}

QString accessModeInitialKey(AccessMode mode, bool customClient)
{
    switch (mode) {
    case AccessMode::full:
        return QStringLiteral("full");
    case AccessMode::view:
        return QStringLiteral("view");
    case AccessMode::custom:
        break;
    }
    return defaultOptionAccessMode(customClient);
}

// The default key must stay last: approveModeInitialKey picks its fallback with keys.last().
KeyedChoices approveModeChoices(bool customClient)
{
    return {{QStringLiteral("password"), QStringLiteral("click"), defaultOptionApproveMode(customClient)},
            {QStringLiteral("Accept sessions via password"), QStringLiteral("Accept sessions via click"),
             QStringLiteral("Accept sessions via both")}};
}

QString approveModeInitialKey(const QString& approveMode, bool customClient)
{
    const KeyedChoices choices = approveModeChoices(customClient);
    return choices.keys.contains(approveMode) ? approveMode : choices.keys.last();
}

KeyedChoices verificationMethodChoices()
{
    return {{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
             QStringLiteral("use-both-passwords")},
            {QStringLiteral("Use one-time password"), QStringLiteral("Use permanent password"),
             QStringLiteral("Use both passwords")}};
}

// Only the exact permanent-only key switches these off, so an empty or unknown method leaves them
// on, as does "use-both-passwords".
bool oneTimeSettingsEnabled(const QString& verificationMethod)
{
    return verificationMethod != QLatin1String("use-permanent-password");
}

bool permanentPasswordEnabled(const QString& verificationMethod)
{
    return verificationMethod != QLatin1String("use-temporary-password");
}

// The alternatives go up by digit count and then close in on the upper limit: 65535 matches the
// last one, 65536 matches none, and neither does "080" or an empty text.
bool isPortNumberText(const QString& text)
{
    // Anchored as a whole: "$" alone would also take a trailing line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "[0-9]|[1-9][0-9]|[1-9][0-9]{2}|[1-9][0-9]{3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]")));
    return pattern.match(text).hasMatch();
}

} // namespace app
