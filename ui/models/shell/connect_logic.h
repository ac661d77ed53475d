#pragma once

#include "models/shell/launch_links.h"
#include "models/shell/multi_window_requests.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace app {

// A wish to open a session, as `connect` and the main window's "connect"
// handler receive it.
struct ConnectRequest {
    QString id;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    bool forceRelay = false;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
    // Only for this one terminal request.
    bool isTerminalAdmin = false;
};

// The window request `connectMainDesktop` makes: the first true kind flag in
// the order file transfer, camera, tunnel/RDP, terminal, else remote desktop.
SessionWindowRequest connectMainDesktopRequest(const ConnectRequest& request);
// The request that launch arguments or a deep link make; the peer ID is used unchanged.
SessionWindowRequest sessionRequestFromLaunch(const LaunchRequest& launch);
// The map of the inter-window call "connect".
QVariantMap connectCallMap(const ConnectRequest& request);
ConnectRequest connectRequestFromCallMap(const QVariantMap& map);
QString removeBlanks(const QString& id);

// A peer ID as stored and sent: every blank (U+0020) removed, nothing else.
QString trimID(const QString& id);
// A peer ID as shown: digits grouped in threes from the right, a trailing
// relay suffix ("/r" or a backslash and r) kept; anything that is not a
// number comes back exactly as given.
QString formatID(const QString& id);

// The text of a text box, held apart from the box so that code without
// widgets (connect) can write it.
class TextEditingController : public QObject {
    Q_OBJECT
public:
    explicit TextEditingController(QString text = {}, QObject* parent = nullptr)
        : QObject(parent), text_(std::move(text))
    {
    }
    const QString& text() const { return text_; }
    void setText(const QString& text);

signals:
    void textChanged(const QString& text);

private:
    QString text_;
};

// The connect box's ID: shown grouped, read back without blanks.
class IDTextEditingController : public TextEditingController {
    Q_OBJECT
public:
    using TextEditingController::TextEditingController;
    QString id() const { return trimID(text()); }
    void setId(const QString& id) { setText(formatID(id)); }
};

// A text box's content as an edit leaves it: the text, the selection (base
// and extent, as positions in the text) and the composing range of an input
// method (-1 when none).
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;
    bool operator==(const TextEditingValue&) const = default;
};

// Regroups an ID's digits while the user types. The cursor keeps its
// distance from the end of the text, so it stays in front of the same
// characters when blanks come and go before it.
class IDTextInputFormatter {
public:
    static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
};

} // namespace app
