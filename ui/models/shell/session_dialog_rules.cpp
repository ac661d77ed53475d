/*
 * Turns what the session dialogs hold into plain decisions, without touching a widget, the network
 * or stored settings. Dialog code passes in field texts, flags and stored values, and acts on the
 * returned struct, text or optional. Most functions are independent and keep no state. The quality
 * dialog is the exception: qualityDialogStart works out the start values, and a CustomValuesSender
 * built from them remembers across calls which values have gone out.
 */
#include "models/shell/session_dialog_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace app {

// A shown but blank OS username is refused before anything else is looked at, while an absent one
// passes. A shown but blank password leaves the outcome at nothing, with storeAccount still false,
// so the account is stored only together with a send. A blank OS password is not checked and goes
// out as "".
LoginSubmit decideLoginSubmit(const LoginFields& fields)
{
    LoginSubmit out;
    if (fields.osUsername && fields.osUsername->trimmed().isEmpty()) {
        out.outcome = LoginSubmit::Outcome::emptyUsername;
        return out;
    }
    out.osUsername = fields.osUsername.value_or(QString()).trimmed();
    out.osPassword = fields.osPassword.value_or(QString()).trimmed();
    out.password = fields.password.value_or(QString()).trimmed();
    if (fields.password && out.password.isEmpty()) {
        return out;
    }
    out.outcome = LoginSubmit::Outcome::send;
    out.storeAccount = fields.rememberAccount;
    return out;
}

// The session id keeps the tags of several sessions apart. A dialog has to be opened under exactly
// this tag for showsOnBlockNotice to find it.
QString waitUacTag(const QString& sessionId)
{
    return sessionId + QStringLiteral("-wait-uac");
}

QString requestElevationTag(const QString& sessionId)
{
    return sessionId + QStringLiteral("-request-elevation");
}

bool showsOnBlockNotice(const QString& sessionId, const std::function<bool(const QString& tag)>& existing)
{
    return !existing(waitUacTag(sessionId)) && !existing(requestElevationTag(sessionId));
}

