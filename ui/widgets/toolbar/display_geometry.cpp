/*
 * Arithmetic and parsing behind the monitor map, the window fitting and the resolution choice;
 * results depend on the arguments alone, and no state is kept. Input that cannot be used gives
 * nullopt or false instead of a default. canAdjustWindow tells whether the display fits and
 * adjustedWindowFrame computes the frame, both measuring against the whole screen in full screen
 * and against its usable part otherwise.
 */
#include "widgets/toolbar/display_geometry.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace app::toolbar {

std::optional<MonitorMap> monitorMap(const QList<DisplayBox>& displays, const std::optional<QRectF>& bounds)
{
    // A rectangle without width or height would scale every box by infinity.
    if (!bounds || !(bounds->width() > 0) || !(bounds->height() > 0)) {
        return std::nullopt;
    }
    const QRectF r = *bounds;
    // The boxes take three quarters of the map's height and m is the margin on each side. For
    // bounds of 3840 by 1080, f is about 0.0222 and m is 4, so the map is about 93.3 wide and 32
    // high.
    const double f = monitorMapHeight / r.height() * 0.75;
    const double m = (monitorMapHeight - r.height() * f) * 0.5;
    MonitorMap map;
    map.size = QSizeF(r.width() * f + 2 * m, r.height() * f + 2 * m);
    for (const DisplayBox& d : displays) {
        // Only a scale above 1 shrinks a box: 3840 at scale 2 counts as 1920, while at 0.5 it
        // stays 3840. The position is not divided.
        const double s = d.scale > 1 ? d.scale : 1;
        const double w = std::trunc(d.width / s);
        const double h = std::trunc(d.height / s);
        // Subtracting the bounds' corner brings displays with negative positions into the map: x
        // of -1920 with a left bound of -1920 lands at m.
        map.boxes.append(QRectF((d.x - r.left()) * f + m, (d.y - r.top()) * f + m, w * f, h * f));
    }
    return map;
}

std::optional<ScreenRecord> parseScreenRecord(const QString& answer)
{
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const auto rect = [&o](const char* name) -> std::optional<QRectF> {
        // A missing or mistyped rectangle becomes an empty object here, whose members then fail
        // the number checks, so it ends as none too.
        const QJsonObject r = o.value(QLatin1String(name)).toObject();
        const QJsonValue l = r.value(QStringLiteral("l")), t = r.value(QStringLiteral("t")),
                         rt = r.value(QStringLiteral("r")), b = r.value(QStringLiteral("b"));
        if (!l.isDouble() || !t.isDouble() || !rt.isDouble() || !b.isDouble()) {
            return std::nullopt;
        }
        // Built from two corners, so l of 10 and r of 110 give a width of 100.
        return QRectF(QPointF(l.toDouble(), t.toDouble()), QPointF(rt.toDouble(), b.toDouble()));
    };
    const auto frame = rect("frame");
    const auto visible = rect("visibleFrame");
    const QJsonValue scale = o.value(QStringLiteral("scaleFactor"));
    if (!frame || !visible || !scale.isDouble()) {
        return std::nullopt;
    }
    return ScreenRecord{*frame, *visible, scale.toDouble()};
}

bool canAdjustWindow(const AdjustFacts& facts)
{
    if (facts.viewStyle != QStringLiteral("original") || facts.remoteTabs != 1 || !facts.screen) {
        return false;
    }
    const QRectF area = facts.fullscreen ? facts.screen->frame : facts.screen->visibleFrame;
    // The comparison is strict: a display 1920 wide does not fit an area 1920 wide, even without
    // edges.
    return area.width() > facts.edges.left + facts.display.width() + facts.edges.right &&
           area.height() > facts.edges.top + facts.display.height() + facts.edges.bottom;
}

QRectF adjustedWindowFrame(const AdjustInput& in)
{
    const double scale = in.screen.scaleFactor;
    // What the frame has beyond the view, in device pixels: a frame 1300 wide around a view of 640
    // at scale 2 leaves 20. A display 800 wide at canvas scale 1 without edges then needs 800 * 2
    // + 20 = 1620.
    const double dw = in.windowFrame.width() - in.view.width() * scale;
    const double dh = in.windowFrame.height() - in.view.height() * scale;
    const double width = (in.display.width() * in.canvasScale + in.edges.left + in.edges.right) * scale + dw;
    const double height = (in.display.height() * in.canvasScale + in.edges.top + in.edges.bottom) * scale + dh;
    // Half the growth goes to each side: from left 100 and width 1300 to width 1620 gives -60,
    // which the check below moves to a screen edge at 0.
    double left = in.windowFrame.left() + (in.windowFrame.width() - width) / 2;
    double top = in.windowFrame.top() + (in.windowFrame.height() - height) / 2;
    const QRectF bounds = in.fullscreen ? in.screen.frame : in.screen.visibleFrame;
    if (left < bounds.left()) {
        left = bounds.left();
    }
    if (top < bounds.top()) {
        top = bounds.top();
    }
    if (left + width > bounds.right()) {
        left = bounds.right() - width;
    }
    if (top + height > bounds.bottom()) {
        top = bounds.bottom() - height;
    }
    return {left, top, width, height};
}

std::optional<QSize> requestedResolution(const QString& value, const QString& customWidth,
                                         const QString& customHeight, const QSize& scaled)
{
    QString w = customWidth;
    QString h = customHeight;
    if (value != QStringLiteral("custom")) {
        const QStringList parts = value.split(QLatin1Char('x'));
        // "1920x1080" gives two parts; "1920" gives one and "1x2x3" three, and both are refused.
        if (parts.size() != 2) {
            return std::nullopt;
        }
        w = parts[0];
        h = parts[1];
    }
    bool wOk = false;
    bool hOk = false;
    const int width = w.toInt(&wOk);
    const int height = h.toInt(&hOk);
    // A side of 0 (a custom field of zeros) is no size a display can take.
    if (!wOk || !hOk || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    if (width == scaled.width() && height == scaled.height()) {
        return std::nullopt;
    }
    return QSize(width, height);
}

} // namespace app::toolbar
