#pragma once

// Shared between the config sources only.

#include "vesk_common/utf8.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/logging_macros.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vesk_common::config {

inline spdlog::logger& log()
{
    static auto logger = target_logger("vesk_common::config");
    return *logger;
}

// The longest secret text a config file holds sealed.
constexpr std::size_t MAX_SECRET_CHARS = 128;

// A process-wide record behind its readers-writer lock, loaded from its file
// on first use; reset() drops it so the next use loads the file again.
template <class Record>
class RecordCell {
public:
    struct Slot {
        std::shared_mutex lock;
        Record record;
    };

    explicit RecordCell(Record (*load)()) : load_(load) {}

    Slot& slot()
    {
        if (auto* p = pointer_.load(std::memory_order_acquire)) {
            return *p;
        }
        std::lock_guard guard(load_mutex_);
        if (auto* p = pointer_.load(std::memory_order_acquire)) {
            return *p;
        }
        auto* fresh = new Slot;
        fresh->record = load_();
        pointer_.store(fresh, std::memory_order_release);
        return *fresh;
    }

    void reset()
    {
        std::lock_guard guard(load_mutex_);
        delete pointer_.exchange(nullptr);
    }

    Record get()
    {
        auto& s = slot();
        std::shared_lock lock(s.lock);
        return s.record;
    }

    // Replaces the record and stores it while the write lock is held; false
    // (and nothing stored) when the record is unchanged.
    bool set(Record record)
    {
        auto& s = slot();
        std::unique_lock lock(s.lock);
        if (record == s.record) {
            return false;
        }
        s.record = std::move(record);
        Record::store(s.record);
        return true;
    }

private:
    Record (*load_)();
    std::mutex load_mutex_;
    std::atomic<Slot*> pointer_{nullptr};
};

// The process-wide Config2 and its lock.
using Config2Cell = RecordCell<Config2>::Slot;
Config2Cell& config2_cell();

// Stores the trusted-device text while the caller already holds the
// Config2 write lock.
void set_trusted_devices_locked(Config2Cell& cell, std::vector<TrustedDevice> devices,
                                const std::string& sealed_json);

void reset_config_state();
void reset_config2_state();
void reset_local_state();
void reset_trusted_cache();
void reset_latencies();
void wait_for_key_pair_store();

} // namespace vesk_common::config
