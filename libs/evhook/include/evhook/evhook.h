#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace evhook {

// A virtual key code as the input side of a session names it.
using KeyCode = std::uint16_t;

struct KeyEvent {
    KeyCode code = 0;
    bool down = false;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Where keyboard events are posted. A platform with an input system posts
// them there; tests and platforms without one use RecordingPoster.
class EventPoster {
public:
    virtual ~EventPoster() = default;
    virtual void post(const KeyEvent& event) = 0;
};

// This machine has no input system the service could post to, so an event
// is recorded and logged as what would have been posted. Thread-safe.
class RecordingPoster final : public EventPoster {
public:
    explicit RecordingPoster(std::string log_target = "evhook");
    void post(const KeyEvent& event) override;
    std::vector<KeyEvent> posted() const;

private:
    std::string log_target_;
    mutable std::mutex mutex_;
    std::vector<KeyEvent> posted_;
};

// The process-wide poster of this platform (a RecordingPoster here).
EventPoster& default_poster();

} // namespace evhook
