#pragma once

#include "models/base/observable.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

// Per-window state that pages share; one per engine, in its registry.
class StateGlobal : public QObject {
    Q_OBJECT
public:
    explicit StateGlobal(engine::Engine& engine) : engine_(engine) {}

    qint64 windowId() const { return windowId_; }
    void setWindowId(qint64 id) { windowId_ = id; }
    const QString& updateUrl() const { return updateUrl_; }
    void setUpdateUrl(const QString& url);

    // Asks the core `delayMs` from now whether a newer version is out; the
    // answer arrives as the "check_software_update_finish" event and becomes
    // the update URL. Custom clients never ask.
    void checkForUpdate(int delayMs = 1000);
    // Why the last update check could not be asked; empty when it was.
    ObservableText& updateCheckError() { return updateCheckError_; }

    // Has the core start watching the connection to the rendezvous server.
    // Completes once the core answered, also when it failed: the failure is
    // kept in connectStatusError.
    QFuture<void> checkConnectStatus();
    ObservableText& connectStatusError() { return connectStatusError_; }

    // The window's input source. Cached: the core is asked only when nothing
    // is cached yet or when `force` is set.
    QString getInputSource(bool force = false);
    // Stores the input source in the core, then caches the core's answer.
    QFuture<void> setInputSource(QUuid sessionId, QString value);

    // Full screen, maximized and the window's edges.
    ObservableBool fullscreen;
    bool isMinimized = false;
    ObservableBool isMaximized;
    ObservableBool showTabBar{true};
    double resizeEdgeSize = 5;
    double windowBorderWidth = 1;
    ObservableBool isFocused;
    ObservableBool isPortrait;
    int tabBarHeight() const { return fullscreen.value() ? 0 : 28; }
    // Nothing when unchanged; `procWnd` also has the native window follow.
    void setFullscreen(bool value, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    double refreshResizeEdgeSize();
    void setMaximized(bool value);

    // The rendezvous connection's state as the home page polls it.
    enum class SvcStatus { notReady, connecting, ready };
    SvcStatus svcStatus = SvcStatus::notReady;
    int videoConnCount = 0;

    // The last choice of the resolution menu per peer and display.
    void setLastResolutionGroupValue(const QString& peerId, int display, const std::optional<QString>& value);
    std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
    void resetLastResolutionGroupValues(const QString& peerId);

signals:
    void updateUrlChanged(const QString& url);

private:
    void setFailure(ObservableText& error, const QString& what, const QString& failure);

    engine::Engine& engine_;
    // None until a session window's start-up gives it (0 is the main
    // window); every reader runs in a session window after that step.
    qint64 windowId_ = -1;
    QString updateUrl_;
    QString inputSource_;
    ObservableText updateCheckError_;
    ObservableText connectStatusError_;
    QMap<QString, QMap<int, std::optional<QString>>> lastResolutionGroupValues_;
};

// Whether the window turns the toolkit's key events into core calls itself.
bool isInputSourceGui(engine::Engine& engine);

} // namespace app
