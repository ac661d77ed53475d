#pragma once

#include <QObject>

namespace engine {

class PluginRegistrar;

// The screen list: every screen with its frame, visible frame and scale factor.
class ScreenListPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "ScreenListPlugin";
    static ScreenListPlugin* registerWith(PluginRegistrar* registrar);

private:
    using QObject::QObject;
};

// Window geometry: the screens, and the frame and screen of the engine's own window.
class WindowSizePlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "WindowSizePlugin";
    static WindowSizePlugin* registerWith(PluginRegistrar* registrar);

private:
    using QObject::QObject;
};

} // namespace engine
