#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace app {

// The message box's make-up, decided from its type text and the caller's options.
enum class MsgBoxButton { JumpLink, Reconnect, Close, Cancel, OK };
enum class MsgBoxIcon { none, cancel, checkMark, hourglass, adminShield, info };

struct MsgBoxOptions {
    std::optional<bool> hasCancel;
    bool hasReconnect = false;
    std::optional<int> reconnectTimeout;
    std::optional<int> submitTimeout;
    bool hasOnSubmit = false;
    bool isPortForwardWindow = false;
};

struct MsgBoxLayout {
    // Left to right.
    QList<MsgBoxButton> buttons;
    MsgBoxIcon icon = MsgBoxIcon::none;
    quint32 iconColor = 0;
    bool enterSubmits = false;
    bool escapeCancels = false;
    // OK (and Enter) close the session's tab after closing the dialogs.
    bool submitClosesTab = false;
};

MsgBoxLayout msgBoxLayout(const QString& type, const QString& title, const QString& link, const MsgBoxOptions& options);
MsgBoxIcon msgboxIcon(const QString& type);
quint32 msgboxColor(const QString& type);

// The tag that "cancel_msgbox" finds the box by.
QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link);

using Translator = std::function<QString(const QString&)>;

// The one text lookup: a text beginning "Failed to" that holds ": " is
// translated piece by piece.
QString translateText(const QString& text, const Translator& lookup);
// The rule for a message box's body text ("Failed" + ": " pieces, a leading
// "_tip" word).
QString translateMessageText(const QString& text, const Translator& translate);

// Only plain web links leave the program; anything else is ignored.
bool isOpenableWebLink(const QString& link);

// Pieces of a dialog text: plain text and web links. `target` is what a tap
// opens (trailing punctuation removed); `text` is what is shown.
struct TextSpan {
    QString text;
    QString target;
    bool isLink = false;
    bool operator==(const TextSpan&) const = default;
};
QList<TextSpan> splitDialogText(const QString& text);

// Seconds before the n-th automatic reconnect (n from 0): 1, 2, 4, ... never
// more than a minute.
int reconnectDelaySeconds(int attempt);
inline constexpr int kMaxReconnectDelaySeconds = 60;

// A count-down button's state: shows N down to 0, one per tick, and fires on
// the tick after 0 when asked to.
class CountDown {
public:
    CountDown(int seconds, bool fireAtZero) : remaining_(seconds < 0 ? 0 : seconds), fireAtZero_(fireAtZero) {}
    int remaining() const { return remaining_; }
    bool finished() const { return finished_; }
    // One 1 s tick; true when the button fires now.
    bool tick();

private:
    int remaining_;
    bool fireAtZero_;
    bool finished_ = false;
};

} // namespace app
