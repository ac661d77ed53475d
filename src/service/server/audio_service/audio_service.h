#pragma once

#include <optional>
#include <string>

namespace service {

// The process-wide voice-call input device: none until first set.
void set_voice_call_input_device(std::optional<std::string> device);
std::optional<std::string> get_voice_call_input_device();

// Logs the notice that the audio service restarts.
void audio_restart_notice();

// For tests: back to none.
void reset_voice_call_input_device_for_tests();

} // namespace service
