/*
 * Converts between the account server's JSON and the structs for sign-in, users, devices and
 * device groups. The fromJson readers share the helpers at the top, which throw on a wrong type;
 * text turns an absent key into empty text, where optionalText reports no value. A few fields are
 * read leniently and fall back to a default instead. PeerPayload::toPeer goes one step further and
 * builds the peer list's own record, and LoginRequest writes its body as an ordered list of keys.
 */
#include "models/account/account_payloads.h"

#include "models/base/log_categories.h"

#include <QJsonDocument>
#include <QVariant>

#include <stdexcept>

namespace app {
namespace {

[[noreturn]] void typeError(const QString& key, const char* expected)
{
    throw std::runtime_error(QStringLiteral("type error: \"%1\" is not %2").arg(key, QLatin1String(expected)).toStdString());
}

// QJsonObject::value gives undefined for a missing key, so a missing key and an explicit null
// count alike.
bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

std::optional<QString> optionalText(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (absent(v)) {
        return std::nullopt;
    }
    if (!v.isString()) {
        typeError(key, "a text");
    }
    return v.toString();
}

QString text(const QJsonObject& json, const QString& key)
{
    return optionalText(json, key).value_or(QString());
}

std::optional<qint64> optionalInteger(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (absent(v)) {
        return std::nullopt;
    }
    // toInteger gives 0 for a number with a fraction or beyond the qint64 range, so the comparison
    // fails: 3.0 passes, while 3.5 is compared with 0 and throws.
    if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInteger())) {
        typeError(key, "an integer");
    }
    return v.toInteger();
}

} // namespace

UserPayload UserPayload::fromJson(const QJsonObject& json)
{
    UserPayload user;
    user.name = text(json, QStringLiteral("name"));
    user.email = text(json, QStringLiteral("email"));
    user.note = text(json, QStringLiteral("note"));
    user.verifier = optionalText(json, QStringLiteral("verifier"));
    // 0 is disabled and -1 is unverified; anything else, including a missing key or the text "0",
    // keeps the default kNormal and does not throw.
    const QJsonValue status = json.value(QStringLiteral("status"));
    if (status.isDouble() && status.toDouble() == 0) {
        user.status = UserStatus::kDisabled;
    } else if (status.isDouble() && status.toDouble() == -1) {
        user.status = UserStatus::kUnverified;
    }
    // Just a JSON true makes an admin; 1 or "true" does not.
    user.isAdmin = json.value(QStringLiteral("is_admin")) == QJsonValue(true);
    return user;
}

QJsonObject UserPayload::toJson() const
{
    // The codes mirror those fromJson reads, with 1 for kNormal, so the status survives a round
    // trip.
    int code = 1;
    if (status == UserStatus::kDisabled) {
        code = 0;
    } else if (status == UserStatus::kUnverified) {
        code = -1;
    }
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("status"), code}};
}

PeerPayload PeerPayload::fromJson(const QJsonObject& json)
{
    PeerPayload p;
    p.id = text(json, QStringLiteral("id"));
    // A value that is not an object becomes an empty one, so toPeer can look up keys in it without
    // a check. A "status" of the wrong type throws instead.
    const QJsonValue info = json.value(QStringLiteral("info"));
    p.info = info.isObject() ? info.toObject() : QJsonObject();
    p.status = optionalInteger(json, QStringLiteral("status"));
    p.user = text(json, QStringLiteral("user"));
    p.userName = text(json, QStringLiteral("user_name"));
    p.deviceGroupName = text(json, QStringLiteral("device_group_name"));
    p.note = text(json, QStringLiteral("note"));
    return p;
}

