// Trusted devices of the two-factor login, kept sealed in Config2.

#include "vesk_common/config.h"
#include "vesk_common/password_security.h"

#include "config_internal.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace vesk_common::config {
namespace {

// The opened device list, guarded by lock. While loaded is false the list means nothing yet; a
// loaded empty list is a valid answer. Code that needs both locks takes the Config2 cell's lock
// first and this one second; the reverse order could deadlock.
struct TrustedCache {
    std::shared_mutex lock;
    std::vector<TrustedDevice> devices;
    bool loaded = false;
};

TrustedCache& cache()
{
    static TrustedCache instance;
    return instance;
}

std::mutex& clock_lock()
{
    static std::mutex m;
    return m;
}

// The replacement clock, empty unless one was set. Read or assign it only while holding
// clock_lock().
MillisClock& clock_slot()
{
    static MillisClock clock;
    return clock;
}

// Drops devices whose lifetime ended before now. The bound is inclusive: a device whose expiry
// equals now stays, and one that expired a millisecond earlier goes.
void prune_expired(std::vector<TrustedDevice>& devices)
{
    const std::int64_t now = now_millis();
    std::erase_if(devices, [now](const TrustedDevice& d) {
        // Saturate: a time near the top of the range never wraps into the past.
        const std::int64_t expiry = d.time > std::numeric_limits<std::int64_t>::max() - TRUSTED_DEVICE_LIFETIME_MS
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : d.time + TRUSTED_DEVICE_LIFETIME_MS;
        return expiry < now;
    });
}

// Accepts a string, whose bytes are taken as they are, or an array of integers from 0 to 255. A
// single element such as 256, -1 or 1.5 rejects the whole value.
std::optional<std::vector<std::uint8_t>> read_hwid(const nlohmann::json& value)
{
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (const auto& b : value) {
        if (!b.is_number_integer()) {
            return std::nullopt;
        }
        // Unsigned values are compared as uint64, so one beyond the int64 range is not converted
        // before the check.
        if (b.is_number_unsigned() ? b.get<std::uint64_t>() > 255 : (b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return bytes;
}

// The parser stores non-negative integers as unsigned, so ordinary times take the first branch and
// negative ones the second. Values above the int64 maximum and fractions are refused rather than
// converted.
std::optional<std::int64_t> read_time(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// Reads a device from either of two shapes: an array of exactly five values in fixed order, or an
// object with five named keys. Both fill the same fields array, so the checks below serve both.
// Further keys in an object are ignored, while a missing one rejects the device.
std::optional<TrustedDevice> read_device(const nlohmann::json& value)
{
    const nlohmann::json* fields[5] = {};
    if (value.is_array()) {
        if (value.size() != 5) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < 5; ++i) {
            fields[i] = &value[i];
        }
    } else if (value.is_object()) {
        // The order must match the positions in the array form, since the code below picks fields
        // by index.
        static const char* names[5] = {"hwid", "time", "id", "name", "platform"};
        for (std::size_t i = 0; i < 5; ++i) {
            auto it = value.find(names[i]);
            if (it == value.end()) {
                return std::nullopt;
            }
            fields[i] = &*it;
        }
    } else {
        return std::nullopt;
    }
    TrustedDevice device;
    auto hwid = read_hwid(*fields[0]);
    auto time = read_time(*fields[1]);
    if (!hwid || !time || !fields[2]->is_string() || !fields[3]->is_string() || !fields[4]->is_string()) {
        return std::nullopt;
    }
    device.hwid = std::move(*hwid);
    device.time = *time;
    device.id = fields[2]->get<std::string>();
    device.name = fields[3]->get<std::string>();
    device.platform = fields[4]->get<std::string>();
    return device;
}

// Under the Config2 lock the caller holds: the list the record stores.
std::optional<std::vector<TrustedDevice>> open_stored(const std::string& stored)
{
    auto opened = password_security::open_config_string(stored);
    if (!opened.was_sealed) {
        return std::nullopt;
    }
    // Text that does not parse gives an empty list here; nullopt is kept for a record that was not
    // sealed.
    return trusted_devices_from_json(opened.text);
}

// Prepared outside any lock: the pruned list and its sealed JSON, or
// nothing when it must not be stored.
std::optional<std::string> seal_list(std::vector<TrustedDevice>& devices)
{
    // Prunes the caller's own list, so the list that later goes into the cache has lost the same
    // devices as the sealed text.
    prune_expired(devices);
    std::string json = trusted_devices_to_json(devices).value_or("");
    if (json.size() > TRUSTED_DEVICES_MAX_JSON) {
        PELLORA_LOG(log(), err, "Trusted devices too large: {}", json.size());
        return std::nullopt;
    }
    return password_security::seal_config_string(json, TRUSTED_DEVICES_MAX_JSON);
}

} // namespace

// Milliseconds since the Unix epoch, or whatever the replacement clock returns. That clock runs
// while clock_lock() is held, so it must not call now_millis() or set_clock_for_tests() itself:
// the mutex is not recursive.
std::int64_t now_millis()
{
    {
        std::lock_guard guard(clock_lock());
        if (clock_slot()) {
            return clock_slot()();
        }
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

void set_clock_for_tests(MillisClock clock)
{
    std::lock_guard guard(clock_lock());
    clock_slot() = std::move(clock);
}

std::optional<std::string> trusted_devices_to_json(const std::vector<TrustedDevice>& devices)
{
    // ordered_json keeps the keys in the order they are assigned; plain json would sort them by
    // name.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& d : devices) {
        nlohmann::ordered_json object;
        object["hwid"] = d.hwid;
        object["time"] = d.time;
        object["id"] = d.id;
        object["name"] = d.name;
        object["platform"] = d.platform;
        array.push_back(std::move(object));
    }
    // dump() throws when a string is not valid UTF-8, and the caller then gets nullopt.
    try {
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// All or nothing: a syntax error, a repeated key, a top level that is not an array or one bad
// device yields an empty list. The caller cannot tell that from a stored empty array.
std::vector<TrustedDevice> trusted_devices_from_json(std::string_view text)
{
    // Duplicate keys are an error; the parser would silently keep the last.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    // Keeps a stack with one key set per open object, so "id" may appear in two devices but not
    // twice in one. Returning true keeps every parsed value; duplicates are only flagged and acted
    // on after the parse.
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
        case nlohmann::json::parse_event_t::object_start: keys.emplace_back(); break;
        case nlohmann::json::parse_event_t::object_end:
            if (!keys.empty()) {
                keys.pop_back();
            }
            break;
        case nlohmann::json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
            break;
        default: break;
        }
        return true;
    };
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    if (duplicate || parsed.is_discarded() || !parsed.is_array()) {
        return {};
    }
    std::vector<TrustedDevice> devices;
    for (const auto& element : parsed) {
        auto device = read_device(element);
        if (!device) {
            return {};
        }
        devices.push_back(std::move(*device));
    }
    return devices;
}

// The caller must hold cell.lock for writing, and sealed must be the sealed form of devices.
// Record and cache change under that one lock, so they stay in step.
void set_trusted_devices_locked(Config2Cell& cell, std::vector<TrustedDevice> devices, const std::string& sealed)
{
    cell.record.trusted_devices = sealed;
    Config2::store(cell.record);
    auto& c = cache();
    std::unique_lock lock(c.lock);
    c.devices = std::move(devices);
    c.loaded = true;
}

void Config::set_trusted_devices(std::vector<TrustedDevice> devices)
{
    // Sealing comes before the lock, so readers of the record do not wait for it. If the list is
    // too large, neither record nor cache changes.
    auto sealed = seal_list(devices);
    if (!sealed) {
        return;
    }
    auto& cell = config2_cell();
    std::unique_lock lock(cell.lock);
    set_trusted_devices_locked(cell, std::move(devices), *sealed);
}

// Answers from the cache once it is loaded; otherwise opens the record, prunes it and fills the
// cache. The cache lock is released before the cell lock is taken, which keeps the lock order.
std::vector<TrustedDevice> Config::get_trusted_devices()
{
    {
        auto& c = cache();
        std::shared_lock lock(c.lock);
        if (c.loaded) {
            return c.devices;
        }
    }
    std::vector<TrustedDevice> devices;
    std::size_t before = 0;
    {
        auto& cell = config2_cell();
        std::shared_lock lock(cell.lock);
        auto stored = open_stored(cell.record.trusted_devices);
        // loaded stays false here, so the next call looks at the record again.
        if (!stored) {
            return {};
        }
        devices = std::move(*stored);
        before = devices.size();
        prune_expired(devices);
        // An equal count means nothing expired and the record needs no rewrite. With three devices
        // read and three left, the list is only cached; with two left, it goes on to be sealed and
        // stored below.
        if (devices.size() == before) {
            // Filled under the record's lock, so no writer can slip in
            // between reading the record and publishing the list.
            auto& c = cache();
            std::unique_lock cache_lock(c.lock);
            c.devices = devices;
            c.loaded = true;
            return devices;
        }
    }
    // Called after the shared lock has ended, because set_trusted_devices() takes the same lock
    // for writing and would otherwise block on itself.
    set_trusted_devices(devices);
    return devices;
}

std::string Config::get_trusted_devices_json()
{
    return trusted_devices_to_json(get_trusted_devices()).value_or("");
}

void Config::remove_trusted_devices(const std::vector<std::vector<std::uint8_t>>& hwids)
{
    // One write lock from reading the list to storing it: two removals
    // that arrive together both take effect.
    auto& cell = config2_cell();
    std::unique_lock lock(cell.lock);
    std::vector<TrustedDevice> devices;
    bool cached = false;
    {
        auto& c = cache();
        std::shared_lock cache_lock(c.lock);
        if (c.loaded) {
            devices = c.devices;
            cached = true;
        }
    }
    // Without a loaded cache the record is the source, and one that is not sealed counts as an
    // empty list.
    if (!cached) {
        devices = open_stored(cell.record.trusted_devices).value_or(std::vector<TrustedDevice>{});
    }
    std::erase_if(devices, [&](const TrustedDevice& d) {
        for (const auto& removed : hwids) {
            if (removed == d.hwid) {
                return true;
            }
        }
        return false;
    });
    // Sealed with the record lock still held, since the list was derived from what was read under
    // it. The list is pruned and stored even if no hwid matched.
    auto sealed = seal_list(devices);
    if (!sealed) {
        return;
    }
    set_trusted_devices_locked(cell, std::move(devices), *sealed);
}

// Forgets the opened list, so the next read or removal goes back to the record.
void reset_trusted_cache()
{
    auto& c = cache();
    std::unique_lock lock(c.lock);
    c.devices.clear();
    c.loaded = false;
}

} // namespace vesk_common::config
