#pragma once

#include <string>
#include <vector>

namespace service {

// The options whose change must take effect beyond the stored value, read
// before a store; the comparison and its effects run when it goes.
class OptionRestartCheck {
public:
    OptionRestartCheck();
    ~OptionRestartCheck();
    OptionRestartCheck(const OptionRestartCheck&) = delete;
    OptionRestartCheck& operator=(const OptionRestartCheck&) = delete;

private:
    std::string stop_service_;
    std::vector<std::string> rendezvous_servers_;
    std::string audio_input_;
    std::string voice_call_input_;
    std::string allow_websocket_;
    std::string api_server_;
};

} // namespace service
