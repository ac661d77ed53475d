/*
 * Answers channel calls that build a cursor from PNG bytes, show it on the engine's view, or
 * forget it. The handlers share one table, and the name ties the calls together: creating answers
 * it, and the other two look it up.
 */
#include "engine/plugins/cursorcraft.h"

#include "engine/channel_names.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace engine {

CursorcraftPlugin* CursorcraftPlugin::registerWith(PluginRegistrar* registrar)
{
    return new CursorcraftPlugin(*registrar);
}

CursorcraftPlugin::CursorcraftPlugin(PluginRegistrar& registrar) : QObject(&registrar), registrar_(registrar)
{
    MethodTable t;
    t[QStringLiteral("createCustomCursor")] = [this](const QVariant& a, const MethodResult& r) {
        const QVariantMap m = a.toMap();
        const QString name = m.value(QStringLiteral("name")).toString();
        const int width = m.value(QStringLiteral("width")).toInt();
        const int height = m.value(QStringLiteral("height")).toInt();
        // A missing or non-numeric size converts to 0 and is refused here. The lower bound also
        // keeps `width - 1` and `height - 1` valid as limits for the hotspot.
        if (name.isEmpty() || width <= 0 || height <= 0 || width > kMaxCursorSide || height > kMaxCursorSide) {
            r.error(QStringLiteral("bad_cursor"), QStringLiteral("a cursor needs a name and a size from 1 to %1")
                                                       .arg(kMaxCursorSide));
            return;
        }
        QImage image;
        if (!image.loadFromData(m.value(QStringLiteral("buffer")).toByteArray(), "PNG") || image.isNull()) {
            r.error(QStringLiteral("bad_cursor"), QStringLiteral("the cursor image is no PNG"));
            return;
        }
        // The requested size wins over the PNG's own: a 64x64 image asked for as 32x16 is squeezed
        // to fit.
        if (image.size() != QSize(width, height)) {
            image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Keeps the hotspot inside the image: with width 32, 40.2 rounds to 40 and is clamped to
        // 31, and a missing value becomes 0.
        const int hotX = qBound(0, qRound(m.value(QStringLiteral("hotX")).toDouble()), width - 1);
        const int hotY = qBound(0, qRound(m.value(QStringLiteral("hotY")).toDouble()), height - 1);
        cursors_.insert(name, QCursor(QPixmap::fromImage(image), hotX, hotY));
        r.success(name);
    };
    t[QStringLiteral("setCustomCursor")] = [this](const QVariant& a, const MethodResult& r) {
        const auto it = cursors_.constFind(a.toMap().value(QStringLiteral("name")).toString());
        auto* view = qobject_cast<QWidget*>(registrar_.view());
        // An unknown name or an absent view leaves the cursor as it is, and the call still
        // succeeds.
        if (it != cursors_.cend() && view) {
            view->setCursor(it.value());
        }
        r.success();
    };
    t[QStringLiteral("deleteCustomCursor")] = [this](const QVariant& a, const MethodResult& r) {
        // The view holds its own copy, so a cursor already showing stays until another is set.
        cursors_.remove(a.toMap().value(QStringLiteral("name")).toString());
        r.success();
    };
    serveMethods(registrar_.messenger(), channels::cursorcraft(), std::move(t));
}

} // namespace engine
