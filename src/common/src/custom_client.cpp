/*
 * Turns a signed, base64-encoded JSON text stored near the program into application settings.
 * Control runs from finding the executable, through reading and trimming the text file, to
 * checking the signature against the current public key and only then parsing the JSON. The
 * application name is handled first, then the default settings, then the override settings, and
 * whatever string fields remain become presets. The public key is shared state behind its own
 * mutex, so a replacement key must be set before loading starts to have an effect. Failures are
 * logged and leave the settings as they were.
 */
#include "common/custom_client.h"

#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/base64.h"
#include "vesk_common/utf8.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>

#ifndef PELLORA_CUSTOM_CLIENT_PUBLIC_KEY
// Builds that are not branded carry a key whose secret half no one holds.
#define PELLORA_CUSTOM_CLIENT_PUBLIC_KEY "q0ZRnqfKl5Z5Fq9HgrR0g1m9QkAqoVdJ3XU0e8xkXrA="
#endif

namespace common {
namespace {

namespace cfg = vesk_common::config;

constexpr const char* TARGET = "libpellora::common";

// The spelling here is the one under which a value is stored, so the mix of underscores and dashes
// matters: readers must ask for exactly this form. The four lists are searched in the order
// display, local, settings, builtin, and a key present in two of them would land only in the
// first.
const std::vector<std::string> DISPLAY_KEYS = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
    "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
    "disable_clipboard", "lock_after_session_end", "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel",
    "swap-left-right-mouse", "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session",
    "view_style", "terminal-persistent", "scroll_style", "image_quality", "custom_image_quality", "custom-fps",
    "codec-preference", "sync-init-clipboard", "trackpad-speed"};

const std::vector<std::string> LOCAL_KEYS = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs", "use-texture-render",
    "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection",
    "remote-menubar-drag-left", "remote-menubar-drag-right", "hideAbTagsPanel", "remoteMenubarState",
    "peer-sorting", "peer-tab-index", "peer-tab-order", "peer-tab-visible", "peer-card-ui-type", "current-ab-name",
    "disable-floating-window", "floating-window-size", "floating-window-untouchable",
    "floating-window-transparency", "floating-window-svg", "keep-screen-on", "disable-group-panel",
    "disable-discovery-panel", "pre-elevate-service", "allow-remote-cm-modification", "allow-auto-record-outgoing",
    "video-save-directory", "enable-udp-punch", "enable-ipv6-punch"};

const std::vector<std::string> SETTINGS_KEYS = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel", "enable-remote-restart",
    "enable-record-session", "enable-block-input", "allow-remote-config-modification",
    "allow-numeric-one-time-password", "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "enable-abr", "allow-remove-wallpaper", "allow-always-software-render",
    "allow-linux-headless", "enable-hwcodec", "approve-mode", "verification-method", "temporary-password-length",
    "proxy-url", "proxy-username", "proxy-password", "custom-rendezvous-server", "api-server", "key",
    "allow-websocket", "preset-address-book-name", "preset-address-book-tag", "enable-directx-capture",
    "enable-android-software-encoding-half-scale", "enable-trusted-devices"};

// These keys go to one map whether they come from the default or the override section, so an
// override replaces a default of the same name there.
const std::vector<std::string> BUILTIN_KEYS = {
    "display-name", "disable-udp", "preset-device-group-name", "preset-user-name", "preset-strategy-name",
    "remove-preset-password-warning", "hide-security-settings", "hide-network-settings", "hide-server-settings",
    "hide-proxy-settings", "hide-remote-printer-settings", "hide-websocket-settings", "hide-username-on-card",
    "hide-help-cards", "default-connect-password", "hide-tray", "one-way-clipboard-redirection",
    "allow-logon-screen-password", "one-way-file-transfer", "allow-https-21114", "allow-hostname-as-id",
    "register-device", "hide-powered-by-me", "main-window-always-on-top"};

using Lookup = std::map<std::string, std::string>;

// Maps the all-dash form of a key to its listed spelling: "view_only" is stored as "view-only" ->
// "view_only". Should two keys share a dash form, emplace keeps the first.
Lookup group_lookup(const std::vector<std::string>& keys)
{
    Lookup lookup;
    for (const auto& key : keys) {
        std::string json_form = key;
        std::replace(json_form.begin(), json_form.end(), '_', '-');
        lookup.emplace(json_form, key);
    }
    return lookup;
}

