#pragma once

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace app {

// The entries native plugin code put on the home tab, by title in the order
// they came; a title that comes again replaces its entry in place. One per
// window engine; only the main window's home tab shows them, and reads them
// when its pane builds.
class PluginUiManager {
public:
    using Builder = std::function<QWidget*(QWidget* parent)>;

    void registerEntry(const QString& title, Builder entry);
    const std::vector<std::pair<QString, Builder>>& entries() const { return entries_; }

private:
    std::vector<std::pair<QString, Builder>> entries_;
};

} // namespace app
