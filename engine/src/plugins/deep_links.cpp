#include "engine/plugins/deep_links.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

bool peerIs(const QLocalSocket* socket, uid_t uid)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        return false;
    }
    return cred.uid == uid;
}

} // namespace

bool isDeepLink(const QString& text, const QString& scheme)
{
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
    if (server_ && server_->isListening()) {
        server_->close(); // removes our socket file
    }
}

QString DeepLinkServer::defaultPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString dir = runtime.isEmpty() ? QStringLiteral("/tmp/pellora-%1").arg(::geteuid())
                                    : QString::fromLocal8Bit(runtime) + QStringLiteral("/pellora");
    return dir + QStringLiteral("/links");
}

bool DeepLinkServer::listen()
{
    const QString dir = QFileInfo(path_).absolutePath();
    const QByteArray native = QFile::encodeName(dir);
    ::mkdir(native.constData(), 0700);
    struct stat st{};
    // A folder another user made (or could write to) is not ours to listen in.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0) {
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(200)) {
        return false; // a live listener has it
    }
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &DeepLinkServer::accept);
    return server_->listen(path_);
}

void DeepLinkServer::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIs(socket, allowedUid_)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void DeepLinkServer::read(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLinkBytes + 2).trimmed();
        if (!line.isEmpty() && onLink_) {
            onLink_(QString::fromUtf8(line));
        }
    }
    if (socket->bytesAvailable() > kMaxLinkBytes) {
        socket->abort(); // a line this long is no link
    }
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
    const bool furtherWindow = !args.isEmpty() && args.first() == QLatin1String("multi_window");
    if (!args.isEmpty() && isDeepLink(args.first(), scheme)) {
        plugin->initialLink_ = args.first();
    }
    if (!furtherWindow) {
        QPointer<PluginRegistrar> owner(registrar);
        plugin->server_ = new DeepLinkServer(
            socketPath, ::geteuid(),
            [owner, scheme](const QString& link) {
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
        r.success(initialLink_.isEmpty() ? QVariant() : QVariant(initialLink_));
    };
    serveMethods(registrar_.messenger(), channels::deepLinks(), std::move(t));
}

bool sendDeepLink(const QString& socketPath, const QString& link)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(link.toUtf8() + '\n');
    const bool written = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return written;
}

} // namespace engine
