#include "services/theme/icon_pixmap.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <algorithm>

namespace app {
namespace {

// The device pixel ratio of a pixmap asked at `requested` (device-independent
// pixels) on a display of `displayRatio` that came out `actual` device pixels
// (the picture keeps its aspect ratio), as QIcon gives it.
qreal pixmapRatio(qreal displayRatio, const QSize& requested, const QSize& actual)
{
    const QSize target = requested * displayRatio;
    if ((actual.width() == target.width() && actual.height() <= target.height()) ||
        (actual.width() <= target.width() && actual.height() == target.height())) {
        return displayRatio;
    }
    const qreal scale = 0.5 * (qreal(actual.width()) / qreal(target.width()) +
                               qreal(actual.height()) / qreal(target.height()));
    return std::max(qreal(1.0), displayRatio * scale);
}

// Drawn as the SVG icon engine draws a file: at its own size scaled to fit
// `pixels`, keeping its aspect ratio, on a transparent ground.
QPixmap render(const QString& path, const QSize& pixels)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    QSize actual = renderer.defaultSize();
    if (!actual.isNull()) {
        actual.scale(pixels, Qt::KeepAspectRatio);
    }
    if (actual.isEmpty()) {
        return {};
    }
    QImage image(actual, QImage::Format_ARGB32_Premultiplied);
    image.fill(0x00000000);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap iconPixmap(const QString& path, const QSize& size)
{
    if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        return QIcon(path).pixmap(size);
    }
    if (size.isEmpty()) {
        return {};
    }
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QSize pixels = ratio > 1.0 ? size * ratio : size;
    const QString key = QStringLiteral("iconPixmap:%1:%2x%3").arg(path).arg(pixels.width()).arg(pixels.height());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = render(path, pixels);
        if (pixmap.isNull()) {
            return {};
        }
        QPixmapCache::insert(key, pixmap);
    }
    // The cache holds device pixels; the ratio belongs to the display asked for.
    pixmap.setDevicePixelRatio(ratio > 1.0 ? pixmapRatio(ratio, size, pixmap.size()) : 1.0);
    return pixmap;
}

} // namespace app
