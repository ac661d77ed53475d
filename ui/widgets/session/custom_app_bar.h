#pragma once

#include "widgets/session/draggable.h"

#include <QWidget>

namespace app {

// The bar on top of a floating window: shows its content, and a drag on it
// moves the window (each move goes to the frame's pan handler).
class CustomAppBar : public PanArea {
    Q_OBJECT
public:
    CustomAppBar(Draggable::PanHandler onPanUpdate, QWidget* content, QWidget* parent = nullptr);
    // Any width, 56 high.
    QSize sizeHint() const override { return {0, 56}; }
};

} // namespace app
