#pragma once

// The decisions of the session dialogs (login, two-factor, elevation,
// restart, OS account, image quality, trackpad speed, Windows sessions),
// kept apart from the widgets so they are tested without a display.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace app {

// OK of the login dialog. Fields that the dialog does not show are absent.
struct LoginFields {
    std::optional<QString> osUsername;
    std::optional<QString> osPassword;
    std::optional<QString> password;
    bool rememberAccount = false;
};
struct LoginSubmit {
    enum class Outcome { emptyUsername, nothing, send };
    Outcome outcome = Outcome::nothing;
    // Trimmed; absent fields give "".
    QString osUsername;
    QString osPassword;
    QString password;
    // Store "os-username" and "os-password" before logging in.
    bool storeAccount = false;
};
LoginSubmit decideLoginSubmit(const LoginFields& fields);

// The blocked-by-elevation notice stays away while the session waits for
// the remote UAC answer or while the elevation request is open.
QString waitUacTag(const QString& sessionId);
QString requestElevationTag(const QString& sessionId);
bool showsOnBlockNotice(const QString& sessionId, const std::function<bool(const QString& tag)>& existing);
// The notice's text from the translated event text and the translated tip.
QString onBlockText(const QString& type, const QString& text, const QString& requestElevationTip);

// "<question> \n<user>@<host>(<peer id>) ?"
QString restartConfirmText(const QString& question, const QString& username, const QString& hostname,
                           const QString& peerId);

// OK of the OS password dialog.
struct OsPasswordSubmit {
    QString password;  // trimmed, stored as "os-password"
    QString autoLogin; // "Y" or ""
    bool send = false; // session_input_os_password
};
OsPasswordSubmit decideOsPassword(const QString& typed, bool autoLogin, bool login);
// Auto login starts set unless the stored "auto-login" is the empty text.
bool autoLoginStartsSet(const std::optional<QString>& stored);

// The elevation request's submit.
struct ElevationSubmit {
    enum class Outcome { emptyUsername, emptyPassword, direct, logon };
    Outcome outcome = Outcome::direct;
};
ElevationSubmit decideElevation(bool logonMode, const QString& username, const QString& password);
// Retry shows unless the text is "No permission".
bool elevationErrorShowsRetry(const QString& text);

// Where the custom image quality dialog starts.
struct QualityDialogStart {
    bool hideFps = false;
    bool hideMoreQuality = false;
    double quality = 50;
    double fps = 30;
};
// `direct` is false whenever the connection type could not be read.
QualityDialogStart qualityDialogStart(bool usingPublicServer, bool direct, long long peerVersion, long long v120,
                                      long long v122, const std::optional<QList<int>>& storedQuality,
                                      const std::optional<QString>& storedFps);

// What the quality dialog sends, in order, for one setCustomValues call.
class CustomValuesSender {
public:
    struct Send {
        enum class What { quality, fps };
        What what;
        int value;
        bool operator==(const Send&) const = default;
    };
    explicit CustomValuesSender(const QualityDialogStart& start) : start_(start) {}
    std::vector<Send> send(std::optional<double> quality, std::optional<double> fps);

private:
    QualityDialogStart start_;
    bool qualitySent_ = false;
    bool fpsSent_ = false;
};

// The panel's own corrections of its start values.
double correctedQualityStart(double quality, bool showMore);
double correctedFpsStart(double fps);

// Trackpad speed: 10..1000; the field takes whole numbers only.
int clampTrackpadSpeed(int speed);
std::optional<int> parseTrackpadField(const QString& text);
bool trackpadSpeedToSend(int edited, int start);

// The Windows sessions of "set_multiple_windows_session": ids and names in
// the order received. Anything but a list reads as no sessions.
struct WindowsSessions {
    QStringList ids;
    QStringList names;
    QString error;
};
WindowsSessions parseWindowsSessions(const QString& json);

// A choice list (ComboBox): the index shown first, or none when there is
// nothing to show (no keys, or as many values as keys missing).
std::optional<int> comboInitialIndex(const QStringList& keys, const QStringList& values, const QString& initialKey);
// The key for a value picked from the list: the first key that carries it.
std::optional<QString> comboKeyForValue(const QStringList& keys, const QStringList& values, const QString& value);

} // namespace app
