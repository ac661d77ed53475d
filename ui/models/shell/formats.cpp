/*
 * Turns raw values into the text, asset paths and yes-or-no answers that the interface works with.
 * The functions are independent of each other, keep no state and can be called in any order.
 * Translation comes in as a function argument, and the meaning of an option's text is left to
 * `option2bool`. Odd input gets a plain fallback instead of a failure: a negative duration counts
 * as zero, and an unknown platform gets the default picture.
 */
#include "models/shell/formats.h"

#include "models/shell/option_codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace app {

QString percentText(double ratio)
{
    // The ratio is not clamped, so 1.5 gives "150%".
    return QString::number(std::llround(ratio * 100)) + QLatin1Char('%');
}

// Steps are 1024, and a size equal to a limit moves to the larger unit: 1023 gives "1023.00 B",
// 1024 gives "1.00 KB", 1536 gives "1.50 KB".
QString readableFileSize(double size)
{
    constexpr double kb = 1024.0;
    constexpr double mb = 1048576.0;
    constexpr double gb = 1073741824.0;
    if (size < kb) {
        return QString::number(size, 'f', 2) + QStringLiteral(" B");
    }
    if (size < mb) {
        return QString::number(size / kb, 'f', 2) + QStringLiteral(" KB");
    }
    // Testing GB here leaves the MB range for the last return. GB is the largest unit, so 1024 GB
    // prints as "1024.00 GB".
    if (size >= gb) {
        return QString::number(size / gb, 'f', 2) + QStringLiteral(" GB");
    }
    return QString::number(size / mb, 'f', 2) + QStringLiteral(" MB");
}

// Hours are not wrapped into days: 3725 s gives "01:02:05" and 360000 s gives "100:00:00".
QString formatDurationToTime(std::chrono::seconds duration)
{
    const long long total = duration.count() < 0 ? 0 : duration.count();
    const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(total / 3600) + QLatin1Char(':') + two((total / 60) % 60) + QLatin1Char(':') + two(total % 60);
}

QString toCapitalized(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString& text)
{
    QString out = text;
    // Only the ordinary space is replaced; tabs and line breaks stay and can still break the line.
    out.replace(QLatin1Char(' '), QChar(0x00A0));
    return out;
}

QString getConnectionText(bool secure, bool direct, const QString& streamType,
                          const std::function<QString(const QString&)>& translate)
{
    QString base;
    if (secure) {
        base = direct ? QStringLiteral("Direct and encrypted connection")
                      : QStringLiteral("Relayed and encrypted connection");
    } else {
        base = direct ? QStringLiteral("Direct and unencrypted connection")
                      : QStringLiteral("Relayed and unencrypted connection");
    }
    // The whole sentence is the translation key, so these four texts must match the translation
    // entries exactly. The stream type is added afterwards and stays untranslated.
    QString text = translate(base);
    if (!streamType.isEmpty()) {
        const QString shown = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
        text += QStringLiteral(" (") + shown + QLatin1Char(')');
    }
    return text;
}

bool isPointInRect(const QPointF& point, const QRectF& rect)
{
    // All four edges count as inside. A rectangle of negative width or height holds no point.
    return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
           point.y() <= rect.bottom();
}

QString toShortString(ThemeMode mode)
{
    return themeModeName(mode);
}

QString platformImageAsset(const QString& platform)
{
    if (platform.isEmpty()) {
        return QString();
    }
    // The comparisons below are exact, so any other non-empty name keeps this default.
    QString name = QStringLiteral("win");
    if (platform == QLatin1String("Mac OS")) {
        name = QStringLiteral("mac");
    } else if (platform == QLatin1String("Linux")) {
        name = QStringLiteral("linux");
    } else if (platform == QLatin1String("Android")) {
        name = QStringLiteral("android");
    }
    return QStringLiteral("assets/") + name + QStringLiteral(".svg");
}

QStringList parsePrinterNames(const QString& json, const QString& appName, QString* error)
{
    // Empty input means no printers and is not reported as an error. `error` is written only on
    // failure, so a caller must clear it beforehand.
    if (json.isEmpty()) {
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a list");
        }
        return {};
    }
    const QString own = appName + QStringLiteral(" Printer");
    QStringList names;
    for (const QJsonValue& v : doc.array()) {
        // An element that is no string is kept as its JSON text. QJsonDocument takes only arrays
        // and objects, so the value is wrapped and the brackets cut off again: 42 becomes "[42]",
        // then "42".
        const QString name = v.isString() ? v.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if (name != own) {
            names << name;
        }
    }
    return names;
}

bool canBeBlockedRule(const QString& accessMode, const QString& allowRemoteConfigModification)
{
    if (accessMode == QLatin1String("view")) {
        return true;
    }
    // Only an empty mode consults the option; "view" has already answered yes, and any other mode
    // answers no.
    if (accessMode.isEmpty()) {
        return !option2bool(QStringLiteral("allow-remote-config-modification"), allowRemoteConfigModification);
    }
    return false;
}

bool recentlyMoved(qint64 notedMs, double mouseTimeMs)
{
    // With 1000 noted, a mouse time of 900 gives 100 and counts as recent, while 880 gives 120 and
    // does not. A mouse time later than the noted one gives a negative difference, which also
    // counts.
    const double diff = static_cast<double>(notedMs) - mouseTimeMs;
    return !std::isnan(diff) && diff < 120;
}

} // namespace app
