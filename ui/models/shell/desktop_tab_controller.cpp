#include "models/shell/desktop_tab_controller.h"

#include <algorithm>

namespace app {

void DesktopTabController::add(const QString& key)
{
    keys_ << key;
    selected_ = static_cast<int>(keys_.size()) - 1;
}

void DesktopTabController::jumpTo(int index)
{
    if (index >= 0 && index < keys_.size()) {
        selected_ = index;
    }
}

void DesktopTabController::closeBy(const std::optional<QString>& key)
{
    if (!key) {
        if (selected_ >= 0 && selected_ < keys_.size()) {
            remove(selected_);
        }
        return;
    }
    const int index = static_cast<int>(keys_.indexOf(*key));
    if (index >= 0) {
        remove(index);
    }
}

void DesktopTabController::remove(int index)
{
    const QString key = keys_.takeAt(index);
    if (selected_ >= keys_.size()) {
        selected_ = std::max(0, static_cast<int>(keys_.size()) - 1);
    }
    emit tabRemoved(key, index);
}

} // namespace app
