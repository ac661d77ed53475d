// The network record (Config2) and the option layers over it.

#include "vesk_common/config.h"
#include "vesk_common/password_security.h"

#include "config_internal.h"

#include <atomic>
#include <mutex>

namespace vesk_common::config {
namespace {

// Reads the record and turns the two sealed fields into plain text for use in memory. If either
// one reports needs_store, the file is written again at once so that it holds the freshly sealed
// form.
Config2 load()
{
    using password_security::open_config_string;
    Config2 record = read_record_file<Config2>("2");
    bool store = false;
    if (record.socks) {
        auto opened = open_config_string(record.socks->password);
        record.socks->password = opened.text;
        store = opened.needs_store;
    }
    auto pin = open_config_string(record.unlock_pin);
    record.unlock_pin = pin.text;
    store = store || pin.needs_store;
    if (store) {
        Config2::store(record);
    }
    return record;
}

} // namespace

// The function-local static is built on the first call, which C++ makes thread-safe, and is given
// load as its source for the record.
RecordCell<Config2>& config2_record()
{
    static RecordCell<Config2> cell(&load);
    return cell;
}

Config2Cell& config2_cell()
{
    return config2_record().slot();
}

void reset_config2_state()
{
    config2_record().reset();
}

// Seals the secrets in a copy, so the record the caller goes on using keeps its plain text. The
// setters below call this with the cell's lock held, which keeps the order of file writes the same
// as the order of changes in memory.
void Config2::store(const Config2& record)
{
    using password_security::seal_config_string;
    Config2 copy = record;
    if (copy.socks) {
        copy.socks->password = seal_config_string(record.socks->password, MAX_SECRET_CHARS);
    }
    copy.unlock_pin = seal_config_string(record.unlock_pin, MAX_SECRET_CHARS);
    write_record_file(copy, "2");
}

Config2 Config2::get()
{
    return config2_record().get();
}

bool Config2::set(Config2 record)
{
    return config2_record().set(std::move(record));
}

std::int32_t Config::get_nat_type()
{
    auto& c = config2_cell();
    std::shared_lock lock(c.lock);
    return c.record.nat_type;
}

void Config::set_nat_type(std::int32_t value)
{
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    // An unchanged value costs no file write.
    if (c.record.nat_type != value) {
        c.record.nat_type = value;
        Config2::store(c.record);
    }
}

std::int32_t Config::get_serial()
{
    auto& c = config2_cell();
    std::shared_lock lock(c.lock);
    // Stored values below 4 read as 3, so a fresh record with 0 reports 3, while 4 and above come
    // back as stored.
    return c.record.serial >= 4 ? c.record.serial : 3;
}

void Config::set_serial(std::int32_t value)
{
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    if (c.record.serial != value) {
        c.record.serial = value;
        Config2::store(c.record);
    }
}

std::string Config::get_unlock_pin()
{
    auto& c = config2_cell();
    std::shared_lock lock(c.lock);
    return c.record.unlock_pin;
}

void Config::set_unlock_pin(std::string pin)
{
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    if (c.record.unlock_pin != pin) {
        c.record.unlock_pin = std::move(pin);
        Config2::store(c.record);
    }
}

// The URL alone decides whether there is a proxy; a missing user name or password becomes an empty
// string. The shared lock covers the whole lookup because the map is read in place.
std::optional<Socks5Server> socks_from_settings(const LockedSettings& settings)
{
    std::shared_lock lock(settings.lock());
    const auto& map = settings.unlocked_map();
    auto url = map.find("proxy-url");
    if (url == map.end()) {
        return std::nullopt;
    }
    auto value = [&](const char* key) {
        auto it = map.find(key);
        return it == map.end() ? std::string() : it->second;
    };
    return Socks5Server{url->second, value("proxy-username"), value("proxy-password")};
}

// A key without a default equals no value, not even the empty string, since an empty optional
// differs from one holding "".
bool option_equals_default(const std::string& key, const std::string& value)
{
    return default_settings().get(key) == std::optional<std::string>(value);
}

// An override wins over the stored proxy, and the default is used last. The inner block releases
// the record's lock before the default settings are locked.
std::optional<Socks5Server> Config::get_socks()
{
    if (auto fixed = socks_from_settings(override_settings())) {
        return fixed;
    }
    {
        auto& c = config2_cell();
        std::shared_lock lock(c.lock);
        if (c.record.socks) {
            return c.record.socks;
        }
    }
    return socks_from_settings(default_settings());
}

void Config::set_socks(std::optional<Socks5Server> socks)
{
    if (override_settings().contains("proxy-url")) {
        return;
    }
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    // Once a proxy is stored, a different value replaces it, and an empty optional removes it.
    if (c.record.socks) {
        if (socks != c.record.socks) {
            c.record.socks = std::move(socks);
            Config2::store(c.record);
        }
        return;
    }
    if (!socks) {
        return;
    }
    // With nothing stored, a proxy equal to the defaults in all three fields is not written, so
    // later changes to the defaults still take effect.
    if (option_equals_default("proxy-url", socks->proxy) &&
        option_equals_default("proxy-username", socks->username) &&
        option_equals_default("proxy-password", socks->password)) {
        return;
    }
    c.record.socks = std::move(socks);
    Config2::store(c.record);
}

// The first layer holding the key wins: overrides, then stored, then defaults. `stored` has no
// lock of its own here, so the caller must hold the one guarding it, as read_option does. Values
// are copied out before the locks go.
std::optional<std::string> lookup_option(const LockedSettings& overrides, const SettingsMap& stored,
                                         const LockedSettings& defaults, const std::string& key)
{
    std::shared_lock override_lock(overrides.lock());
    if (auto it = overrides.unlocked_map().find(key); it != overrides.unlocked_map().end()) {
        return it->second;
    }
    if (auto it = stored.find(key); it != stored.end()) {
        return it->second;
    }
    std::shared_lock default_lock(defaults.lock());
    if (auto it = defaults.unlocked_map().find(key); it != defaults.unlocked_map().end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string read_option(const std::string& key)
{
    auto& c = config2_cell();
    std::shared_lock lock(c.lock);
    return lookup_option(override_settings(), c.record.options, default_settings(), key).value_or("");
}

std::unordered_map<std::string, std::string> Config::get_options()
{
    // Layers are laid down from weakest to strongest, each overwriting the keys it shares with the
    // one before.
    SettingsMap result = default_settings().copy();
    {
        auto& c = config2_cell();
        std::shared_lock lock(c.lock);
        for (const auto& [k, v] : c.record.options) {
            result[k] = v;
        }
    }
    for (auto& [k, v] : override_settings().copy()) {
        result[k] = std::move(v);
    }
    return result;
}

// Refuses keys that are overridden and values equal to the default. An empty value passes unless
// the default is empty as well, whereas set_option treats an empty value as a request to erase.
bool option_can_be_stored(const LockedSettings& overrides, const std::string& key, const LockedSettings& defaults,
                          const std::string& value)
{
    if (overrides.contains(key)) {
        return false;
    }
    return defaults.get(key) != std::optional<std::string>(value);
}

void Config::set_option(std::string key, std::string value)
{
    if (override_settings().contains(key)) {
        return;
    }
    const bool is_default = value.empty() || option_equals_default(key, value);
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    // Setting the default removes the stored entry instead of saving a duplicate, and the file is
    // rewritten only if there was an entry to remove.
    if (is_default) {
        if (c.record.options.erase(key) != 0) {
            Config2::store(c.record);
        }
        return;
    }
    auto it = c.record.options.find(key);
    if (it != c.record.options.end() && it->second == value) {
        return;
    }
    c.record.options[std::move(key)] = std::move(value);
    Config2::store(c.record);
}

void Config::set_options(std::unordered_map<std::string, std::string> options)
{
    // Filtering runs on the caller's map before the record is locked. What is left replaces the
    // stored options as a whole, so stored keys absent from it are dropped.
    for (auto it = options.begin(); it != options.end();) {
        if (!option_can_be_stored(override_settings(), it->first, default_settings(), it->second)) {
            it = options.erase(it);
        } else {
            ++it;
        }
    }
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    if (options == c.record.options) {
        return;
    }
    c.record.options = std::move(options);
    Config2::store(c.record);
}

} // namespace vesk_common::config
