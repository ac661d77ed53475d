#pragma once

// Every option the shell's option helpers read or write, one row each: its
// name as the core knows it, where it is kept, its type and what it reads as
// when it was never set. AppOptions reads and writes through these rows.

namespace app {

// Where an option is kept: the core's options (shared with the service), the
// local options of this user, or the user-interface-only options.
enum class OptionScope { core, local, gui };

// A text option's fallback is a literal, so that a row is a constant; it
// reads as a QString.
template <class T>
struct OptionKey {
    const char* name;
    OptionScope scope;
    T fallback;
};

using BoolOptionKey = OptionKey<bool>;
using TextOptionKey = OptionKey<const char*>;

// A boolean row's fallback is what option2bool makes of the empty text for
// its name: the options' families decide it, the row only states it.

// Core options.
inline constexpr BoolOptionKey kStopService{"stop-service", OptionScope::core, false};
inline constexpr BoolOptionKey kAllowNumericOneTimePassword{"allow-numeric-one-time-password", OptionScope::core,
                                                            false};
inline constexpr BoolOptionKey kAllowAutoDisconnect{"allow-auto-disconnect", OptionScope::core, false};
inline constexpr BoolOptionKey kAllowWebsocket{"allow-websocket", OptionScope::core, false};
inline constexpr BoolOptionKey kDirectServer{"direct-server", OptionScope::core, false};
inline constexpr BoolOptionKey kEnableTrustedDevices{"enable-trusted-devices", OptionScope::core, true};
inline constexpr TextOptionKey kAccessMode{"access-mode", OptionScope::core, ""};
inline constexpr TextOptionKey kApproveMode{"approve-mode", OptionScope::core, ""};
inline constexpr TextOptionKey kWhitelist{"whitelist", OptionScope::core, ""};
inline constexpr TextOptionKey kProxyUrl{"proxy-url", OptionScope::core, ""};
// The connection manager's password display: how incoming connections are
// verified and how long the one-time password is.
inline constexpr TextOptionKey kVerificationMethod{"verification-method", OptionScope::core, ""};
inline constexpr TextOptionKey kTemporaryPasswordLength{"temporary-password-length", OptionScope::core, ""};
// The privacy mode chosen on the display page; empty is the core's default.
inline constexpr TextOptionKey kPrivacyModeImplKey{"privacy-mode-impl-key", OptionScope::core, ""};
// The numbers the security page sets beside their switches.
inline constexpr TextOptionKey kDirectAccessPort{"direct-access-port", OptionScope::core, ""};
inline constexpr TextOptionKey kAutoDisconnectTimeout{"auto-disconnect-timeout", OptionScope::core, ""};
// The servers set by the server settings, two-factor login and the bot turned
// off by the security dialogs, and the audio input chosen in the settings.
inline constexpr TextOptionKey kCustomRendezvousServer{"custom-rendezvous-server", OptionScope::core, ""};
inline constexpr TextOptionKey kRelayServer{"relay-server", OptionScope::core, ""};
inline constexpr TextOptionKey kApiServer{"api-server", OptionScope::core, ""};
inline constexpr TextOptionKey kServerKey{"key", OptionScope::core, ""};
inline constexpr TextOptionKey kTwoFactorAuth{"2fa", OptionScope::core, ""};
inline constexpr TextOptionKey kTelegramBot{"bot", OptionScope::core, ""};
inline constexpr TextOptionKey kAudioInput{"audio-input", OptionScope::core, ""};
// Whether a remote user may change this machine's settings; read with the
// access mode to tell whether input can be blocked.
inline constexpr TextOptionKey kAllowRemoteConfigModification{"allow-remote-config-modification", OptionScope::core,
                                                              ""};

// Local options.
inline constexpr BoolOptionKey kAllowPrinterDialogSave{"allow-printer-dialog-save", OptionScope::local, false};
inline constexpr BoolOptionKey kAllowPrinterAutoPrint{"allow-printer-auto-print", OptionScope::local, false};
inline constexpr BoolOptionKey kEnableOpenNewConnectionsInTabs{"enable-open-new-connections-in-tabs",
                                                               OptionScope::local, true};
inline constexpr BoolOptionKey kEnableConfirmClosingTabs{"enable-confirm-closing-tabs", OptionScope::local, true};
inline constexpr TextOptionKey kTheme{"theme", OptionScope::local, ""};
inline constexpr TextOptionKey kLang{"lang", OptionScope::local, ""};
inline constexpr TextOptionKey kVideoSaveDirectory{"video-save-directory", OptionScope::local, ""};
// Printing of a peer's jobs: what to do with an incoming job and the printer
// chosen for it.
inline constexpr TextOptionKey kPrinterIncomingJobAction{"printer-incomming-job-action", OptionScope::local, ""};
inline constexpr TextOptionKey kPrinterSelectedName{"printer-selected-name", OptionScope::local, ""};
// The switches of the address book's menu, kept as "Y" or not set (so not
// read as booleans of a family).
inline constexpr TextOptionKey kSyncAbTags{"sync-ab-tags", OptionScope::local, ""};
inline constexpr TextOptionKey kSyncAbWithRecentSessions{"sync-ab-with-recent-sessions", OptionScope::local, ""};
inline constexpr TextOptionKey kFilterAbByIntersection{"filter-ab-by-intersection", OptionScope::local, ""};
inline constexpr TextOptionKey kHideAbTagsPanel{"hideAbTagsPanel", OptionScope::local, ""};
// The discovered-peers tab turned off, kept as "Y" or not set.
inline constexpr TextOptionKey kDisableDiscoveryPanel{"disable-discovery-panel", OptionScope::local, ""};
// The sign-in kept by the account dialogs.
inline constexpr TextOptionKey kAccessToken{"access_token", OptionScope::local, ""};
inline constexpr TextOptionKey kUserInfo{"user_info", OptionScope::local, ""};

// User-interface options.
inline constexpr BoolOptionKey kShowMobileActions{"showMobileActions", OptionScope::gui, true};
inline constexpr TextOptionKey kPeerCardUiType{"peer-card-ui-type", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerSorting{"peer-sorting", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerTabIndex{"peer-tab-index", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerTabVisible{"peer-tab-visible", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerTabOrder{"peer-tab-order", OptionScope::gui, ""};
inline constexpr TextOptionKey kCurrentAddressBook{"current-ab-name", OptionScope::gui, ""};

} // namespace app
