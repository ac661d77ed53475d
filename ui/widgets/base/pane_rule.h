#pragma once

#include <QFrame>

namespace app {

// A one-pixel rule between two panes: translucent grey over whatever lies
// beneath, the same in light and dark themes. It looks as a QFrame line with
// the style sheet "color: rgba(128, 128, 128, 60); background: rgba(128, 128,
// 128, 60)" did (its ground and its line blended one over the other), without
// a style sheet: each style-sheeted widget gets its own style-sheet style and
// polish. The ground is filled in bands of fewer than 96 rows because the
// raster engine hands a translucent fill of a taller area to its pool of fill
// threads and waits for them, which costs the first frame more than the fill.
class PaneRule : public QFrame {
public:
    PaneRule(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The rule's grey.
    static QColor color();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
