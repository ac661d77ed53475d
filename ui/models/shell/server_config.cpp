/*
 * Turns four server settings into one line of text and back. Encoding writes compact JSON,
 * Base64-encodes it and reverses the characters; decoding tries the input as plain JSON first,
 * then undoes those steps. A failed decode gives no value at all, which differs from a value
 * holding empty texts. Decoded values are raw, so trimming and slash removal need the separate
 * cleaning call.
 */
#include "models/shell/server_config.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace app {
namespace {

// One JSON string literal, escaped as the JSON writer escapes it.
QString jsonString(const QString& value)
{
    // A JSON document's top level here must be an array or object, so the text is wrapped in a
    // one-element array and the brackets are cut off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // ["..."] -> "..."
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString reversed(const QString& text)
{
    QString out = text;
    std::reverse(out.begin(), out.end());
    return out;
}

// Base64 in either alphabet, padding optional; none for anything else.
std::optional<QByteArray> decodeBase64(QString text)
{
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.endsWith(QLatin1Char('='))) {
        text.chop(1);
    }
    // One character left over after groups of four carries only 6 bits, less than a byte, so such
    // a length cannot be valid.
    if (text.isEmpty() || text.size() % 4 == 1) {
        return std::nullopt;
    }
    for (QChar c : text) {
        // The limit of 128 is needed because isLetterOrNumber also accepts letters outside ASCII.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('/')) {
            return std::nullopt;
        }
    }
    // Restores the padding: "QUI" becomes "QUI=", which decodes to "AB".
    while (text.size() % 4 != 0) {
        text += QLatin1Char('=');
    }
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

std::optional<QString> textEntry(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return QString();
    }
    if (!v.isString()) {
        return std::nullopt;
    }
    return v.toString();
}

QString withoutTrailingSlash(const QString& value)
{
    const QString t = value.trimmed();
    // Only one slash goes: "a// " becomes "a/".
    return t.endsWith(QLatin1Char('/')) ? t.chopped(1) : t;
}

} // namespace

ServerConfig ServerConfig::make(const QString& idServer, const QString& relayServer, const QString& apiServer,
                                const QString& key)
{
    return {idServer.trimmed(), relayServer.trimmed(), apiServer.trimmed(), key.trimmed()};
}

ServerConfig ServerConfig::fromOptions(const QMap<QString, QString>& options)
{
    return make(options.value(QStringLiteral("custom-rendezvous-server")), options.value(QStringLiteral("relay-server")),
                options.value(QStringLiteral("api-server")), options.value(QStringLiteral("key")));
}

QString ServerConfig::encode() const
{
    // Written by hand to fix the order of the keys. The multi-argument arg() fills all places in
    // one pass, so a "%2" inside a value stays as it is.
    const QString json = QStringLiteral("{\"host\":%1,\"relay\":%2,\"api\":%3,\"key\":%4}")
                             .arg(jsonString(idServer), jsonString(relayServer), jsonString(apiServer),
                                  jsonString(key));
    return reversed(QString::fromLatin1(json.toUtf8().toBase64(QByteArray::Base64UrlEncoding)));
}

std::optional<ServerConfig> ServerConfig::decode(const QString& text)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Reversing first moves any leading "=" back to the end. Encoded text ends in "oJye", the
        // reverse of "eyJo", which is Base64 for the opening {"h.
        const auto bytes = decodeBase64(reversed(text));
        if (!bytes) {
            return std::nullopt;
        }
        // Malformed UTF-8 becomes replacement characters rather than a failure.
        doc = QJsonDocument::fromJson(QString::fromUtf8(*bytes).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            return std::nullopt;
        }
    }
    const QJsonObject object = doc.object();
    const auto host = textEntry(object, "host");
    const auto relay = textEntry(object, "relay");
    const auto api = textEntry(object, "api");
    const auto key = textEntry(object, "key");
    if (!host || !relay || !api || !key) {
        return std::nullopt;
    }
    return ServerConfig{*host, *relay, *api, *key};
}

ServerConfig ServerConfig::cleaned() const
{
    return {withoutTrailingSlash(idServer), withoutTrailingSlash(relayServer), withoutTrailingSlash(apiServer),
            key.trimmed()};
}

bool isAcceptableApiServer(const QString& apiServer)
{
    return apiServer.isEmpty() || apiServer.startsWith(QLatin1String("http://")) ||
           apiServer.startsWith(QLatin1String("https://"));
}

} // namespace app
