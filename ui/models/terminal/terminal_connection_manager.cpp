/*
 * Shares one terminal session among a peer's tabs by counting its holders. connections_ and
 * refCounts_ gain and lose a peer's entry together, and the window's SessionObjects holds the
 * session under a matching key. Each getConnection needs one releaseConnection, and the release
 * that finds no other holder takes the session out of all three places and starts its close.
 */
#include "models/terminal/terminal_connection_manager.h"

#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/session_objects.h"
#include "models/base/future_coroutine.h"

namespace app {
namespace {

void logManager(const QString& line)
{
    qCDebug(lcSession).noquote() << QStringLiteral("[TerminalConnectionManager] ") + line;
}

// Both put and remove build their key here, so they agree: peer "42" gives "terminal_42".
QString registryKey(const QString& peerId)
{
    return QStringLiteral("terminal_") + peerId;
}

} // namespace

// A closed session counts as absent and is replaced, with the count starting again at 1. For a
// live one `args` is not used: the session keeps the values it was first started with.
std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const QString& peerId, const SessionStart& args)
{
    const auto existing = connections_.find(peerId);
    if (existing == connections_.end() || existing->second->closed()) {
        logManager(QStringLiteral("Creating new terminal connection for peer ") + peerId);
        auto session = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine_);
        // A copy, so the caller's values stay untouched while the peer and the terminal flag are
        // overridden.
        SessionStart start = args;
        start.id = peerId;
        start.isTerminal = true;
        session->start(start);
        session->ffiModel().updateEventListener(session->sessionId(), peerId);
        // Recorded after start has returned; if start throws, both maps stay as they were.
        connections_[peerId] = session;
        refCounts_[peerId] = 1;
        engine_.registry().get<SessionObjects>().put(registryKey(peerId), session);
        logManager(QStringLiteral("New connection created. Total connections: %1").arg(connections_.size()));
        return session;
    }
    const int count = ++refCounts_[peerId];
    logManager(QStringLiteral("Reusing existing connection for peer %1. Reference count: %2").arg(peerId).arg(count));
    return existing->second;
}

// With two tabs the first release takes the count from 2 to 1 and returns; the second finds 1 and
// closes. A peer without a session is just logged.
void TerminalConnectionManager::releaseConnection(const QString& peerId)
{
    const auto counted = refCounts_.find(peerId);
    const int count = counted == refCounts_.end() ? 0 : counted->second;
    logManager(QStringLiteral("Releasing connection for peer %1. Current ref count: %2").arg(peerId).arg(count));
    if (count > 1) {
        counted->second = count - 1;
        logManager(QStringLiteral("Connection still in use. New ref count: %1").arg(count - 1));
        return;
    }
    const auto it = connections_.find(peerId);
    if (it == connections_.end()) {
        return;
    }
    logManager(QStringLiteral("Closing connection for peer %1 (last reference)").arg(peerId));
    // Moved out first so the session survives the erase. The entries are gone before the close
    // begins, so a getConnection meanwhile starts a new session instead of joining the closing
    // one.
    std::shared_ptr<FFI> session = std::move(it->second);
    connections_.erase(it);
    refCounts_.erase(peerId);
    engine_.registry().get<SessionObjects>().remove(registryKey(peerId), session.get());
    // Not waited for; the session object lives until its close is done (the
    // wait holds it, so it cannot go first).
    FFI* closing = session.get();
    coro::onResult(closing, closing->close(), [session] {}, [session](const QString&) {});
}

// May return a session for which hasConnection is false, as closed ones stay stored until released
// or replaced.
std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString& peerId) const
{
    const auto it = connections_.find(peerId);
    return it == connections_.end() ? nullptr : it->second;
}

bool TerminalConnectionManager::hasConnection(const QString& peerId) const
{
    const auto it = connections_.find(peerId);
    return it != connections_.end() && !it->second->closed();
}

int TerminalConnectionManager::getTerminalCount(const QString& peerId) const
{
    const auto it = refCounts_.find(peerId);
    return it == refCounts_.end() ? 0 : it->second;
}

} // namespace app