QString PeerPayload::platformOf(const QJsonValue& os)
{
    if (absent(os)) {
        return {};
    }
    const QString whole = os.isString() ? os.toString() : os.toVariant().toString();
    // Takes the part before the first " / ", so "windows / 11" gives "Windows".
    const QString first = whole.section(QStringLiteral(" / "), 0, 0).toLower();
    if (first == QLatin1String("windows")) {
        return QStringLiteral("Windows");
    }
    if (first == QLatin1String("linux")) {
        return QStringLiteral("Linux");
    }
    if (first == QLatin1String("macos")) {
        return QStringLiteral("Mac OS");
    }
    if (first == QLatin1String("android")) {
        return QStringLiteral("Android");
    }
    // Runs last so that an exact first part wins: "android / linux" is Android, while "Ubuntu
    // Linux" matches nothing above and becomes Linux here.
    if (whole.toLower().contains(QLatin1String("linux"))) {
        return QStringLiteral("Linux");
    }
    return {};
}

PeerPtr PeerPayload::toPeer() const
{
    const QJsonValue username = info.value(QStringLiteral("username"));
    const QJsonValue hostname = info.value(QStringLiteral("device_name"));
    // The account's user name becomes loginName, while username and hostname come from the
    // device's info, empty when they are not texts. Status, user and note are not carried over.
    const QJsonObject form{
        {QStringLiteral("id"), id},
        {QStringLiteral("loginName"), userName},
        {QStringLiteral("username"), username.isString() ? username : QJsonValue(QString())},
        {QStringLiteral("platform"), platformOf(info.value(QStringLiteral("os")))},
        {QStringLiteral("hostname"), hostname.isString() ? hostname : QJsonValue(QString())},
        {QStringLiteral("device_group_name"), deviceGroupName},
    };
    PeerPtr peer = peerFromJson(form);
    // The result must not be null: GroupModel::pullLists reads its id without a check.
    return peer ? peer : emptyPeer();
}

DeviceGroupPayload DeviceGroupPayload::fromJson(const QJsonObject& json)
{
    return DeviceGroupPayload{text(json, QStringLiteral("name"))};
}

QByteArray LoginRequest::toJson(const QString& deviceInfo) const
{
    // A list of pairs keeps the order of insertion, where a QJsonObject would sort its keys.
    JsonForm form;
    const auto optional = [&form](const char* key, const std::optional<QString>& value) {
        // No value leaves the key out of the body; an empty text is still sent.
        if (value) {
            form.emplace_back(QLatin1String(key), *value);
        }
    };
    optional("username", username);
    optional("password", password);
    form.emplace_back(QStringLiteral("id"), id);
    form.emplace_back(QStringLiteral("uuid"), uuid);
    form.emplace_back(QStringLiteral("autoLogin"), true);
    form.emplace_back(QStringLiteral("type"), type);
    optional("verificationCode", verificationCode);
    optional("tfaCode", tfaCode);
    optional("secret", secret);
    QJsonParseError error{};
    const QJsonDocument info = QJsonDocument::fromJson(deviceInfo.toUtf8(), &error);
    // An unusable description is logged and does not stop the sign-in. Valid JSON such as [] has
    // no parse error and gets the "not an object" text.
    if (error.error != QJsonParseError::NoError || !info.isObject()) {
        qCWarning(lcAccount).noquote() << QStringLiteral("Failed to decode get device info: ") +
                                              (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                       : QStringLiteral("not an object"));
    }
    form.emplace_back(QStringLiteral("deviceInfo"), info.isObject() ? info.object() : QJsonObject());
    return toJsonText(form);
}

LoginResponse LoginResponse::fromJson(const QJsonObject& json)
{
    LoginResponse r;
    r.accessToken = optionalText(json, QStringLiteral("access_token"));
    r.type = optionalText(json, QStringLiteral("type"));
    r.tfaType = optionalText(json, QStringLiteral("tfa_type"));
    r.secret = optionalText(json, QStringLiteral("secret"));
    const QJsonValue user = json.value(QStringLiteral("user"));
    // A reply without a user is accepted and leaves `user` empty.
    if (!absent(user)) {
        if (!user.isObject()) {
            typeError(QStringLiteral("user"), "an object");
        }
        r.user = UserPayload::fromJson(user.toObject());
    }
    return r;
}

} // namespace app
