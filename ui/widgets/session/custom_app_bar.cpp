/*
 * Puts the given content at the top of a drag area that takes any width but keeps its hinted
 * height; the PanArea base turns presses and moves into pan handler calls.
 */
#include "widgets/session/custom_app_bar.h"

#include <QVBoxLayout>

namespace app {

CustomAppBar::CustomAppBar(Draggable::PanHandler onPanUpdate, QWidget* content, QWidget* parent)
    : PanArea(std::move(onPanUpdate), parent)
{
    setObjectName(QStringLiteral("CustomAppBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content);
    }
    layout->addStretch(1);
}

} // namespace app