// The match is case-sensitive and may fall anywhere in the type. A type containing "uac" puts the
// tip on the next line, others leave a blank line between.
QString onBlockText(const QString& type, const QString& text, const QString& requestElevationTip)
{
    return text + (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
           requestElevationTip;
}

QString restartConfirmText(const QString& question, const QString& username, const QString& hostname,
                           const QString& peerId)
{
    return question + QStringLiteral(" \n") + username + QLatin1Char('@') + hostname + QLatin1Char('(') + peerId +
           QStringLiteral(") ?");
}

// The trimmed password and the auto login text are filled in even when send is false, so they can
// be stored without logging in. A password of spaces alone is never sent.
OsPasswordSubmit decideOsPassword(const QString& typed, bool autoLogin, bool login)
{
    OsPasswordSubmit out;
    out.password = typed.trimmed();
    out.autoLogin = autoLogin ? QStringLiteral("Y") : QString();
    out.send = login && !out.password.isEmpty();
    return out;
}

// Absent gives true, "Y" gives true and "" gives false. This matches decideOsPassword, which
// writes "" when auto login is switched off.
bool autoLoginStartsSet(const std::optional<QString>& stored)
{
    return !stored || !stored->isEmpty();
}

// Outside logon mode the credentials are ignored. In logon mode the username is checked first, so
// two empty fields report the username. Nothing is trimmed here: a single space counts as filled
// in.
ElevationSubmit decideElevation(bool logonMode, const QString& username, const QString& password)
{
    if (!logonMode) {
        return {ElevationSubmit::Outcome::direct};
    }
    if (username.isEmpty()) {
        return {ElevationSubmit::Outcome::emptyUsername};
    }
    if (password.isEmpty()) {
        return {ElevationSubmit::Outcome::emptyPassword};
    }
    return {ElevationSubmit::Outcome::logon};
}

bool elevationErrorShowsRetry(const QString& text)
{
    return text != QLatin1String("No permission");
}

// A value out of range falls back to 50, not to the nearest bound. 150 stays 150 with showMore,
// but becomes 50 without it.
double correctedQualityStart(double quality, bool showMore)
{
    return (quality < 10 || quality > (showMore ? 2000 : 100)) ? 50 : quality;
}

double correctedFpsStart(double fps)
{
    return (fps < 5 || fps > 120) ? 30 : fps;
}

QualityDialogStart qualityDialogStart(bool usingPublicServer, bool direct, long long peerVersion, long long v120,
                                      long long v122, const std::optional<QList<int>>& storedQuality,
                                      const std::optional<QString>& storedFps)
{
    QualityDialogStart start;
    // A connection through the public server that is not direct hides both extras, whatever the
    // peer's version.
    const bool publicRelay = usingPublicServer && !direct;
    start.hideFps = publicRelay || peerVersion < v120;
    start.hideMoreQuality = publicRelay || peerVersion < v122;
    const double quality = storedQuality && !storedQuality->isEmpty() ? storedQuality->first() : 50;
    // Needs hideMoreQuality set above, because it decides whether the upper bound is 100 or 2000.
    start.quality = correctedQualityStart(quality, !start.hideMoreQuality);
    bool ok = false;
    const double fps = storedFps ? storedFps->trimmed().toDouble(&ok) : 0;
    // The text "nan" converts with ok set, and NaN passes both comparisons in correctedFpsStart,
    // so it has to be caught here.
    start.fps = ok && std::isfinite(fps) ? correctedFpsStart(fps) : 30;
    return start;
}

// Given values go out first, then each start value whose kind has not been sent yet. With a start
// of 50 and 30, send(80, none) gives quality 80 and fps 30; a later send(none, 60) gives fps 60
// alone.
std::vector<CustomValuesSender::Send> CustomValuesSender::send(std::optional<double> quality,
                                                               std::optional<double> fps)
{
    std::vector<Send> out;
    const auto whole = [](double v) { return static_cast<int>(std::trunc(v)); };
    if (quality) {
        qualitySent_ = true;
        out.push_back({Send::What::quality, whole(*quality)});
    }
    if (fps) {
        fpsSent_ = true;
        out.push_back({Send::What::fps, whole(*fps)});
    }
    if (!qualitySent_) {
        qualitySent_ = true;
        out.push_back({Send::What::quality, whole(start_.quality)});
    }
    // hideFps holds back only the start value; an fps passed in by the caller is still sent above.
    if (!start_.hideFps && !fpsSent_) {
        fpsSent_ = true;
        out.push_back({Send::What::fps, whole(start_.fps)});
    }
    return out;
}

int clampTrackpadSpeed(int speed)
{
    return std::clamp(speed, 10, 1000);
}

// "12.5", "" and "abc" give no value. The range is not checked here, so " 5 " gives 5.
std::optional<int> parseTrackpadField(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// An edited value out of range is dropped, not clamped, and an unchanged one is not sent again.
bool trackpadSpeedToSend(int edited, int start)
{
    return edited >= 10 && edited <= 1000 && edited != start;
}

WindowsSessions parseWindowsSessions(const QString& json)
{
    WindowsSessions out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        out.error = error.errorString();
        return out;
    }
    if (!doc.isArray()) {
        out.error = QStringLiteral("the Windows sessions are not a list");
        return out;
    }
    for (const QJsonValue& v : doc.array()) {
        // An entry that is not an object reads as an empty one, and a "sid" or "name" that is not
        // a string reads as "". Both lists still grow by one, so ids and names stay paired by
        // index.
        const QJsonObject o = v.toObject();
        out.ids << o.value(QLatin1String("sid")).toString();
        out.names << o.value(QLatin1String("name")).toString();
    }
    return out;
}

std::optional<int> comboInitialIndex(const QStringList& keys, const QStringList& values, const QString& initialKey)
{
    if (keys.isEmpty() || keys.size() != values.size()) {
        return std::nullopt;
    }
    const qsizetype i = keys.indexOf(initialKey);
    // An unknown initial key selects the first entry.
    return static_cast<int>(i < 0 ? 0 : i);
}

std::optional<QString> comboKeyForValue(const QStringList& keys, const QStringList& values, const QString& value)
{
    // Equal sizes keep keys[i] below within bounds, as i is an index into values.
    if (keys.size() != values.size()) {
        return std::nullopt;
    }
    const qsizetype i = values.indexOf(value);
    return i < 0 ? std::nullopt : std::optional<QString>(keys[i]);
}

} // namespace app
