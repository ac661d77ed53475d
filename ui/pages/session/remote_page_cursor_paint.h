#pragma once

#include "models/session/peer_info.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace app {

class FFI;
class ObservableBool;

// What places the peer's cursor over the view.
struct CursorPaintInput {
    QPointF pos;          // the cursor model's position
    QPointF hotspot;      // the model's hotspot
    QPointF displayOrigin;
    bool hasImage = false;
    QSizeF defaultImageSize; // of the built-in cursor drawn without an image
    double canvasX = 0;
    double canvasY = 0;
    double scale = 1;
    double scrollX = 0;
    double scrollY = 0;
    bool viewOriginal = false;
    bool scrollBar = false;
    std::optional<DisplayRect> displaysRect;
    bool zoomCursor = false;
};

// Drawn at (x, y) after the canvas is scaled by `scale`.
struct CursorPlacement {
    double x = 0;
    double y = 0;
    double scale = 1;
    bool operator==(const CursorPlacement&) const = default;
};

// None when the scrolled original view has no displays rectangle to
// measure against; the cursor grows with the frame when zoomed or shown at
// the original size, and keeps its own size otherwise.
std::optional<CursorPlacement> cursorPaintPlacement(const CursorPaintInput& in);

// The peer's cursor drawn over the view while the peer moved it last; it
// takes no pointer input.
class CursorPaint : public QWidget {
    Q_OBJECT
public:
    CursorPaint(FFI& session, ObservableBool* zoomCursor, QWidget* parent);

    std::optional<CursorPlacement> placement() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<FFI> session_;
    QPointer<ObservableBool> zoomCursor_;
};

} // namespace app
