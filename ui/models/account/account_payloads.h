#pragma once

// The JSON bodies the account server and the user interface exchange for
// sign-in, the signed-in user and the device groups. Readers take absent
// keys and null as the defaults and throw std::runtime_error ("type error:
// ...") for a value of the wrong type.

#include "models/peers/peer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {

enum class UserStatus { kDisabled, kNormal, kUnverified };

// A user of the account server.
struct UserPayload {
    QString name;
    QString email;
    QString note;
    std::optional<QString> verifier;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;

    static UserPayload fromJson(const QJsonObject& json);
    // The short form kept as "user_info": name and status only.
    QJsonObject toJson() const;
};

// A device the signed-in user may access.
struct PeerPayload {
    QString id;
    QJsonObject info;
    std::optional<qint64> status;
    QString user;
    QString userName;
    QString deviceGroupName;
    QString note;

    static PeerPayload fromJson(const QJsonObject& json);
    PeerPtr toPeer() const;
    // The peer list's platform name of an "os" text; empty when unknown.
    static QString platformOf(const QJsonValue& os);
};

struct DeviceGroupPayload {
    QString name;

    static DeviceGroupPayload fromJson(const QJsonObject& json);
    QJsonObject toGroupCacheJson() const { return {{QStringLiteral("name"), name}}; }
};

// The body of a sign-in request.
struct LoginRequest {
    std::optional<QString> username;
    std::optional<QString> password;
    QString id;
    QString uuid;
    // "account" or "email_code".
    QString type;
    std::optional<QString> verificationCode;
    std::optional<QString> tfaCode;
    std::optional<QString> secret;

    // The request in its key order; `deviceInfo` is the core's description
    // of this device, sent as an object (an empty one when it is none).
    QByteArray toJson(const QString& deviceInfo) const;
};

// The reply of a sign-in.
struct LoginResponse {
    std::optional<QString> accessToken;
    std::optional<QString> type;
    std::optional<QString> tfaType;
    std::optional<QString> secret;
    std::optional<UserPayload> user;

    static LoginResponse fromJson(const QJsonObject& json);
};

} // namespace app
