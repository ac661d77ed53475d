// Local preferences: the desktop-side record whose options the service
// reads and sets; its other fields are kept intact.

#include "vesk_common/config.h"

#include "config_internal.h"

#include <atomic>
#include <mutex>

namespace vesk_common::config {
namespace {

// The options are read under the shared lock, and changed and stored under the exclusive one, so
// the file is written in the same order as the changes.
struct LocalCell {
    std::shared_mutex lock;
    LocalPrefs record;
};

std::mutex& load_mutex()
{
    static std::mutex m;
    return m;
}

std::atomic<LocalCell*>& cell_pointer()
{
    static std::atomic<LocalCell*> pointer{nullptr};
    return pointer;
}

// Loads on first use. The second test, under the mutex, keeps two threads from both loading. The
// pointer is published with release order only once the record is filled, so a thread that takes
// the lock-free path sees a complete record.
LocalCell& local_cell()
{
    if (auto* p = cell_pointer().load(std::memory_order_acquire)) {
        return *p;
    }
    std::lock_guard guard(load_mutex());
    if (auto* p = cell_pointer().load(std::memory_order_acquire)) {
        return *p;
    }
    auto* fresh = new LocalCell;
    fresh->record = LocalPrefs::load();
    cell_pointer().store(fresh, std::memory_order_release);
    return *fresh;
}

} // namespace

LocalPrefs LocalPrefs::load()
{
    return read_record_file<LocalPrefs>("_local");
}

void LocalPrefs::store(const LocalPrefs& record)
{
    write_record_file(record, "_local");
}

std::string LocalPrefs::get_option(const std::string& key)
{
    auto& c = local_cell();
    std::shared_lock lock(c.lock);
    return lookup_option(override_local_settings(), c.record.options, default_local_settings(), key).value_or("");
}

// Keeps only values that differ from the default, and writes the file only when the map can have
// changed. Keys under an override are ignored.
void LocalPrefs::set_option(std::string key, std::string value)
{
    if (override_local_settings().contains(key)) {
        return;
    }
    auto& c = local_cell();
    std::unique_lock lock(c.lock);
    auto& options = c.record.options;
    // A value equal to the default removes the stored entry, so a later change of that default is
    // not masked by an old copy.
    if (default_local_settings().get(key) == std::optional<std::string>(value)) {
        if (options.erase(key) != 0) {
            store(c.record);
        }
    } else if (key == "lang" && value == "default") {
        // Choosing "default" for "lang" keeps an entry with empty text, whereas an empty value
        // given directly removes the entry in the next branch.
        options["lang"] = "";
        store(c.record);
    } else if (value.empty()) {
        if (options.erase(key) != 0) {
            store(c.record);
        }
    } else {
        auto it = options.find(key);
        if (it != options.end() && it->second == value) {
            return;
        }
        options[std::move(key)] = std::move(value);
        store(c.record);
    }
}

// Deletes the cell, so references from local_cell() become invalid; no other thread may be reading
// or setting options now. The next use loads the file again.
void reset_local_state()
{
    std::lock_guard guard(load_mutex());
    delete cell_pointer().exchange(nullptr);
}

} // namespace vesk_common::config
