#pragma once

// The configuration store of the service: record files, option layers,
// settings maps of a branded build and the rendezvous-server choice. The
// records and their static operations are in config_records.h.

#include "vesk_common/config_records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk_common::config {

using SettingsMap = std::unordered_map<std::string, std::string>;

// A process-wide text behind a readers-writer lock (the application name).
struct NameCell {
    mutable std::shared_mutex lock;
    std::string value;
};

// The application name ("Pellora" until a branded build renames it).
NameCell& application_name_cell();
std::string application_name();
std::string organisation_name();

// One settings map of a branded build, filled at start-up and read after.
class LockedSettings {
public:
    std::optional<std::string> get(const std::string& key) const;
    bool contains(const std::string& key) const;
    SettingsMap copy() const;
    void set(std::string key, std::string value);
    void clear();
    // For fillers that must hold several maps at once.
    std::shared_mutex& lock() const { return lock_; }
    SettingsMap& unlocked_map() { return map_; }
    const SettingsMap& unlocked_map() const { return map_; }

private:
    mutable std::shared_mutex lock_;
    SettingsMap map_;
};

LockedSettings& default_settings();
LockedSettings& override_settings();
LockedSettings& default_display_settings();
LockedSettings& override_display_settings();
LockedSettings& default_local_settings();
LockedSettings& override_local_settings();
LockedSettings& preset_settings();
LockedSettings& builtin_settings();

// Folders.
std::optional<std::filesystem::path> home_folder();

// The application's folder of IPC sockets and pid files: "/tmp/" + name. The
// environment variable PELLORA_TMP_DIR, when it holds an absolute path, takes
// the place of /tmp, so a test process (and what it starts) keeps a folder of
// its own and never meets the service the user runs.
std::string app_folder(std::string_view app_name);
struct ProjectFolders {
    std::string bundle_name;
    std::filesystem::path cache_dir;
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
    std::filesystem::path data_local_dir;
};
std::optional<ProjectFolders> project_folders(std::string qualifier, std::string organisation,
                                              std::string application);

// The failures of reading and writing a record file, in their fixed order.
enum class ConfigFileErrorKind {
    BadTomlData,
    DirectoryCreationFailed,
    GeneralLoadError,
    BadConfigDirectory,
    SerializeTomlError,
    WriteConfigurationFileError,
    ReadConfigurationFileError,
    OpenConfigurationFileError,
    SetPermissionsFileError,
};

struct ConfigFileError {
    ConfigFileErrorKind kind = ConfigFileErrorKind::BadTomlData;
    std::string cause;  // the carried error, for the debug form and logs

    std::string display() const;
    std::string debug() const;
};

// Loads a record from the file of `suffix`; the defaults (and the load log
// line) on any failure. Instantiated for Config, Config2 and LocalPrefs.
template <class Record>
Record read_record_file(const std::string& suffix);

// Stores a record atomically (temporary file, fsync, rename, fsync of the
// folder); a failure is logged, the old file stays whole.
template <class Record>
void write_record_file(const Record& record, const std::string& suffix);

// The raw form, for tests and benchmarks: parse or render a record's TOML.
template <class Record>
std::optional<Record> parse_record_toml(std::string_view text, std::string* error = nullptr);
template <class Record>
std::optional<std::string> render_record_toml(const Record& record);

// Writes `text` to `path` the way every record store does. Returns the
// error instead of logging it.
std::optional<ConfigFileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text);

// Option lookup.
std::optional<std::string> lookup_option(const LockedSettings& overrides, const SettingsMap& stored,
                                         const LockedSettings& defaults, const std::string& key);
bool option_can_be_stored(const LockedSettings& overrides, const std::string& key,
                          const LockedSettings& defaults, const std::string& value);
bool option_equals_default(const std::string& key, const std::string& value);
std::optional<Socks5Server> socks_from_settings(const LockedSettings& settings);

// The current value of a core option, the empty text when no layer has it.
std::string read_option(const std::string& key);

// Rendezvous servers.
inline constexpr int RENDEZVOUS_PORT = 21116;
std::string default_rendezvous_server();
void clear_server_latencies();
// The largest measured latency, 0 while the table is empty.
std::int64_t max_server_latency();

// Random text over an alphabet, from the operating system's strong source.
std::string random_text(std::size_t length, std::string_view alphabet);

// Trusted devices in their stored JSON form.
std::optional<std::string> trusted_devices_to_json(const std::vector<TrustedDevice>& devices);
std::vector<TrustedDevice> trusted_devices_from_json(std::string_view text);
inline constexpr std::int64_t TRUSTED_DEVICE_LIFETIME_MS = 7776000000LL;
inline constexpr std::size_t TRUSTED_DEVICES_MAX_JSON = 1048576;

// The first non-loopback interface with a non-zero hardware address.
std::optional<std::vector<std::uint8_t>> first_hardware_address();

// The process-wide clock for expiry, replaceable by tests.
using MillisClock = std::function<std::int64_t()>;
void set_clock_for_tests(MillisClock clock);
std::int64_t now_millis();

// Drops every loaded record, cache and settings map and restores the
// initial names, so tests start from a clean process state. Waits for a
// pending key-pair store first.
void reset_process_state_for_tests();

} // namespace vesk_common::config
