#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QWidget;

namespace engine {

class Engine;
class EngineWindow;
class PluginRegistrar;
class WindowWatcher;
struct MethodCall;
class MethodResult;

// The multi-window plugin. Registered with the first window's engine, it is
// the process's keeper of further windows: it creates each one with an engine
// of its own that runs the same entry with "multi_window", the new id and the
// request text, carries out window operations by id, and routes calls between
// the engines (always queued: a window never runs inside another's call).
class WindowFleet : public QObject {
    Q_OBJECT
public:
    using WindowCreated = std::function<void(Engine& engine)>;

    static constexpr const char* kPluginKey = "WindowfleetPlugin";
    static WindowFleet* registerWith(PluginRegistrar* registrar);
    // Further windows go with the first one.
    ~WindowFleet() override;

    // Run for every further window before its engine starts (the host shell
    // registers its channel and plugins there).
    void setOnWindowCreated(WindowCreated callback) { onWindowCreated_ = std::move(callback); }

    // The engine of a window id (0 = the first window), or null.
    Engine* engineOf(qint64 id) const;
    EngineWindow* windowOf(qint64 id) const;
    QList<qint64> subWindowIds() const;
    // Whether the window's close button only reports the close to its
    // engine (a session window asks for that once its page is in).
    bool preventsClose(qint64 id) const;

private:
    explicit WindowFleet(Engine& mainEngine, QObject* parent);

    void attach(Engine& engine);
    qint64 createWindow(const QString& request);
    void windowCall(const MethodCall& call, const MethodResult& result);
    void interWindowCall(Engine& caller, const MethodCall& call, const MethodResult& result);
    void sendWindowEvent(qint64 id, const QString& eventName);

    struct Entry {
        QPointer<EngineWindow> window;
        WindowWatcher* watcher = nullptr;
    };

    Engine& main_;
    std::map<qint64, Entry> windows_;
    qint64 nextId_ = 1;
    WindowCreated onWindowCreated_;
};

} // namespace engine
