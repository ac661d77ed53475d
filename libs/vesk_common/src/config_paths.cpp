/*
 * Works out where the program keeps its files and holds the process-wide names and settings maps
 * that the other config sources read. A config path is built from the home folder, the
 * organisation and the application name, then gets its file name and ".toml". When no home folder
 * can be found, the path stays empty all the way to the caller. Names and maps are shared state
 * behind readers-writer locks, and readers receive copies, so changing the application name
 * affects only paths built afterwards.
 */
#include "vesk_common/config.h"
#include "vesk_common/utf8.h"

#include "config_internal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace vesk_common::config {
namespace {

constexpr const char* INITIAL_APP_NAME = "Pellora";
constexpr const char* ORGANISATION = "com.tolvane";

NameCell& organisation_cell()
{
    static NameCell cell{{}, ORGANISATION};
    return cell;
}

// Replaces matches from left to right without searching the inserted text again. The search text
// must not be empty, since the position would then stop advancing.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to)
{
    // Built anew rather than with replace(): GCC 12 at -O3 warns falsely
    // about overlapping copies inside basic_string::replace.
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

} // namespace

// Gives out the cell with its lock rather than the bare value, because the name can be changed at
// run time; whoever uses the value must hold the lock.
NameCell& application_name_cell()
{
    static NameCell cell{{}, INITIAL_APP_NAME};
    return cell;
}

std::string application_name()
{
    auto& cell = application_name_cell();
    std::shared_lock lock(cell.lock);
    return cell.value;
}

std::string app_folder(std::string_view app_name)
{
    std::string root = "/tmp";
    // Only an absolute path is accepted from the environment; a relative one would depend on the
    // working directory, so "/tmp" is kept instead.
    if (const char* dir = std::getenv("PELLORA_TMP_DIR"); dir != nullptr && dir[0] == '/') {
        root = dir;
        // Trailing slashes go so that exactly one separator is added below: "/var/run//" with name
        // "app" gives "/var/run/app". A lone "/" is kept and gives "/app".
        while (root.size() > 1 && root.back() == '/') {
            root.pop_back();
        }
    }
    if (root != "/") {
        root += '/';
    }
    return root + std::string(app_name);
}

std::string organisation_name()
{
    auto& cell = organisation_cell();
    std::shared_lock lock(cell.lock);
    return cell.value;
}

// Returns a copy, because a reference into the map could be changed or removed by another thread
// once the lock is released. An absent key gives nullopt, which callers can tell from a stored
// empty value.
std::optional<std::string> LockedSettings::get(const std::string& key) const
{
    std::shared_lock lock(lock_);
    auto it = map_.find(key);
    if (it == map_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool LockedSettings::contains(const std::string& key) const
{
    std::shared_lock lock(lock_);
    return map_.count(key) != 0;
}

SettingsMap LockedSettings::copy() const
{
    std::shared_lock lock(lock_);
    return map_;
}

void LockedSettings::set(std::string key, std::string value)
{
    std::unique_lock lock(lock_);
    map_[std::move(key)] = std::move(value);
}

void LockedSettings::clear()
{
    std::unique_lock lock(lock_);
    map_.clear();
}

// Each use defines a function that owns one map as a local static. The map is built on the first
// call, so code that runs during static initialisation can use it too.
#define PELLORA_SETTINGS_MAP(name)      \
    LockedSettings& name()              \
    {                                   \
        static LockedSettings instance; \
        return instance;                \
    }
PELLORA_SETTINGS_MAP(default_settings)
PELLORA_SETTINGS_MAP(override_settings)
PELLORA_SETTINGS_MAP(default_display_settings)
PELLORA_SETTINGS_MAP(override_display_settings)
PELLORA_SETTINGS_MAP(default_local_settings)
PELLORA_SETTINGS_MAP(override_local_settings)
PELLORA_SETTINGS_MAP(preset_settings)
PELLORA_SETTINGS_MAP(builtin_settings)
#undef PELLORA_SETTINGS_MAP

std::optional<std::filesystem::path> home_folder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system names no limit, so a small buffer is used to start
    // with.
    if (size <= 0) {
        size = 512;
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again. Growth
    // stops once it holds 1 MiB; a lookup that still fails leaves "found" null and ends in
    // nullopt. The strings in the entry point into this buffer, so the path is copied out before
    // it goes.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

// Spaces in organisation and application become dashes, and the non-empty parts are joined with
// dots: "", "org" and "My App" give "org.My-App". The empty qualifier adds no leading dot.
std::optional<ProjectFolders> project_folders(std::string qualifier, std::string organisation,
                                              std::string application)
{
    organisation = replace_all(organisation, " ", "-");
    application = replace_all(application, " ", "-");
    std::string bundle;
    for (const std::string* part : {&qualifier, &organisation, &application}) {
        if (!part->empty()) {
            if (!bundle.empty()) {
                bundle += '.';
            }
            bundle += *part;
        }
    }
    auto home = home_folder();
    if (!home) {
        return std::nullopt;
    }
    ProjectFolders folders;
    folders.bundle_name = bundle;
    folders.cache_dir = *home / "Library/Caches" / bundle;
    folders.config_dir = *home / "Library/Application Support" / bundle;
    folders.data_dir = folders.config_dir;
    folders.data_local_dir = folders.config_dir;
    return folders;
}

// Places a relative name in the preferences folder and returns an absolute name unchanged. For a
// bundle "org.App" the folder changes from "Library/Application Support/org.App" to
// "Library/Preferences/org.App" under the home folder.
std::filesystem::path Config::path(const std::filesystem::path& name)
{
    const std::string organisation = organisation_name();
    std::optional<ProjectFolders> folders;
    {
        auto& cell = application_name_cell();
        std::shared_lock lock(cell.lock);
        folders = project_folders("", organisation, cell.value);
    }
    if (!folders) {
        return {};
    }
    std::string folder = folders->config_dir.string();
    // The text replacement is applied only to valid UTF-8; other folder names are used as they
    // are.
    if (vesk_common::is_valid_utf8(folder)) {
        folder = replace_all(folder, "Application Support", "Preferences");
    }
    if (name.is_absolute()) {
        return name;
    }
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return std::filesystem::path(folder + name.string());
}

std::filesystem::path Config::add_toml_extension(std::filesystem::path path)
{
    // An empty path means no folder was found. Adding the extension would turn that into a file
    // called ".toml" in the working directory.
    if (path.empty()) {
        return path;
    }
    // Always the file name plus ".toml", also for names holding a dot.
    path += ".toml";
    return path;
}

// The suffix tells the record files apart: "" is the identity record and "_local" the local
// preferences, so with the name "App" they are "App.toml" and "App_local.toml".
std::filesystem::path Config::file_path(const std::string& suffix)
{
    return add_toml_extension(path(application_name() + suffix));
}

std::filesystem::path Config::log_path()
{
    if (auto home = home_folder()) {
        return *home / ("Library/Logs/" + application_name());
    }
    auto config_dir = path("");
    if (config_dir.empty() || !config_dir.has_parent_path()) {
        return {};
    }
    return config_dir.parent_path() / "log";
}

std::string Config::ipc_path(const std::string& postfix)
{
    const std::string folder = app_folder(application_name());
    // Failures are left for the caller to meet when it uses the socket.
    (void)::mkdir(folder.c_str(), 0777);
    (void)::chmod(folder.c_str(), 0777);
    // The postfix is appended with no separator, so "_x" gives "ipc_x". A path that is not valid
    // UTF-8 is reported as an empty string.
    std::string result = folder + "/ipc" + postfix;
    return vesk_common::is_valid_utf8(result) ? result : std::string();
}

} // namespace vesk_common::config
