/*
 * Translates between stored option text and booleans, with the key's name choosing the rule.
 * Reading takes unset text as on or off by family. Writing stores a family's default state through
 * the default texts below, so it is empty unless the client is custom. Either form reads back as
 * the same boolean.
 */
#include "models/shell/option_codec.h"

namespace app {
namespace {

bool isEnableFamily(const QString& key)
{
    return key.startsWith(QLatin1String("enable-"));
}

bool isOffByDefaultFamily(const QString& key)
{
    return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
           key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

QString customOr(bool customClient, const char* custom)
{
    return customClient ? QString::fromLatin1(custom) : QString();
}

} // namespace

bool option2bool(const QString& key, const QString& value)
{
    if (isEnableFamily(key)) {
        return value != QLatin1String("N");
    }
    if (isOffByDefaultFamily(key)) {
        return value == QLatin1String("Y");
    }
    return value != QLatin1String("N");
}

QString bool2option(const QString& key, bool value, bool customClient)
{
    // The two punch switches read like "enable-" keys but are stored
    // explicitly, as the core expects.
    if (isEnableFamily(key) && key != QLatin1String("enable-udp-punch") && key != QLatin1String("enable-ipv6-punch")) {
        // True for "enable-x" is stored as the empty text, or as "Y" in a custom client; both read
        // back as true.
        return value ? defaultOptionYes(customClient) : QStringLiteral("N");
    }
    if (isOffByDefaultFamily(key)) {
        return value ? QStringLiteral("Y") : defaultOptionNo(customClient);
    }
    // Keys of no family and the two punch switches get their letter in both builds, so the empty
    // text is never written for them.
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

QString defaultOptionYes(bool customClient) { return customOr(customClient, "Y"); }
QString defaultOptionNo(bool customClient) { return customOr(customClient, "N"); }
QString defaultOptionLang(bool customClient) { return customOr(customClient, "default"); }
QString defaultOptionTheme(bool customClient) { return customOr(customClient, "system"); }
QString defaultOptionApproveMode(bool customClient) { return customOr(customClient, "password-click"); }
QString defaultOptionAccessMode(bool customClient) { return customOr(customClient, "custom"); }
QString defaultOptionWhitelist(bool customClient) { return customOr(customClient, ","); }

} // namespace app
