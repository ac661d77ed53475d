#pragma once

#include "models/session/ffi.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

// The terminal sessions of one window, one per peer, shared by that peer's
// terminal tabs: each tab holds the session while it lives, and the last
// one to let go closes it. One per window, in its registry. Everything runs
// on the window's loop.
class TerminalConnectionManager {
public:
    explicit TerminalConnectionManager(engine::Engine& engine) : engine_(engine) {}

    // The peer's live session with one more holder, or a new terminal
    // session started with `start` (its peer and connection values; it is
    // made a terminal session), kept in the window's session objects as
    // "terminal_" + peer.
    std::shared_ptr<FFI> getConnection(const QString& peerId, const SessionStart& start);
    // One holder less; the last one closes the session without waiting.
    void releaseConnection(const QString& peerId);
    // The stored session, closed or not.
    std::shared_ptr<FFI> getExistingConnection(const QString& peerId) const;
    // A session is stored for the peer and it is not closed.
    bool hasConnection(const QString& peerId) const;
    int getTerminalCount(const QString& peerId) const;
    int connectionCount() const { return static_cast<int>(connections_.size()); }

private:
    engine::Engine& engine_;
    std::map<QString, std::shared_ptr<FFI>> connections_;
    std::map<QString, int> refCounts_;
};

} // namespace app
