/*
 * Holds the rules behind the display settings: the table of on/off defaults, the text a switch
 * stores, and the reading of values that arrive as text or JSON. The functions keep no state and
 * turn unusable input into a fallback, so callers need no error path. Only the codec reader logs
 * what went wrong.
 */
#include "models/settings/display_rules.h"

#include "models/base/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace app {

QList<DefaultSetting> otherDefaultSettings()
{
    // Label first, then the key it is stored under. The keys mix hyphens and underscores and must
    // stay exactly as spelled, or a stored default would no longer be found.
    const char* const rows[][2] = {
        {"View Mode", "view_only"},
        {"show_monitors_tip", "show_monitors_toolbar"},
        {"Collapse toolbar", "collapse_toolbar"},
        {"Show remote cursor", "show_remote_cursor"},
        {"Follow remote cursor", "follow_remote_cursor"},
        {"Follow remote window focus", "follow_remote_window"},
        {"Zoom cursor", "zoom-cursor"},
        {"Show quality monitor", "show_quality_monitor"},
        {"Mute", "disable_audio"},
        {"Enable file copy and paste", "enable-file-copy-paste"},
        {"Disable clipboard", "disable_clipboard"},
        {"Lock after session end", "lock_after_session_end"},
        {"Privacy mode", "privacy_mode"},
        {"True color (4:4:4)", "i444"},
        {"Reverse mouse wheel", "reverse_mouse_wheel"},
        {"swap-left-right-mouse", "swap-left-right-mouse"},
        {"Show displays as individual windows", "displays_as_individual_windows"},
        {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
        {"Keep terminal sessions on disconnect", "terminal-persistent"},
    };
    QList<DefaultSetting> list;
    for (const auto& row : rows) {
        list.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
    }
    return list;
}

QString userDefaultToStore(const QString& key, bool on, bool customClient)
{
    if (on) {
        return QStringLiteral("Y");
    }
    if (key == QLatin1String("enable-file-copy-paste") || customClient) {
        return QStringLiteral("N");
    }
    return {};
}

// The success flag decides, not the value: "0" gives 0 and "-5" gives -5, as no range is applied,
// while an empty text, "abc" or "12.5" gives 100.
int trackpadSpeedStart(const QString& stored)
{
    bool ok = false;
    const int value = stored.toInt(&ok);
    return ok ? value : 100;
}

HwDecodings parseHwDecodings(const QString& json)
{
    // What was read before a fault stays; the fault is logged.
    HwDecodings codecs;
    // Captures by reference, so it returns the codecs as they stand at the moment of the fault.
    const auto failed = [&codecs](const QString& error) {
        qCDebug(lcModels).noquote() << QStringLiteral("failed to parse supported hwdecodings, err=") + error;
        return codecs;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return failed(error.errorString());
    }
    if (!document.isObject()) {
        return failed(QStringLiteral("not an object"));
    }
    const QJsonObject object = document.object();
    // The order matters when a member is faulty: {"h264": true, "h265": 1} gives h264 true and
    // h265 false, but a faulty h264 ends the loop before h265 is read.
    for (const auto& [name, flag] : {std::pair{QStringLiteral("h264"), &HwDecodings::h264},
                                     std::pair{QStringLiteral("h265"), &HwDecodings::h265}}) {
        const QJsonValue value = object.value(name);
        // Only a missing member is passed over; an explicit null is a value that is not a boolean
        // and counts as a fault.
        if (value.isUndefined()) {
            continue;
        }
        if (!value.isBool()) {
            return failed(QStringLiteral("\"%1\" is not a boolean").arg(name));
        }
        codecs.*flag = value.toBool();
    }
    return codecs;
}

QList<PrivacyModeImpl> parsePrivacyModeImpls(const QString& json)
{
    QList<PrivacyModeImpl> impls;
    // Text that is not valid JSON, or not an array, yields an empty array and so an empty list. An
    // entry that is no array becomes an empty one and fails the size check: [["a","A"],["b"],3]
    // gives one item.
    for (const QJsonValue& entry : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() == 2 && pair[0].isString() && pair[1].isString()) {
            impls.append({pair[0].toString(), pair[1].toString()});
        }
    }
    return impls;
}

} // namespace app
