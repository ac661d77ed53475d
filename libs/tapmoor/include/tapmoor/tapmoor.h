#pragma once

#include "evhook/evhook.h"

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace tapmoor {

// The keys this process has posted down and not yet up. Whoever injects key
// input records it here, so that the keys can be let go when the process
// ends instead of staying stuck on the console. Thread-safe.
class HeldKeys {
public:
    void key_down(evhook::KeyCode code);
    void key_up(evhook::KeyCode code);
    std::vector<evhook::KeyCode> held() const;

    // Posts a key-up for every held key (in key-code order), forgets them
    // and returns the codes released.
    std::vector<evhook::KeyCode> release_all(evhook::EventPoster& poster);

private:
    mutable std::mutex mutex_;
    std::set<evhook::KeyCode> held_;
};

// The once-only release of held keys before the process exits. The first
// call logs "fix_key_down_timeout_at_exit", then logs the keys it lets go
// and posts their key-ups; every later call does nothing.
class ExitKeyRelease {
public:
    ExitKeyRelease(HeldKeys& keys, evhook::EventPoster& poster);

    // True when this call did the release.
    bool run();
    bool exiting() const { return exiting_.load(); }

private:
    HeldKeys& keys_;
    evhook::EventPoster& poster_;
    std::atomic<bool> exiting_{false};
};

// The process-wide held keys and their release, posted through
// evhook::default_poster().
HeldKeys& held_keys();
void fix_key_down_timeout_at_exit();

} // namespace tapmoor
