/*
 * Keeps the pressed keys in a mutex-guarded set and turns what is left into key-up events at exit.
 * Input code reports presses and releases to held_keys(); fix_key_down_timeout_at_exit() then
 * drains that same set through one static ExitKeyRelease.
 */
#include "tapmoor/tapmoor.h"

#include "vesk_common/logging.h"

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace tapmoor {
namespace {

constexpr const char* input_service_target = "libpellora::server::input_service";

} // namespace

void HeldKeys::key_down(evhook::KeyCode code)
{
    std::lock_guard lock(mutex_);
    held_.insert(code);
}

void HeldKeys::key_up(evhook::KeyCode code)
{
    std::lock_guard lock(mutex_);
    held_.erase(code);
}

std::vector<evhook::KeyCode> HeldKeys::held() const
{
    std::lock_guard lock(mutex_);
    return {held_.begin(), held_.end()};
}

std::vector<evhook::KeyCode> HeldKeys::release_all(evhook::EventPoster& poster)
{
    std::vector<evhook::KeyCode> released;
    {
        // Copying and clearing under one lock means two concurrent callers cannot both release the
        // same key.
        std::lock_guard lock(mutex_);
        released.assign(held_.begin(), held_.end());
        held_.clear();
    }
    // Posted outside the lock: a poster may take its time or log.
    for (const auto code : released) {
        poster.post({code, false});
    }
    return released;
}

ExitKeyRelease::ExitKeyRelease(HeldKeys& keys, evhook::EventPoster& poster)
    : keys_(keys), poster_(poster)
{
}

bool ExitKeyRelease::run()
{
    // exchange sets the flag and reads its old value in one step, so exactly one of several racing
    // threads goes on.
    if (exiting_.exchange(true)) {
        return false;
    }
    auto logger = vesk_common::target_logger(input_service_target);
    logger->info("fix_key_down_timeout_at_exit");
    const auto held = keys_.held();
    if (!held.empty()) {
        logger->info("Releasing keys still held: {}", fmt::join(held, ", "));
    }
    keys_.release_all(poster_);
    return true;
}

HeldKeys& held_keys()
{
    static HeldKeys keys;
    return keys;
}

void fix_key_down_timeout_at_exit()
{
    // held_keys() is constructed first, so it is destroyed after this object, which refers to it.
    static ExitKeyRelease release(held_keys(), evhook::default_poster());
    release.run();
}

} // namespace tapmoor
