#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace app {

// The language box: the default entry first, then the core's languages.
struct LanguageChoices {
    QStringList keys;
    QStringList names;
    QString initialKey;
};

// `langsJson` is the core's list of [code, name] pairs. A code that repeats
// keeps its first place and its last name; entries that are not two texts
// are skipped. A stored code that is not listed selects the default entry.
LanguageChoices languageChoices(const QString& langsJson, bool customClient, const QString& storedLang,
                                const QString& defaultName);

// The rows of the General page's "Other" card.
enum class OtherRow {
    confirmClosingTabs,
    adaptiveBitrate,
    removeWallpaper,
    openInTabs,
    textureRendering,
    checkUpdate,
    udpPunch,
    ipv6Punch,
    linuxHeadless,
};

struct OtherRowsBuild {
    bool incomingOnly = false;
    bool outgoingOnly = false;
    bool customClient = false;
    bool removeWallpaperSupported = false;
    bool showLinuxHeadless = false;
};

QList<OtherRow> otherRows(const OtherRowsBuild& build);

} // namespace app
