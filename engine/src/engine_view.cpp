/*
 * Binds a widget to its engine and lets one page at a time fill it.
 */
#include "engine/engine_view.h"

#include "engine/engine.h"

#include <QVBoxLayout>

namespace engine {

EngineView::EngineView(Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    engine_.setView(this);
}

void EngineView::setPage(QWidget* page)
{
    // Without this, setting the current page again would schedule it for deletion.
    if (page_ == page) {
        return;
    }
    if (page_) {
        layout()->removeWidget(page_);
        // Deferred, so a page can be replaced from its own event handler.
        page_->deleteLater();
    }
    page_ = page;
    if (page_) {
        layout()->addWidget(page_);
    }
}

} // namespace engine
