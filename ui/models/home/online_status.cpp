/*
 * Reads the core's connection report and picks what the status line shows. parseConnectStatus
 * accepts the JSON text only with an integer status_num, which svcStatusFromNum turns into a
 * service status; statusLineLook then combines such a status with the service and server settings.
 * The functions keep no state between calls.
 */
#include "models/home/online_status.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace app {
namespace {

std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double d = value.toDouble();
    // 2.0 passes as an integer and 2.5 does not. The bound lies below 2^53, up to which a double
    // holds each integer exactly, so the cast loses nothing.
    if (d != std::floor(d) || std::abs(d) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

} // namespace

StateGlobal::SvcStatus svcStatusFromNum(qint64 statusNum)
{
    switch (statusNum) {
    case 0:
        return StateGlobal::SvcStatus::connecting;
    case 1:
        return StateGlobal::SvcStatus::ready;
    default:
        return StateGlobal::SvcStatus::notReady;
    }
}

std::optional<ConnectStatus> parseConnectStatus(const QString& text, QString* why)
{
    const auto fail = [why](const char* reason) -> std::optional<ConnectStatus> {
        if (why) {
            *why = QString::fromLatin1(reason);
        }
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return fail("not a JSON object");
    }
    const QJsonObject object = doc.object();
    const std::optional<qint64> num = integerOf(object.value(QStringLiteral("status_num")));
    if (!num) {
        return fail("\"status_num\" is missing or not an integer");
    }
    ConnectStatus status;
    status.statusNum = *num;
    status.status = svcStatusFromNum(*num);
    const std::optional<qint64> count = integerOf(object.value(QStringLiteral("video_conn_count")));
    // A count that is absent, fractional, negative or too large for int leaves videoConnCount
    // empty without failing the parse.
    if (count && *count >= 0 && *count <= std::numeric_limits<int>::max()) {
        status.videoConnCount = static_cast<int>(*count);
    }
    return status;
}

StatusLineLook statusLineLook(bool serviceStopped, StateGlobal::SvcStatus status, bool publicServer,
                              bool incomingOnly)
{
    using S = StateGlobal::SvcStatus;
    StatusLineLook look;
    // Checked first, so a stopped service hides whatever status was last reported, and the start
    // link appears in this branch alone.
    if (serviceStopped) {
        look = {QStringLiteral("Service is not running"), 0xFFF5853B, true, false};
    } else if (status == S::connecting) {
        look = {QStringLiteral("connecting_status"), 0xFFF5853B, false, false};
    } else if (status == S::notReady) {
        look = {QStringLiteral("not_ready_status"), 0xFFE04F5F, false, false};
    } else {
        look = {QStringLiteral("Ready"), 0xFF32BEA6, false, publicServer && !incomingOnly};
    }
    return look;
}

} // namespace app
