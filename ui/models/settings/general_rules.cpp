/*
 * Builds two lists for the general settings from plain inputs, without keeping state: the language
 * choices with the one to select at first, and the rows that suit the kind of build.
 */
#include "models/settings/general_rules.h"

#include "models/shell/option_codec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app {

LanguageChoices languageChoices(const QString& langsJson, bool customClient, const QString& storedLang,
                                const QString& defaultName)
{
    LanguageChoices choices;
    // `keys` and `names` run in parallel, so each append or change must keep the two in step.
    const QString defaultKey = defaultOptionLang(customClient);
    choices.keys << defaultKey;
    choices.names << defaultName;
    const QJsonArray list = QJsonDocument::fromJson(langsJson.toUtf8()).array();
    for (const QJsonValue& entry : list) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
            continue;
        }
        const QString code = pair[0].toString();
        // The search starts at 1 so that a listed code cannot rename the default entry at 0. For
        // the codes en, de, en the second en finds position 1 and replaces the name there.
        const qsizetype at = choices.keys.indexOf(code, 1);
        if (at > 0) {
            choices.names[at] = pair[1].toString();
        } else {
            choices.keys << code;
            choices.names << pair[1].toString();
        }
    }
    choices.initialKey = choices.keys.contains(storedLang) ? storedLang : defaultKey;
    return choices;
}

// The order of the appends is the order of the rows. An incoming-only build gets just the bitrate
// row, plus wallpaper and headless where their flags allow.
QList<OtherRow> otherRows(const OtherRowsBuild& build)
{
    QList<OtherRow> rows;
    const bool connectsOut = !build.incomingOnly;
    if (connectsOut) {
        rows << OtherRow::confirmClosingTabs;
    }
    rows << OtherRow::adaptiveBitrate;
    if (!build.outgoingOnly && build.removeWallpaperSupported) {
        rows << OtherRow::removeWallpaper;
    }
    if (connectsOut) {
        rows << OtherRow::openInTabs << OtherRow::textureRendering;
        if (!build.customClient) {
            rows << OtherRow::checkUpdate;
        }
        rows << OtherRow::udpPunch << OtherRow::ipv6Punch;
    }
    if (build.showLinuxHeadless) {
        rows << OtherRow::linuxHeadless;
    }
    return rows;
}

} // namespace app
