#pragma once

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace app::toolbar {

using Translate = std::function<QString(const QString&)>;

// What the control menu can do; the menu binds each to the session.
enum class ControlAction {
    requestElevation,
    osPassword,
    sendClipboard,
    transferFile,
    viewCamera,
    terminal,
    tcpTunneling,
    note,
    divider,
    ctrlAltDel,
    restart,
    lock,
    blockInput,
    switchSides,
    refresh,
    screenshot,
};

// One line of the control menu. A disabled line shows but does nothing.
struct TextEntry {
    ControlAction action = ControlAction::divider;
    QString text;
    bool enabled = true;
    // The OS password line carries a small edit button at its end.
    bool editIcon = false;
    bool operator==(const TextEntry&) const = default;
};

// What every toolbar menu reads of the session when it opens.
struct SessionFacts {
    bool remoteDesktop = true;
    bool viewOnly = false;
    QString platform;
    // Missing permissions count as granted.
    QMap<QString, bool> permissions;

    bool granted(const QString& permission) const { return permissions.value(permission, true); }
};

// What the control menu depends on, read from the session when it opens.
struct ControlFacts : SessionFacts {
    QString version;
    bool versionAtLeast120 = false;
    bool canElevate = false;
    bool elevationRunning = false;
    bool headless = false;
    bool sasEnabled = false;
    bool inputBlocked = false;
    int sessionsOfThisKindToPeer = 1;
    bool noteServer = false;
    bool screenshotSupported = false;
    bool screenshotPending = false;
};

QList<TextEntry> toolbarControls(const ControlFacts& facts, const Translate& translate);

// A check line: `toggle` names the session toggle it flips, when it is one;
// others are handled by the menu by their text's key.
struct ToggleEntry {
    QString key;
    QString text;
    bool value = false;
    bool enabled = true;
    bool operator==(const ToggleEntry&) const = default;
};

// A choice line of texts.
struct RadioEntry {
    QString text;
    QString value;
    QString groupValue;
    bool operator==(const RadioEntry&) const = default;
};

// The codecs a session may switch to, from the core's JSON answer; empty when
// the answer cannot be read (logged) or offers nothing besides the default.
QList<RadioEntry> toolbarCodec(const QString& alternativesJson, const QString& preference, const QString& codecInUse,
                               const Translate& translate);
QList<RadioEntry> toolbarImageQuality(const QString& current, const Translate& translate);
QList<RadioEntry> toolbarViewStyle(const QString& current, const Translate& translate);

// What the display and keyboard toggles depend on. `toggles` holds the
// session's on/off options as the core answers them now (missing: off), and
// the two session settings under "displays-as-individual-windows" and
// "use-all-my-displays-for-the-remote-session".
struct ToggleFacts : SessionFacts {
    bool versionAtLeast124 = false;
    bool localFileClipboard = false;
    bool peerHasFileClipboard = false;
    bool multiUi = false;
    bool privacyOn = false;
    int displaysCount = 1;
    bool showMonitorsToolbar = false;
    int localScreens = 1;
    QString codecInUse;
    bool reverseMouseWheel = false;
    QMap<QString, bool> toggles;

    bool toggle(const QString& name) const { return toggles.value(name, false); }
};
QList<ToggleEntry> toolbarDisplayToggle(const ToggleFacts& facts, const Translate& translate);
QList<ToggleEntry> toolbarKeyboardToggles(const ToggleFacts& facts, const Translate& translate);

// Privacy mode: which implementations the peer offers and what is on.
struct PrivacyFacts {
    // The peer's "supported_privacy_mode_impl" pairs; none for older peers.
    std::optional<QList<QPair<QString, QString>>> implementations;
    // The implementation on now; empty when privacy mode is off.
    QString state;
    bool viewOnly = false;
};
// `key` is the implementation a line switches (empty: the one toggle of an
// older peer).
QList<ToggleEntry> toolbarPrivacyMode(const PrivacyFacts& facts, const Translate& translate);
// Reads the "supported_privacy_mode_impl" addition; none when absent.
std::optional<QList<QPair<QString, QString>>> privacyImplementations(const QVariantMap& platformAdditions);
// Why a privacy switch is refused on the shown display; empty when allowed.
QString privacySwitchRefusal(bool singleDefaultEntry, int currentDisplay);

// The cursor toggles. `lock` is the show-remote-cursor lock as it stands
// once the menu has adjusted it (following the cursor holds it).
struct CursorFacts {
    QString platform;
    bool cursorEmbedded = false;
    bool wayland = false;
    bool versionAtLeast124 = false;
    int displaysCount = 1;
    int currentDisplay = 0;
    bool multiUiSession = false;
    bool viewOnly = false;
    bool showRemoteCursor = false;
    bool lock = false;
    QString viewStyle;
    bool zoomCursor = false;
    QMap<QString, bool> toggles;

    bool toggle(const QString& name) const { return toggles.value(name, false); }
    // Whether "Follow remote cursor" and "Follow remote window focus" apply.
    bool canFollow() const;
};
QList<ToggleEntry> toolbarCursor(const CursorFacts& facts, const Translate& translate);

// Virtual displays of a Windows peer, by the driver it uses.
struct VirtualDisplayFacts {
    QString platform;
    bool installed = false;
    bool pelloraIdd = false;
    bool amyuniIdd = false;
    QList<int> plugged;
    int amyuniCount = 0;
    bool privacyOn = false;
};
bool showVirtualDisplayMenu(const VirtualDisplayFacts& facts);
// One element of the "Virtual display" submenu. `index` and `on` are what
// the element asks the core for (`index` -1: every display, 0: the counting
// driver's next one).
struct VirtualDisplayEntry {
    enum class Kind { check, divider, plugOutAll, counter };
    Kind kind = Kind::divider;
    QString text;
    int index = 0;
    bool checked = false;
    bool enabled = true;
    // The counting driver's row: its count and its two buttons.
    int count = 0;
    bool removeEnabled = false;
    bool addEnabled = false;
    bool operator==(const VirtualDisplayEntry&) const = default;
};
QList<VirtualDisplayEntry> virtualDisplayMenu(const VirtualDisplayFacts& facts, const Translate& translate);

// The resolution submenu of the shown display.
struct ResolutionFacts {
    bool keyboard = true;
    int currentDisplay = 0;
    // The display is a virtual one (its original size is 0 x 0).
    bool virtualDisplay = false;
    QList<QSize> offered;
    // The shown display's size over its scale; none when unknown.
    std::optional<QSize> scaled;
    // This machine's screen; none when unknown.
    std::optional<QSize> local;
    bool originalSet = false;
    bool isOriginal = false;
    QSize original;
    // The choice remembered for this peer and display.
    std::optional<QString> remembered;
};
struct ResolutionEntry {
    enum class Kind { original, fitLocal, custom, divider, choice };
    Kind kind = Kind::divider;
    QString text;
    QString value;
    // What pressing it asks for; none for choices and the custom line.
    std::optional<QSize> request;
    bool operator==(const ResolutionEntry&) const = default;
};
struct ResolutionMenu {
    QList<ResolutionEntry> entries;
    QString groupValue;
    // The custom fields start with the scaled size (empty when unknown).
    QString customWidth;
    QString customHeight;
};
// None when the menu is not shown.
std::optional<ResolutionMenu> resolutionMenu(const ResolutionFacts& facts, const Translate& translate);

} // namespace app::toolbar
