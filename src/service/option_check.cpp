/*
 * Compares selected options before and after a store. The constructor takes the old values and the
 * destructor reads them again, so the object must be built before the store and destroyed after
 * it.
 */
#include "option_check.h"

#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service/audio_service.h"
#include "vesk_common/config.h"

namespace service {

using vesk_common::config::Config;
using vesk_common::config::read_option;

OptionRestartCheck::OptionRestartCheck()
    : stop_service_(read_option("stop-service")),
      rendezvous_servers_(Config::get_rendezvous_servers()),
      audio_input_(read_option("audio-input")),
      voice_call_input_(read_option("voice-call-input")),
      allow_websocket_(read_option("allow-websocket")),
      api_server_(read_option("api-server"))
{
}

OptionRestartCheck::~OptionRestartCheck()
{
    // Read one at a time and stop at the first difference: one notice per
    // store, however many of these changed.
    if (read_option("stop-service") != stop_service_ || Config::get_rendezvous_servers() != rendezvous_servers_ ||
        read_option("allow-websocket") != allow_websocket_ || read_option("api-server") != api_server_) {
        rendezvous_restart();
    }
    // Independent of the voice-call check: when both inputs changed, the notice is logged here and
    // once more by set_voice_call_input_device if its device differs.
    if (read_option("audio-input") != audio_input_) {
        audio_restart_notice();
    }
    if (auto voice = read_option("voice-call-input"); voice != voice_call_input_) {
        set_voice_call_input_device(std::move(voice));
    }
}

} // namespace service
