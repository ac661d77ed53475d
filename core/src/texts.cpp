/*
 * Turns the names the user interface asks for into English words, and can keep a list of the names
 * asked. Both translate and hasText rest on lookUp, which tries the name as it stands in a fixed
 * table and then, if it carries values in braces, tries it with the braces emptied and puts the
 * values into the text it finds. While recording is switched on, translate also notes new names,
 * up to a limit, in a list guarded by a mutex. The functions at the end offer the switch, the list
 * and the table check in namespace core.
 */
#include "texts.h"

#include "core/stand_in.h"

#include <atomic>
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

namespace core::texts {
namespace {

// Our own words for the keys of the user interface. Names that are English
// text already are not listed: they are their own text.
const std::unordered_map<std::string_view, std::string_view>& table()
{
    // Built once, on the first call; threads that arrive meanwhile wait for it. Keys and texts are
    // views of string literals, so an entry made from a temporary string would dangle. A key that
    // takes values must be written with empty braces, because lookUp empties them before its
    // second search.
    static const std::unordered_map<std::string_view, std::string_view> words{
        {"Slogan_tip", "Made so that you can reach your own computers from anywhere."},
        {"ab_web_console_tip", "More in the web console"},
        {"agreement_tip", "By installing you accept the license agreement."},
        {"allow-only-conn-window-open-tip", "Only accept connections while a Pellora window is open"},
        {"auto-print-tip", "Print with the selected printer without asking"},
        {"auto_disconnect_option_tip", "Close incoming sessions after the user has been idle for"},
        {"cancel-2fa-confirm-tip", "Do you really want to turn two-factor authentication off?"},
        {"cancel-bot-confirm-tip", "Do you really want to stop the bot?"},
        {"clear_Wayland_screen_selection_tip",
         "After the screen selection is cleared, you can choose again which screen to share."},
        {"config_acc", "To control your desktop from afar, give Pellora the \"Accessibility\" permission."},
        {"config_input", "To control your desktop from afar with the keyboard, give Pellora the \"Input Monitoring\" "
                         "permission."},
        {"config_screen", "To reach your desktop from afar, give Pellora the \"Screen Recording\" permission."},
        {"connecting_status", "Connecting to the network..."},
        {"confirm_clear_Wayland_screen_selection_tip", "Do you really want to clear the Wayland screen selection?"},
        {"default_proxy_tip", "The protocol is Socks5 and the port 1080 unless you give others."},
        {"desk_tip", "Your desktop can be reached with this ID and password."},
        {"display_is_plugged_out_msg", "The display was unplugged; switching to the first display."},
        {"dont-show-again-tip", "Don't show this again"},
        {"download-new-version-failed-tip", "The download failed. You can try again, or download the new version "
                                            "and install it yourself."},
        {"elevation_username_tip", "Enter the user name of an administrator, with its domain where one applies"},
        {"empty_address_book_tip", "Your address book has no peers yet."},
        {"empty_favorite_tip", "No favourite peers yet?\nFind a peer to connect to and add it to your favourites."},
        {"empty_lan_tip", "No peers were found on your local network."},
        {"empty_recent_tip", "No recent sessions yet.\nTime to plan a new one!"},
        {"enable-2fa-desc", "Set up your authenticator now. Use an authenticator app on your phone or computer, "
                            "scan the QR code and enter the code the app shows to turn two-factor authentication "
                            "on."},
        {"enable-2fa-title", "Turn on two-factor authentication"},
        {"enable-bot-desc", "1. Open a chat with your bot and send it a message.\n2. Enter the bot's token here.\n"
                            "The bot then sends you the verification codes."},
        {"enable-bot-tip", "With this on, two-factor codes come from your bot, and it can tell you of incoming "
                           "connections."},
        {"enable-trusted-devices-tip", "Trusted devices skip two-factor authentication"},
        {"enter-2fa-title", "Two-factor authentication"},
        {"exceed_max_devices", "You have reached the largest number of managed devices."},
        {"id_change_tip", "Only the characters a-z, A-Z, 0-9, - (dash) and _ (underscore) are allowed. The first "
                          "character must be a letter, and the length must be 6 to 16."},
        {"id_input_tip", "You can enter an ID, a direct IP address, or a domain with a port (<domain>:<port>).\n"
                         "To reach a device on another server, append \"@<server_address>?key=<key_value>\"."},
        {"identical_file_tip", "This file is identical to the one on the peer."},
        {"install_daemon_tip", "To start with the computer, install the system service."},
        {"invalid_http", "The address must begin with http:// or https://"},
        {"login_linux_tip", "Sign in to the remote Linux account to start an X desktop session"},
        {"logout_tip", "Do you really want to sign out?"},
        {"network_error_tip", "Please check your network connection, then click Retry."},
        {"new-version-of-{}-tip", "A new version of {} is ready"},
        {"no_audio_input_device_tip", "No audio input device was found."},
        {"not_close_tcp_tip", "Keep this window open while you use the tunnel"},
        {"not_ready_status", "Not ready. Please check your connection"},
        {"one-way-file-transfer-tip", "Files can only be sent from the controlling side."},
        {"os_account_desk_tip", "This account signs in to the remote system and turns on the session without a "
                                "display"},
        {"outgoing_only_desk_tip", "This is a build for outgoing connections only: you can connect to others, but "
                                   "others cannot connect to you."},
        {"powered_by_me", "Powered by Pellora"},
        {"preset_password_warning", "This build comes with a preset password. Anyone who knows it can take full "
                                    "control of this computer. If you did not expect this, uninstall it at once."},
        {"print-incoming-job-confirm-tip", "A print job came from the peer. Print it here?"},
        {"printer-os-requirement-tip", "Printing to a peer needs Windows 10 or newer."},
        {"printer-requires-installed-{}-client-tip", "Printing to a peer needs an installed {} client."},
        {"printer-{}-not-installed-tip", "The {} Printer is not installed."},
        {"printer-{}-ready-tip", "The {} Printer is installed and ready to use."},
        {"pull_ab_failed_tip", "The address book could not be refreshed"},
        {"pull_group_failed_tip", "The group could not be refreshed"},
        {"push_ab_failed_tip", "The address book could not be saved to the server"},
        {"relay_hint_tip", "A direct connection may not be possible; you can try to connect through the relay. "
                           "To go through the relay from the start, add the suffix \"/r\" to the ID, or turn on "
                           "\"Always connect via relay\" on the peer's card."},
        {"remember_account_tip", "Remember this account"},
        {"remote_restarting_tip", "The remote device is restarting. Close this message and connect again with the "
                                  "permanent password in a moment."},
        {"request_elevation_tip", "You can also ask for elevation when someone is on the remote side."},
        {"resolution_custom_tip", "Custom resolution"},
        {"resolution_fit_local_tip", "Fit local resolution"},
        {"resolution_original_tip", "Original resolution"},
        {"save-settings-tip", "Save these settings"},
        {"screenshot-action-tip", "Choose what to do with the screenshot."},
        {"screenshot-merged-screen-not-supported-tip",
         "A screenshot of several displays at once is not supported yet. Switch to a single display and try again."},
        {"setup_server_tip", "For a faster connection, set up a server of your own"},
        {"share_warning_tip", "These fields are shared and visible to everyone who has the address book."},
        {"show_monitors_tip", "Show monitors in the toolbar"},
        {"still_click_uac_tip", "The remote user still has to click OK on the UAC window of the running Pellora."},
        {"swap-left-right-mouse", "Swap left and right mouse buttons"},
        {"synced_peer_readded_tip", "Peers that were in recent sessions will be synced back to the address book."},
        {"terminal-admin-login-tip", "Enter the user name and password of an administrator on the controlled "
                                     "side."},
        {"texture_render_tip", "Texture rendering makes pictures smoother. Turn it off if you see rendering "
                               "problems."},
        {"upgrade_pellora_server_pro_to_{}_tip", "Please upgrade Pellora Server Pro to version {} or newer."},
        {"use-the-default-printer-tip", "Use the default printer"},
        {"use-the-selected-printer-tip", "Use the selected printer"},
        {"verification_tip", "A verification code was sent to your registered e-mail address; enter it to go on "
                             "signing in."},
        {"verify_pellora_password_tip", "Verify the Pellora password"},
        {"wait_accept_uac_tip", "Please wait until the remote user accepts the UAC dialog."},
        {"websocket_tip", "Only relay connections are supported over WebSocket."},
        {"whitelist_sep", "Separated by comma, semicolon, space or new line"},
        {"whitelist_tip", "Only an IP address on the allow list can reach me"},
        {"wrong-2fa-code", "The code could not be verified. Check that the code and the local time settings are "
                           "right."},
        {"Install {} Printer", "Install {} Printer"},
        {"Downloading {}", "Downloading {}"},
        {"{}-to-update-tip", "{} will close now and install the new version."},
    };
    return words;
}

// The name with every brace pair emptied, and the values they held.
struct Shape {
    // For "Install {Pellora} Printer" this is "Install {} Printer", the spelling the table uses.
    std::string key;
    // In the order they stand in the name, without their braces. An empty pair gives an empty
    // string, so entries and pairs match one to one.
    std::vector<std::string> values;
};

// Scans left to right for brace pairs; none when the name has no complete pair. A '{' is matched
// with the nearest '}' after it, so nesting is not understood: "{a{b}}" gives the value "a{b" and
// the key "{}}".
std::optional<Shape> braceShape(const std::string& name)
{
    Shape shape;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t open = name.find('{', at);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = name.find('}', open + 1);
        // An opening brace that is never closed counts as plain text: the scan stops and the tail
        // is kept as it stands.
        if (close == std::string::npos) {
            break;
        }
        // In "Install {Pellora} Printer" open is 8 and close is 16: "Install " and "{}" join the
        // key, the seven characters from 9 become the value, and the scan goes on at 17.
        shape.key.append(name, at, open - at).append("{}");
        shape.values.push_back(name.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    // Without a pair the key would equal the name, which lookUp has already tried.
    if (shape.values.empty()) {
        return std::nullopt;
    }
    // The text after the last pair. When a pair ends the name, at equals its length, which append
    // accepts as an empty tail.
    shape.key.append(name, at, std::string::npos);
    return shape;
}

// Puts the values into the "{}" holes of a table text, in order. The counts need not match: holes
// left over stay as "{}", values left over are dropped. The search runs over the table text and
// not the output, so a value that itself contains "{}" is not filled again.
std::string fill(std::string_view text, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t hole = text.find("{}", at);
        if (hole == std::string_view::npos || next == values.size()) {
            break;
        }
        // For "Downloading {}" with the value "a.zip", hole is 12: twelve characters and the value
        // go out, and at becomes 14, just past the braces.
        out.append(text.substr(at, hole - at)).append(values[next++]);
        at = hole + 2;
    }
    // Copies what follows the last filled hole, or the whole text if none was filled.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

std::optional<std::string> lookUp(const std::string& name)
{
    const auto& words = table();
    // The exact name goes first, so a key asked for with empty braces, such as "Downloading {}",
    // gets its text with the hole still open. Through braceShape the hole would be filled with an
    // empty string.
    if (const auto it = words.find(name); it != words.end()) {
        return std::string(it->second);
    }
    // "{Pellora}-to-update-tip" is found as "{}-to-update-tip" and comes back as "Pellora will
    // close now and install the new version."
    if (const auto shape = braceShape(name)) {
        if (const auto it = words.find(shape->key); it != words.end()) {
            return fill(it->second, shape->values);
        }
    }
    return std::nullopt;
}

// The number of distinct names kept. Once it is reached, new names are still translated but no
// longer noted.
constexpr std::size_t kMaxAsked = 4096;

// Off at first, which spares translate the lock. Relaxed order is enough because the flag guards
// no data; the list has its own mutex.
std::atomic<bool> recordingAsked{false};

// Both containers hold the same names: seen rejects repeats, order keeps the sequence that asked
// returns. They change together under the mutex, or they would drift apart.
struct Asked {
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::string> order;
};

// Never destroyed: the core thread may still be answering a call while the
// process runs its exit handlers.
Asked& askedNames()
{
    static auto* names = new Asked;
    return *names;
}

} // namespace

// Gives the words for a name, or the name itself, braces included, when the table has none. Noting
// comes before the search, so names without words are listed too, and with their values: "Install
// {A} Printer" and "Install {B} Printer" are two entries.
std::string translate(const std::string& name)
{
    if (recordingAsked.load(std::memory_order_relaxed)) {
        Asked& a = askedNames();
        std::lock_guard lock(a.mutex);
        // Bounded: a peer's messages pass through here too.
        if (a.order.size() < kMaxAsked && a.seen.insert(name).second) {
            // Reached only when insert reported a new name. The size test stands before insert
            // because seen would otherwise keep growing past the limit.
            a.order.push_back(name);
        }
    }
    return lookUp(name).value_or(name);
}

// Runs the whole search and drops the text. False does not mean translate has nothing to show: a
// name that is English already has no entry. The question itself is not noted.
bool hasText(const std::string& name)
{
    return lookUp(name).has_value();
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// translating.
std::vector<std::string> asked()
{
    Asked& a = askedNames();
    std::lock_guard lock(a.mutex);
    return a.order;
}

} // namespace core::texts

namespace core {

// Names gathered so far stay when this is switched off, and switching it on again adds to them. A
// translate call running on another thread may still see the old setting.
void recordAskedTexts(bool on)
{
    texts::recordingAsked.store(on, std::memory_order_relaxed);
}

// Names asked for while recording was off are missing here, unless they were also asked for while
// it was on.
std::vector<std::string> askedTexts()
{
    return texts::asked();
}

// Names with values count as well: "Downloading {x}" is true through the key "Downloading {}".
bool hasTextFor(const std::string& name)
{
    return texts::hasText(name);
}

} // namespace core
