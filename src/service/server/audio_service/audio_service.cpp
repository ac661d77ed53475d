/*
 * Keeps one voice-call device for the whole process behind a mutex and logs a restart notice when
 * it changes.
 */
#include "server/audio_service/audio_service.h"

#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace service {

namespace {

struct VoiceCallDevice {
    std::mutex lock;
    std::optional<std::string> device;
};

VoiceCallDevice& voice_call_device()
{
    static VoiceCallDevice cell;
    return cell;
}

} // namespace

void audio_restart_notice()
{
    vesk_common::target_logger("libpellora::server::audio_service")->info("restart the audio service, freezing now...");
}

void set_voice_call_input_device(std::optional<std::string> device)
{
    auto& cell = voice_call_device();
    {
        std::lock_guard guard(cell.lock);
        // Setting the same device again is silent. None and an empty string differ, so a first set
        // to "" still logs the notice.
        if (cell.device == device) {
            return;
        }
        cell.device = std::move(device);
    }
    // Called after the guard's scope has ended, so the lock is not held while logging.
    audio_restart_notice();
}

std::optional<std::string> get_voice_call_input_device()
{
    auto& cell = voice_call_device();
    std::lock_guard guard(cell.lock);
    return cell.device;
}

void reset_voice_call_input_device_for_tests()
{
    auto& cell = voice_call_device();
    std::lock_guard guard(cell.lock);
    cell.device.reset();
}

} // namespace service
