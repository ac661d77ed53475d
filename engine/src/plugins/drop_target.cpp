/*
 * Turns drags of files over the engine's view into messages on the drop target channel. Once
 * registered, the plugin filters the view's events: an entering drag that carries URLs is accepted
 * and reported, and the moves, the leave and the drop are each reported under a method name of
 * their own. Messages about a position carry x and y in the view's coordinates; the drop adds the
 * local paths.
 */
#include "engine/plugins/drop_target.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace engine {

DropTargetPlugin* DropTargetPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new DropTargetPlugin(*registrar);
    plugin->watchView();
    return plugin;
}

DropTargetPlugin::DropTargetPlugin(PluginRegistrar& registrar) : QObject(&registrar), registrar_(registrar) {}

void DropTargetPlugin::watchView()
{
    // A view that is missing or is not a widget casts to null; the plugin then exists but reports
    // nothing.
    view_ = qobject_cast<QWidget*>(registrar_.view());
    if (view_) {
        view_->setAcceptDrops(true);
        view_->installEventFilter(this);
    }
}

void DropTargetPlugin::send(const QString& method, const QVariantMap& arguments)
{
    MethodChannel(registrar_.messenger(), channels::dropTarget()).invokeMethod(method, arguments);
}

bool DropTargetPlugin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_) {
        return QObject::eventFilter(watched, event);
    }
    const auto position = [](const QDropEvent* e) {
        const QPointF p = e->position();
        return QVariantMap{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}};
    };
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // Without URLs the event goes on to the view itself, unaccepted and unreported.
        if (!e->mimeData()->hasUrls()) {
            return false;
        }
        e->acceptProposedAction();
        send(QStringLiteral("entered"), position(e));
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        e->acceptProposedAction();
        send(QStringLiteral("updated"), position(e));
        return true;
    }
    case QEvent::DragLeave:
        send(QStringLiteral("exited"), {});
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        QVariantList files;
        for (const QUrl& url : e->mimeData()->urls()) {
            // Web links are left out here, so a drop of links alone still reports, with an empty
            // list.
            if (url.isLocalFile()) {
                files.append(url.toLocalFile());
            }
        }
        e->acceptProposedAction();
        QVariantMap args = position(e);
        args.insert(QStringLiteral("files"), files);
        send(QStringLiteral("performOperation"), args);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace engine
