/*
 * Carries links from one process to another over a Unix socket and on to the user interface. The
 * sender writes one line; the server checks who connected, splits the bytes into lines and hands
 * each to a callback, which the plugin turns into an "onLink" call if the scheme fits. Socket
 * notifiers drive the server, so it needs a running event loop. A link given as the engine's first
 * argument skips the socket: it is stored and answered when asked for.
 */
#include "engine/plugins/deep_links.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace engine {

// One accepted connection. A line may arrive in several reads, so bytes without a newline yet wait
// in `pending`.
struct DeepLinkServer::Client {
    QSocketNotifier* notifier = nullptr;
    QByteArray pending;
};

namespace {

// The kernel supplies these credentials, so the peer cannot simply claim another uid. A failed or
// short answer counts as no match.
bool peerIs(int fd, uid_t uid)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        return false;
    }
    return cred.uid == uid;
}

std::optional<sockaddr_un> addressOf(const QByteArray& native)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Using >= leaves a byte for the terminating zero, which the zeroed struct supplies: with
    // Linux's 108-byte sun_path, the longest path accepted is 107 bytes.
    if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof(addr.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    return addr;
}

// A connected stream socket to `native`, or -1. A Unix-socket connect either
// succeeds or fails at once, so no time-out is needed for it.
int connectTo(const QByteArray& native)
{
    const auto addr = addressOf(native);
    if (!addr) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool isDeepLink(const QString& text, const QString& scheme)
{
    // An empty `scheme` accepts a link of any scheme, but text without one, such as "chat/1", is
    // never a link.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() &&
           (scheme.isEmpty() || url.scheme().compare(scheme, Qt::CaseInsensitive) == 0);
}

DeepLinkServer::DeepLinkServer(QString path, uid_t allowedUid, std::function<void(const QString&)> onLink,
                               QObject* parent)
    : QObject(parent), path_(std::move(path)), allowedUid_(allowedUid), onLink_(std::move(onLink))
{
}

DeepLinkServer::~DeepLinkServer()
{
    // drop() erases the entry, so the loop takes the first one afresh each time instead of
    // advancing an iterator.
    while (!clients_.empty()) {
        drop(clients_.begin()->first);
    }
    // Only a server that finished listen() has a descriptor here, so one that failed does not
    // remove another listener's socket file.
    if (listenFd_ >= 0) {
        delete listenNotifier_;
        ::close(listenFd_);
        ::unlink(QFile::encodeName(path_).constData()); // our own socket file
    }
}

QString DeepLinkServer::defaultPath()
{
    // For uid 1000 without the variable this gives /tmp/pellora-1000/links; with /run/user/1000 it
    // gives /run/user/1000/pellora/links.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString dir = runtime.isEmpty() ? QStringLiteral("/tmp/pellora-%1").arg(::geteuid())
                                    : QString::fromLocal8Bit(runtime) + QStringLiteral("/pellora");
    return dir + QStringLiteral("/links");
}

bool DeepLinkServer::listen()
{
    if (listenFd_ >= 0) {
        return true;
    }
    const QString dir = QFileInfo(path_).absolutePath();
    // The result of mkdir is ignored because the folder may already exist; the checks after it
    // decide. lstat does not follow a symbolic link, so a link in the folder's place is refused,
    // and mode 0755 passes while 0775 does not.
    const QByteArray nativeDir = QFile::encodeName(dir);
    ::mkdir(nativeDir.constData(), 0700);
    struct stat st{};
    // A folder another user made (or could write to) is not ours to listen in.
    if (::lstat(nativeDir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path_);
    const auto addr = addressOf(native);
    if (!addr) {
        return false;
    }
    // Must come before the unlink below: removing a live server's file would leave it listening
    // where no sender could reach it.
    if (const int probe = connectTo(native); probe >= 0) {
        ::close(probe);
        return false; // a live listener has it
    }
    // What is left at the path (a dead process's socket) is replaced; the
    // folder is the user's own, checked above.
    if (::lstat(native.constData(), &st) == 0 && (S_ISDIR(st.st_mode) || ::unlink(native.constData()) != 0)) {
        return false;
    }
    // Non-blocking, because accept() loops until the queue is empty and would otherwise hang on
    // its last round.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        ::close(fd);
        return false;
    }
    // The socket is the user's alone; connections that still slip in before
    // this are refused by the peer check.
    if (::chmod(native.constData(), 0600) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(native.constData());
        return false;
    }
    // Set only after every step succeeded, since the destructor and a repeated listen() take it as
    // proof of a working socket.
    listenFd_ = fd;
    listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listenNotifier_, &QSocketNotifier::activated, this, &DeepLinkServer::accept);
    return true;
}

void DeepLinkServer::accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return; // EAGAIN: none left; anything else: try again on the next notice
        }
        if (!peerIs(fd, allowedUid_)) {
            ::close(fd); // closed unread
            continue;
        }
        auto client = std::make_unique<Client>();
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client->notifier, &QSocketNotifier::activated, this, [this, fd] { read(fd); });
        clients_.emplace(fd, std::move(client));
        // Picks up bytes that are already waiting. The client must be in the map by now, as read()
        // finds it there by descriptor.
        read(fd);
    }
}

