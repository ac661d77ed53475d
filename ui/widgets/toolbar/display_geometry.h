#pragma once

#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

namespace app::toolbar {

// One of the peer's displays as the map and the resolution menu see it.
struct DisplayBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
};

// The miniature map of the peer's displays, 32 high: the boxes in the map's
// coordinates, and the map's size.
struct MonitorMap {
    QSizeF size;
    QList<QRectF> boxes;
};
inline constexpr double monitorMapHeight = 32;
// None when there is nothing to draw: no bounding rectangle, or one without
// width or height.
std::optional<MonitorMap> monitorMap(const QList<DisplayBox>& displays, const std::optional<QRectF>& bounds);

// The edges the canvas keeps around the remote image (tab bar, borders).
struct CanvasEdges {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// A screen as the main window reports it: its whole frame, the usable part
// and its device pixels per logical pixel.
struct ScreenRecord {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1;
};
// The record from the main window's "get_window_info" answer; none when the
// answer is empty or not such an object.
std::optional<ScreenRecord> parseScreenRecord(const QString& answer);

// Whether the window can be fitted to the remote display at its native size.
struct AdjustFacts {
    QString viewStyle;
    int remoteTabs = 0;
    std::optional<ScreenRecord> screen;
    bool fullscreen = false;
    CanvasEdges edges;
    QSizeF display;
};
bool canAdjustWindow(const AdjustFacts& facts);

// The window frame that shows the display at the canvas scale, centred on
// the old frame and kept within the screen (its whole frame in full screen).
struct AdjustInput {
    ScreenRecord screen;
    bool fullscreen = false;
    QRectF windowFrame;
    QSizeF view;
    CanvasEdges edges;
    QSizeF display;
    double canvasScale = 1;
};
QRectF adjustedWindowFrame(const AdjustInput& in);

// The size a resolution choice asks for: none when the choice cannot be read,
// has a side of 0, or equals the scaled size shown now.
std::optional<QSize> requestedResolution(const QString& value, const QString& customWidth,
                                         const QString& customHeight, const QSize& scaled);

} // namespace app::toolbar