void error(std::string message)
{
    vesk_common::log_or_defer(TARGET, vesk_common::LogLevel::Error, std::move(message));
}

// A function-local static is built on first use, so the lock and the key exist even when a caller
// runs during static initialisation elsewhere.
std::mutex& key_lock()
{
    static std::mutex m;
    return m;
}

std::string& key_slot()
{
    static std::string key = PELLORA_CUSTOM_CLIENT_PUBLIC_KEY;
    return key;
}

// Sorts string entries into the maps of one section. With is_override false the values go to the
// default maps, with true to the override maps.
void apply_custom_settings(const nlohmann::json& value, const Lookup& display, const Lookup& local,
                           const Lookup& settings, const Lookup& builtin, bool is_override)
{
    cfg::LockedSettings& display_map = is_override ? cfg::override_display_settings() : cfg::default_display_settings();
    cfg::LockedSettings& local_map = is_override ? cfg::override_local_settings() : cfg::default_local_settings();
    cfg::LockedSettings& settings_map = is_override ? cfg::override_settings() : cfg::default_settings();
    cfg::LockedSettings& builtin_map = cfg::builtin_settings();
    // All four locks are held for the whole update, so a reader that takes one of them sees either
    // none or all of that map's changes. The order is the same for both sections; keep it, since
    // taking two of them in the opposite order elsewhere could deadlock.
    std::unique_lock l1(display_map.lock());
    std::unique_lock l2(local_map.lock());
    std::unique_lock l3(settings_map.lock());
    std::unique_lock l4(builtin_map.lock());
    if (!value.is_object()) {
        return;
    }
    // Ascending byte order of the keys, whatever the JSON order was.
    std::map<std::string, std::string> entries;
    // Values that are not strings, such as true or 5, are dropped without a log entry.
    for (const auto& [key, text] : value.items()) {
        if (text.is_string()) {
            entries[key] = text.get<std::string>();
        }
    }
    // The order decides which value stays when two spellings meet. A dash sorts before an
    // underscore, so "view-only" is applied first and "view_only" afterwards overwrites it.
    for (const auto& [key, text] : entries) {
        // The lookups hold dash forms, so "view-only" matches here and is stored as "view_only". A
        // key written as "view_only" matches none of them and takes the last branch.
        if (auto in_display = display.find(key); in_display != display.end()) {
            display_map.unlocked_map()[in_display->second] = text;
        } else if (auto in_local = local.find(key); in_local != local.end()) {
            local_map.unlocked_map()[in_local->second] = text;
        } else if (auto in_settings = settings.find(key); in_settings != settings.end()) {
            settings_map.unlocked_map()[in_settings->second] = text;
        } else if (auto in_builtin = builtin.find(key); in_builtin != builtin.end()) {
            builtin_map.unlocked_map()[in_builtin->second] = text;
        } else {
            // An unlisted spelling has no known home, so it is written to all four maps in both
            // forms: "my_new-key" becomes "my-new-key" and "my_new_key". A key without separators
            // simply gets the same slot twice.
            std::string dash = key;
            std::replace(dash.begin(), dash.end(), '_', '-');
            std::string under = dash;
            std::replace(under.begin(), under.end(), '-', '_');
            for (auto* map : {&display_map, &local_map, &settings_map, &builtin_map}) {
                map->unlocked_map()[under] = text;
                map->unlocked_map()[dash] = text;
            }
        }
    }
}

// Covers the ASCII whitespace bytes without consulting the locale, so bytes of multi-byte UTF-8
// characters are left alone.
bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Returns a copy, so the caller can decode it after the lock is released.
std::string custom_client_public_key()
{
    std::lock_guard guard(key_lock());
    return key_slot();
}

// The text is stored unchecked; a malformed key shows up later, when a configuration is read and
// the key fails to decode or has the wrong size.
void set_custom_client_public_key(std::string base64_key)
{
    std::lock_guard guard(key_lock());
    key_slot() = std::move(base64_key);
}

