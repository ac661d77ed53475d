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

// Local options.
inline constexpr BoolOptionKey kAllowPrinterDialogSave{"allow-printer-dialog-save", OptionScope::local, false};
inline constexpr BoolOptionKey kAllowPrinterAutoPrint{"allow-printer-auto-print", OptionScope::local, false};
inline constexpr BoolOptionKey kEnableOpenNewConnectionsInTabs{"enable-open-new-connections-in-tabs",
                                                               OptionScope::local, true};
inline constexpr BoolOptionKey kEnableConfirmClosingTabs{"enable-confirm-closing-tabs", OptionScope::local, true};
inline constexpr TextOptionKey kTheme{"theme", OptionScope::local, ""};
inline constexpr TextOptionKey kLang{"lang", OptionScope::local, ""};
inline constexpr TextOptionKey kVideoSaveDirectory{"video-save-directory", OptionScope::local, ""};

// User-interface options.
inline constexpr BoolOptionKey kShowMobileActions{"showMobileActions", OptionScope::gui, true};
inline constexpr TextOptionKey kPeerCardUiType{"peer-card-ui-type", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerSorting{"peer-sorting", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerTabIndex{"peer-tab-index", OptionScope::gui, ""};
inline constexpr TextOptionKey kPeerTabVisible{"peer-tab-visible", OptionScope::gui, ""};
inline constexpr TextOptionKey kCurrentAddressBook{"current-ab-name", OptionScope::gui, ""};

} // namespace app
