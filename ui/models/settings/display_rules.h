#pragma once

#include <QList>
#include <QString>

namespace app {

// One on/off default for new sessions: its label and its user-default key.
struct DefaultSetting {
    QString label;
    QString key;
};

// The on/off defaults of the Display page, in their order.
QList<DefaultSetting> otherDefaultSettings();

// What turning an on/off default on or off stores: "Y" on; off is "N" for
// file copy and paste and in a custom client, else the empty text.
QString userDefaultToStore(const QString& key, bool on, bool customClient);

// The stored trackpad speed as a whole number, or 100.
int trackpadSpeedStart(const QString& stored);

// The hardware-decoded codecs from the core's JSON object; a member that is
// missing counts as false. False for both when the text is no such object.
struct HwDecodings {
    bool h264 = false;
    bool h265 = false;
};
HwDecodings parseHwDecodings(const QString& json);

// The core's privacy-mode implementations: [key, label] pairs. Entries that
// are not two texts are skipped.
struct PrivacyModeImpl {
    QString key;
    QString label;
};
QList<PrivacyModeImpl> parsePrivacyModeImpls(const QString& json);

} // namespace app
