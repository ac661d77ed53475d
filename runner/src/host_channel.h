#pragma once

#include <functional>
#include <memory>

class QString;
class QWidget;

namespace engine {
class PluginRegistrar;
}

namespace runner {

// The microphone's authorisation: 1 usable, 0 not yet determined, -1 denied
// or no capture device.
class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    virtual int status() = 0;
    // Calls `done` once with the answer, possibly from another thread.
    virtual void request(std::function<void(bool granted)> done) = 0;
};

// On this platform access is not asked for: a capture device is usable when
// the multimedia layer lists one. That layer lives in a module beside the
// executable, loaded on the first question; a module that cannot be loaded
// answers as if there were no capture device.
inline constexpr const char* kMicrophoneModule = "harrowin_microphone";
std::shared_ptr<MicrophoneAccess> systemMicrophoneAccess();
std::shared_ptr<MicrophoneAccess> systemMicrophoneAccess(const QString& modulePath);

struct HostServices {
    std::function<void()> terminate;              // default: quit the application loop
    std::shared_ptr<MicrophoneAccess> microphone; // default: systemMicrophoneAccess()
};

// Opens the host channel on the registrar's messenger: "setWindowTheme"
// (the window of the registrar's view turns light or dark), "terminate",
// "canRecordAudio", "requestRecordAudio"; other methods are not implemented.
void installHostChannel(engine::PluginRegistrar& registrar, HostServices services);

// The palette a window gets for "setWindowTheme".
void applyAppearance(QWidget* window, bool dark);

} // namespace runner