void DeepLinkServer::read(int fd)
{
    const auto it = clients_.find(fd);
    if (it == clients_.end()) {
        return;
    }
    Client& client = *it->second;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            client.pending.append(buffer, static_cast<qsizetype>(n));
            // Caps the buffer: the limit is 2 * (8192 + 2) = 16388 bytes, and one read can pass it
            // by at most 4096. Bytes left in the socket trigger the notifier again.
            if (client.pending.size() > 2 * (kMaxLinkBytes + 2)) {
                break; // checked below, before more is read
            }
            continue;
        }
        // Zero means the peer closed. EAGAIN only means nothing more for now, so the connection
        // stays open.
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ended = true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    // The handler may end this server: take the lines out before calling it.
    QList<QByteArray> lines;
    for (qsizetype eol; (eol = client.pending.indexOf('\n')) >= 0;) {
        // `eol` counts the bytes before the newline, so 8193 passes and 8194 does not. The extra
        // byte leaves room for a carriage return, which trimmed() takes off.
        if (eol > kMaxLinkBytes + 1) {
            break;
        }
        lines.append(client.pending.left(eol).trimmed());
        client.pending.remove(0, eol + 1);
    }
    // Tells apart the two ways the loop can stop: at an overlong line, or with no newline left. In
    // the second case the unfinished rest may already be too long.
    const qsizetype eol = client.pending.indexOf('\n');
    const bool overlong = eol > kMaxLinkBytes + 1 || (eol < 0 && client.pending.size() > kMaxLinkBytes);
    if (overlong || ended) {
        // `client` dangles after this, so only `lines` is used from here on. Complete lines are
        // still delivered, but an unfinished one is lost: "a\nb" followed by a close yields just
        // "a".
        drop(fd); // a line this long is no link; a closed peer sends no more
    }
    QPointer<DeepLinkServer> alive(this);
    // A copy, so the callable outlives the member if the handler deletes the server while it runs.
    const auto onLink = onLink_;
    for (const QByteArray& line : lines) {
        if (!alive) {
            return;
        }
        if (!line.isEmpty() && onLink) {
            onLink(QString::fromUtf8(line));
        }
    }
}

void DeepLinkServer::drop(int fd)
{
    const auto it = clients_.find(fd);
    if (it == clients_.end()) {
        return;
    }
    // The notifier goes before the descriptor is closed, so it never watches a number the system
    // may hand out again.
    delete it->second->notifier;
    clients_.erase(it);
    ::close(fd);
}

DeepLinkPlugin* DeepLinkPlugin::registerWith(PluginRegistrar* registrar)
{
    return registerWith(registrar, DeepLinkServer::defaultPath(), QLatin1String(kDeepLinkScheme));
}

DeepLinkPlugin* DeepLinkPlugin::registerWith(PluginRegistrar* registrar, const QString& socketPath,
                                             const QString& scheme)
{
    auto* plugin = new DeepLinkPlugin(*registrar, scheme);
    const QStringList& args = registrar->engine().arguments();
    // A further window has this marker as its first argument. It has no scheme, so such a window
    // gets no initial link either.
    const bool furtherWindow = !args.isEmpty() && args.first() == QLatin1String("multi_window");
    if (!args.isEmpty() && isDeepLink(args.first(), scheme)) {
        plugin->initialLink_ = args.first();
    }
    if (!furtherWindow) {
        QPointer<PluginRegistrar> owner(registrar);
        plugin->server_ = new DeepLinkServer(
            socketPath, ::geteuid(),
            [owner, scheme](const QString& link) {
                // The server passes on any non-empty line, so the scheme is checked here.
                if (owner && isDeepLink(link, scheme)) {
                    MethodChannel(owner->messenger(), channels::deepLinks())
                        .invokeMethod(QStringLiteral("onLink"), link);
                }
            },
            plugin);
        // Without the socket (another process of ours has it) only the initial link serves.
        plugin->server_->listen();
    }
    return plugin;
}

DeepLinkPlugin::DeepLinkPlugin(PluginRegistrar& registrar, const QString& scheme)
    : QObject(&registrar), registrar_(registrar), scheme_(scheme)
{
    MethodTable t;
    t[QStringLiteral("getInitialLink")] = [this](const QVariant&, const MethodResult& r) {
        // Read at call time, because registerWith() fills the field after the constructor has
        // installed this handler.
        r.success(initialLink_.isEmpty() ? QVariant() : QVariant(initialLink_));
    };
    serveMethods(registrar_.messenger(), channels::deepLinks(), std::move(t));
}

// True means the whole line was handed to the socket, not that the listener accepted or acted on
// it.
bool sendDeepLink(const QString& socketPath, const QString& link)
{
    const int fd = connectTo(QFile::encodeName(socketPath));
    if (fd < 0) {
        return false;
    }
    const QByteArray data = link.toUtf8() + '\n';
    qsizetype sent = 0;
    while (sent < data.size()) {
        // A listener that stops reading must not hold this process for long.
        pollfd p{fd, POLLOUT, 0};
        // Gives up after 1000 ms without room to write, or when poll fails. The time starts again
        // for each wait.
        if (::poll(&p, 1, 1000) <= 0) {
            break;
        }
        // MSG_NOSIGNAL turns a vanished listener into an error instead of a SIGPIPE that would end
        // the process. A send may take only part of the data, so `sent` marks where the next one
        // continues.
        const ssize_t n =
            ::send(fd, data.constData() + sent, static_cast<std::size_t>(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
    }
    ::close(fd);
    return sent == data.size();
}

} // namespace engine
