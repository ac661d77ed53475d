#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace engine {

class PluginRegistrar;
class WindowWatcher;

// The main-window manager: operations on the first window of the process and
// its window events. The window stays hidden at launch until the user
// interface asks for "show" (the host shell's window consults keepsHidden()
// each time it is ordered on screen).
class WindowManagerPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "WindowManagerPlugin";
    static WindowManagerPlugin* registerWith(PluginRegistrar* registrar);

    bool keepsHidden() const { return hiddenAtLaunch_; }

private:
    explicit WindowManagerPlugin(PluginRegistrar& registrar);
    QWidget* window() const;
    WindowWatcher* watcher();
    void serve();

    PluginRegistrar& registrar_;
    bool hiddenAtLaunch_ = true;
    QPointer<WindowWatcher> watcher_;
};

} // namespace engine
