#include "widgets/tabs/tab_icons.h"

#include "services/theme/icon_pixmap.h"

#include <QColor>
#include <QPainter>
#include <QPixmapCache>

namespace app {

QPixmap tintedIcon(const QString& resource, int size, quint32 argb)
{
    // A selection repaints two tabs; drawing their SVGs again each time
    // costs more than the rest of the selection together.
    const QString cacheKey = QStringLiteral("tabIcon:%1:%2:%3").arg(resource).arg(size).arg(argb, 8, 16);
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached)) {
        return cached;
    }
    const QPixmap shape = iconPixmap(resource, QSize(size, size));
    QPixmap out(shape.isNull() ? QSize(size, size) : shape.size());
    out.fill(Qt::transparent);
    if (!shape.isNull()) {
        QPainter p(&out);
        p.drawPixmap(0, 0, shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), QColor::fromRgba(argb));
    }
    QPixmapCache::insert(cacheKey, out);
    return out;
}

} // namespace app