// A name that passes can serve as a single path component: it is not empty, hidden, "." or "..",
// and holds no slash or control byte. "My App" passes, "a/b" and ".app" do not.
bool is_acceptable_app_name(const std::string& name)
{
    if (name.empty() || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters. The cast keeps UTF-8 names acceptable.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

void read_custom_client_config(const std::string& text)
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) {
        error("Failed to dec custom client config");
        return;
    }
    auto signed_message = vesk_common::from_base64(text);
    if (!signed_message) {
        error("Failed to decode custom client config");
        return;
    }
    auto key = vesk_common::from_base64(custom_client_public_key());
    // crypto_sign_open takes a bare pointer and reads a fixed number of key bytes, so a shorter
    // key has to be stopped here.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        error("Failed to parse public key of custom client");
        return;
    }
    // The signed form is the signature followed by the message. Without this check the subtraction
    // below would wrap around to a huge size for short input.
    if (signed_message->size() < crypto_sign_BYTES) {
        error("Failed to dec custom client config");
        return;
    }
    std::vector<unsigned char> message(signed_message->size() - crypto_sign_BYTES);
    unsigned long long message_length = 0;
    if (crypto_sign_open(message.data(), &message_length, signed_message->data(), signed_message->size(),
                         key->data()) != 0) {
        error("Failed to dec custom client config");
        return;
    }
    message.resize(static_cast<std::size_t>(message_length));
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // that the next test catches.
    nlohmann::json parsed = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        error("Failed to parse custom client config");
        return;
    }

    if (auto it = parsed.find("app-name"); it != parsed.end()) {
        if (it->is_string()) {
            const std::string name = it->get<std::string>();
            if (is_acceptable_app_name(name)) {
                auto& cell = cfg::application_name_cell();
                std::unique_lock lock(cell.lock);
                cell.value = name;
            } else {
                error("Invalid app-name in custom client config; keeping the default name");
            }
        }
        // Erased even when the name was refused or was not a string, so that it cannot reach the
        // presets at the end.
        parsed.erase(it);
    }
    const Lookup display = group_lookup(DISPLAY_KEYS);
    const Lookup local = group_lookup(LOCAL_KEYS);
    const Lookup settings = group_lookup(SETTINGS_KEYS);
    const Lookup builtin = group_lookup(BUILTIN_KEYS);
    // Both sections are erased after use, which leaves just the top-level fields for the preset
    // loop.
    if (auto it = parsed.find("default-settings"); it != parsed.end()) {
        apply_custom_settings(*it, display, local, settings, builtin, false);
        parsed.erase(it);
    }
    if (auto it = parsed.find("override-settings"); it != parsed.end()) {
        apply_custom_settings(*it, display, local, settings, builtin, true);
        parsed.erase(it);
    }
    for (const auto& [name, value] : parsed.items()) {
        if (value.is_string()) {
            cfg::preset_settings().set(name, value.get<std::string>());
        }
    }
}

void load_custom_client_config_for(const std::filesystem::path& executable)
{
    if (executable.empty() || !executable.has_parent_path()) {
        return;
    }
    // For /opt/app/bin/tool this gives /opt/app/bin/../Resources/custom.txt. A missing file is the
    // ordinary unbranded case and returns silently.
    const auto path = executable.parent_path() / "../Resources" / "custom.txt";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // A file that exists but cannot be opened leaves the stream failed without end-of-file, and
    // that case is reported here.
    if ((!in.good() && !in.eof()) || !vesk_common::is_valid_utf8(text)) {
        error("Failed to read custom client config");
        return;
    }
    // Trims both ends, for instance a final newline, so that the decoder gets just the encoded
    // text. If everything is whitespace, begin reaches the end, the second loop stops at once and
    // an empty string is passed on.
    std::size_t begin = 0;
    while (begin < text.size() && is_space(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    read_custom_client_config(text.substr(begin, end - begin));
}

void load_custom_client_config()
{
    std::error_code ec;
    // The link names the running binary whatever argv[0] or the working directory says. If it
    // cannot be read, no configuration is loaded.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return;
    }
    load_custom_client_config_for(executable);
}

} // namespace common
