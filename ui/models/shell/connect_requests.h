#pragma once

#include "models/shell/connect_logic.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

class MultiWindowRequests;
class WindowRole;

// Launch links and connect requests: what the user typed, a link the program
// was started with or handed later, each becomes a session window the window
// layer opens (the main window's own, or through the main window). One per
// engine, in its registry.
class ConnectRequests : public QObject {
    Q_OBJECT
public:
    explicit ConnectRequests(engine::Engine& engine);
    ~ConnectRequests() override;

    void setMultiWindow(MultiWindowRequests* manager) { multiWindow_ = manager; }
    MultiWindowRequests* multiWindow() const { return multiWindow_; }
    // `unfocusScope` is the caller's focus scope: run once the request went
    // out, so the box that was typed in lets go of the keyboard.
    QFuture<void> connect(ConnectRequest request, std::function<void()> unfocusScope = {});
    QFuture<void> connectMainDesktop(const ConnectRequest& request);
    bool handleUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri = std::nullopt,
                       const QString& uriString = {});
    QFuture<bool> initUniLinks();
    void listenUniLinks(bool handleByGui = true);
    void setEnvTerminalAdmin();

private:
    QFuture<void> openSession(const SessionWindowRequest& request);

    engine::Engine& engine_;
    WindowRole& role_;
    MultiWindowRequests* multiWindow_ = nullptr;
};

} // namespace app
