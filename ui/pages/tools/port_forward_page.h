#pragma once

#include "models/session/ffi.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class FFI;
class OverlayLayer;

// One saved tunnel: a local port forwarded to a host and port reached from
// the peer's side.
struct PortForwardEntry {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForwardEntry&) const = default;
};

// A port-forward session with one peer. In tunnel mode a table of the peer's
// saved tunnels with a row that adds one; in RDP mode one row that opens the
// peer's remote-desktop-protocol service. The saved tunnels are read from
// the peer's stored record when the page starts and after each add or
// remove, never in RDP mode. The session lives as long as the page.
class PortForwardPage : public QWidget {
    Q_OBJECT
public:
    // The peer and connection values of `start`, in RDP mode with its `isRdp`.
    PortForwardPage(engine::Engine& engine, const SessionStart& start, QWidget* parent = nullptr);
    ~PortForwardPage() override;

    FFI& session() { return *session_; }
    const QList<PortForwardEntry>& tunnels() const { return tunnels_; }

    // A port field's text as it stays: a port 0 to 65535 without leading
    // zeros, else nothing.
    static QString checkedPort(const QString& text);

signals:
    // The tunnel list was replaced.
    void tunnelsChanged();
    // An add or remove finished; `error` is empty on success.
    void requestFinished(const QString& error);

private:
    void refreshTunnelConfig();
    void addTunnel();
    void removeTunnel(int localPort);
    QWidget* buildPrompt();
    QWidget* buildTunnelTable();
    QWidget* buildRdpTable();
    // The column titles, with "Action" in tunnel mode.
    void addHeader(QWidget* header, bool withAction);
    void rebuildRows();
    // The failure of the last add or remove under the add row; an empty
    // text hides it.
    void showFailure(const QString& error);

    engine::Engine& engine_;
    SessionStart start_;
    std::shared_ptr<FFI> session_;
    QPointer<OverlayLayer> overlay_;
    QList<PortForwardEntry> tunnels_;
    QWidget* prompt_ = nullptr;
    QLineEdit* localPort_ = nullptr;
    QLineEdit* remoteHost_ = nullptr;
    QLineEdit* remotePort_ = nullptr;
    QLabel* failure_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

} // namespace app
