/*
 * Routes a file drop from the engine's method channel to one registered widget. The handler set in
 * the constructor unpacks the call and passes it to drop(), which turns view coordinates into
 * screen coordinates and runs the callback of the first visible area, in the order of add(), that
 * contains the point.
 */
#include "widgets/base/drop_areas.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QWidget>

namespace app {

DropAreas::DropAreas(engine::Engine& engine) : engine_(engine)
{
    // The handler captures `this` and outlives the temporary channel object, so the destructor has
    // to replace it with an empty one.
    engine::MethodChannel(engine_.messenger(), engine::channels::dropTarget())
        .setMethodCallHandler([this](const engine::MethodCall& call, const engine::MethodResult& result) {
            // Answered before the method name is checked, so other methods get a success reply
            // too.
            result.success();
            if (call.method != QLatin1String("performOperation")) {
                return;
            }
            const QVariantMap args = call.arguments.toMap();
            drop(QPointF(args.value(QStringLiteral("x")).toDouble(), args.value(QStringLiteral("y")).toDouble()),
                 args.value(QStringLiteral("files")).toStringList());
        });
}

DropAreas::~DropAreas()
{
    engine::MethodChannel(engine_.messenger(), engine::channels::dropTarget()).setMethodCallHandler({});
}

void DropAreas::add(QWidget* area, OnDrop onDrop)
{
    // Destroyed widgets leave null entries behind, which stay until the next add() removes them.
    std::erase_if(areas_, [](const Area& a) { return a.widget.isNull(); });
    areas_.push_back({area, std::move(onDrop)});
}

void DropAreas::drop(const QPointF& at, const QStringList& paths)
{
    auto* view = qobject_cast<QWidget*>(engine_.view());
    if (!view || paths.isEmpty()) {
        return;
    }
    const QPoint global = view->mapToGlobal(at.toPoint());
    for (const Area& area : areas_) {
        // A hidden tab's page is no target, though it lies under the same point.
        if (area.widget && area.widget->isVisible() && area.widget->rect().contains(area.widget->mapFromGlobal(global))) {
            // The handler may add or drop areas.
            const OnDrop onDrop = area.onDrop;
            onDrop(paths);
            return;
        }
    }
}

} // namespace app
