#pragma once

#include <QString>

#include <map>
#include <memory>

namespace app {

class FFI;

// The session objects of a window's pages by peer id, and whether a page's
// disposal ends its core session. One per window, in its registry.
class SessionObjects {
public:
    void put(const QString& peerId, std::shared_ptr<FFI> session) { sessions_[peerId] = std::move(session); }
    std::shared_ptr<FFI> find(const QString& peerId) const
    {
        const auto it = sessions_.find(peerId);
        return it == sessions_.end() ? nullptr : it->second;
    }
    // Removes the entry only while it is this session's: a newer page of the
    // same peer keeps its own.
    bool remove(const QString& peerId, const FFI* session)
    {
        const auto it = sessions_.find(peerId);
        if (it == sessions_.end() || it->second.get() != session) {
            return false;
        }
        sessions_.erase(it);
        return true;
    }

    // A tab handed to another window sets false under its peer just before
    // it closes; a missing entry means close.
    std::map<QString, bool> closeSessionOnDispose;
    // The camera pages' own marks, apart from the remote-desktop pages'.
    std::map<QString, bool> closeCameraSessionOnDispose;
    std::map<QString, bool>& closeOnDisposeOf(bool viewCamera)
    {
        return viewCamera ? closeCameraSessionOnDispose : closeSessionOnDispose;
    }

private:
    std::map<QString, std::shared_ptr<FFI>> sessions_;
};

} // namespace app
