/*
 * Builds a window's content with a stored builder function and swaps in a fresh copy when rebuild
 * is called. Both the constructor and rebuild hand the new widget to the layout, which makes the
 * wrapper its parent. An empty builder or a null result leaves the wrapper without a child, and
 * rebuild still emits its signal.
 */
#include "services/windows/refresh_wrapper.h"

#include "models/base/log_categories.h"

#include <QVBoxLayout>

namespace app {

RefreshWrapper::RefreshWrapper(Builder builder, std::optional<qint64> windowId, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), windowId_(windowId)
{
    setObjectName(QStringLiteral("RefreshWrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    child_ = builder_ ? builder_() : nullptr;
    if (child_) {
        layout->addWidget(child_);
    }
}

void RefreshWrapper::rebuild()
{
    qCDebug(lcWindows).noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                                        .arg(windowId_ ? QString::number(*windowId_) : QStringLiteral("main"));
    if (child_) {
        layout()->removeWidget(child_);
        // Deletion waits for the event loop, so a rebuild started from inside the old child does
        // not destroy the widget whose code is still running.
        child_->deleteLater();
        child_ = nullptr;
    }
    child_ = builder_ ? builder_() : nullptr;
    if (child_) {
        layout()->addWidget(child_);
    }
    emit rebuilt();
}

RefreshWrapper* RefreshWrapper::of(QWidget* widget)
{
    // Starts at the widget itself, so a wrapper passed in is its own answer.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* wrapper = qobject_cast<RefreshWrapper*>(w)) {
            return wrapper;
        }
    }
    qCDebug(lcWindows) << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
    return nullptr;
}

} // namespace app
