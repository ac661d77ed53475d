#pragma once

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace engine {

class PluginRegistrar;

// Receives links on a local socket, one per line. Only connections from
// `allowedUid` (the user's own, checked with SO_PEERCRED) are read; others are
// closed unread. The socket is made private to the user as well.
class DeepLinkServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLinkBytes = 8192;

    DeepLinkServer(QString path, uid_t allowedUid, std::function<void(const QString&)> onLink,
                   QObject* parent = nullptr);
    ~DeepLinkServer() override;

    // Binds the socket. Fails (false) while another live listener holds it;
    // a stale socket left by a dead process is replaced.
    bool listen();
    const QString& path() const { return path_; }

    // The default socket of this user: in XDG_RUNTIME_DIR when set, else in a
    // private folder under /tmp.
    static QString defaultPath();

private:
    struct Client;
    void accept();
    void read(int fd);
    void drop(int fd);

    QString path_;
    uid_t allowedUid_;
    std::function<void(const QString&)> onLink_;
    // Plain sockets rather than the network module: that module and its
    // libraries would load with every start for this one socket.
    int listenFd_ = -1;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::map<int, std::unique_ptr<Client>> clients_;
};

// Deep links: the initial link from the engine's arguments ("getInitialLink"),
// and later links pushed to the user interface as "onLink". Only the first
// window of a process listens for later links.
class DeepLinkPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "DeepLinkPlugin";
    static DeepLinkPlugin* registerWith(PluginRegistrar* registrar);
    // For tests and other launchers: a chosen socket path and scheme.
    static DeepLinkPlugin* registerWith(PluginRegistrar* registrar, const QString& socketPath,
                                        const QString& scheme);

    const QString& initialLink() const { return initialLink_; }
    DeepLinkServer* server() const { return server_; }

private:
    DeepLinkPlugin(PluginRegistrar& registrar, const QString& scheme);

    PluginRegistrar& registrar_;
    QString scheme_;
    QString initialLink_;
    DeepLinkServer* server_ = nullptr;
};

// Sends one link to a running listener; false when none answers.
bool sendDeepLink(const QString& socketPath, const QString& link);

// The product's link scheme, and whether a text is a link of `scheme`.
inline constexpr const char* kDeepLinkScheme = "pellora";
bool isDeepLink(const QString& text, const QString& scheme);

} // namespace engine
